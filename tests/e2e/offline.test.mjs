// The installed client without a network: the last-seen places, things, tags and photos stay
// readable, marked as an offline copy with its time; changes are refused, never dropped; the
// copy is forgotten on sign-out and when the service refuses the token.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { PHONE, artifacts, baseUrl, launch, password, skipReason, user, watchPolicy, apiClient, apiUrl, signIn } from './helpers.mjs';

const run = Date.now().toString(36);
const api = apiUrl;
let token;
const { call } = apiClient(() => token);

const names = {
  attic: `Attic ${run}`,
  shelf: `Shelf ${run}`,
  lamp: `Lamp ${run}`,
  tag: `fragile-${run}`,
};
const ids = {};
let browser;
let jpeg;
const problems = [];
const DATA_CACHE = 'nookery-data-v1';

before(async () => {
  if (skipReason) return;
  token = await signIn();
  ids.attic = (await call('POST', 'places', { title: names.attic, parent_id: null })).id;
  ids.shelf = (await call('POST', 'places', { title: names.shelf, parent_id: ids.attic })).id;
  ids.lamp = (
    await call('POST', 'things', {
      place_id: ids.shelf,
      title: names.lamp,
      description: 'brass, with a green shade',
    })
  ).id;
  ids.tag = (await call('POST', 'tags', { title: names.tag, style: '#dc2626' })).id;
  await call('POST', `tags/${ids.tag}/thing/${ids.lamp}`);
  const dir = join(tmpdir(), `nookery-offline-${run}`);
  mkdirSync(dir, { recursive: true });
  jpeg = join(dir, 'lamp.jpg');
  execFileSync('/usr/bin/python3', [
    '-c',
    "import sys; from PIL import Image; Image.new('RGB', (320, 240), (200, 150, 40)).save(sys.argv[1], 'JPEG')",
    jpeg,
  ]);
  const form = new FormData();
  form.append('thing_id', String(ids.lamp));
  form.append('files', new Blob([readFileSync(jpeg)], { type: 'image/jpeg' }), 'lamp.jpg');
  await call('POST', 'images', form);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  if (!token) return;
  const del = (path) =>
    fetch(api(path), {
      method: 'DELETE',
      headers: { Authorization: `Bearer ${token}` },
    });
  if (ids.shelf) await del(`places/${ids.shelf}`);
  if (ids.attic) await del(`places/${ids.attic}`);
  if (ids.tag) await del(`tags/${ids.tag}`);
});

async function signedInPage(tk) {
  const context = await browser.newContext({
    viewport: PHONE,
    hasTouch: true,
    isMobile: true,
    locale: 'en-GB',
  });
  await context.addInitScript(
    ([t, name]) => {
      if (sessionStorage.getItem('e2e.seeded')) return;
      sessionStorage.setItem('e2e.seeded', '1');
      localStorage.setItem('nookery.token', JSON.stringify({ token: t, expires: null }));
      localStorage.setItem('nookery.user', name);
    },
    [tk, user],
  );
  const page = await context.newPage();
  page.setDefaultTimeout(20_000);
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await watchPolicy(page, problems);
  return { context, page };
}

const go = (page, hash) => page.goto(new URL(hash, baseUrl).toString());
const heading = (page, name) => page.getByRole('heading', { level: 1, name }).waitFor();
const mark = (page) => page.getByRole('status').filter({ hasText: /^Offline: a read-only copy from / });
const cached = (page) =>
  page.evaluate(async (name) => ((await caches.has(name)) ? (await (await caches.open(name)).keys()).map((r) => r.url) : null), DATA_CACHE);

/**
 * Opens the client for the first time and waits until its service worker handles the page's
 * requests; the reads made before it took over are made again and kept.
 */
async function controlled(page) {
  await go(page, '#/');
  await heading(page, 'Places');
  await page.waitForFunction(() => !!navigator.serviceWorker?.controller);
  await page.waitForFunction(
    async (name) => (await (await caches.open(name)).keys()).some((r) => r.url.endsWith('/api/v1/places/tree')),
    DATA_CACHE,
  );
}

async function browse(page) {
  await go(page, `#/place/${ids.attic}`);
  await heading(page, names.attic);
  await go(page, `#/place/${ids.shelf}`);
  await heading(page, names.shelf);
  await page.getByRole('link', { name: names.lamp }).first().waitFor();
  await go(page, `#/thing/${ids.lamp}`);
  await heading(page, names.lamp);
  await page
    .locator('main img')
    .first()
    .evaluate((img) => img.decode());
  await go(page, '#/tags');
  await page.getByText(names.tag).first().waitFor();
  await go(page, '#/');
  await heading(page, 'Places');
  // The answers are kept after they reach the page; wait until the last of them is.
  await page.waitForFunction(
    async ([name, id]) => (await (await caches.open(name)).keys()).some((r) => r.url.endsWith(`/api/v1/things/${id}`)),
    [DATA_CACHE, ids.lamp],
  );
}

test('offline', { skip: skipReason }, async (t) => {
  const { context, page } = await signedInPage(token);

  await t.test('after browsing, the client opens without a network and shows the last-seen copy, marked', async () => {
    await controlled(page);
    await browse(page);
    assert.equal(await mark(page).count(), 0, 'online, nothing is marked');
    await context.setOffline(true);
    await page.reload();
    await heading(page, 'Places');
    await mark(page).waitFor();
    const text = await mark(page).textContent();
    assert.match(text, /copy from .*\d{1,2}:\d{2}/, `the mark names the time of the copy: ${text}`);
    await page.getByRole('link', { name: names.attic }).first().tap();
    await heading(page, names.attic);
    await page.getByRole('link', { name: names.shelf }).first().tap();
    await heading(page, names.shelf);
    await page.getByRole('link', { name: names.lamp }).first().tap();
    await heading(page, names.lamp);
    await page.getByText('brass, with a green shade').waitFor();
    await page.getByText(names.tag).first().waitFor();
    const photo = await page
      .locator('main img')
      .first()
      .evaluate(async (img) => {
        await img.decode();
        return img.naturalWidth;
      });
    assert.ok(photo > 0, 'the photograph shows from the copy');
    await go(page, '#/tags');
    await page.getByText(names.tag).first().waitFor();
    await mark(page).waitFor();
    // The copy answers the signed-in client's reads only: a read without its token gets nothing.
    const read = (headers) =>
      page.evaluate(
        (h) =>
          fetch('api/v1/places/tree', { headers: h }).then(
            (r) => r.status,
            () => 'no answer',
          ),
        headers,
      );
    assert.equal(await read({ Authorization: `Bearer ${token}` }), 200);
    assert.equal(await read({}), 'no answer');
    mkdirSync(artifacts, { recursive: true });
    await page.screenshot({
      path: join(artifacts, 'offline-tags-phone.png'),
      fullPage: true,
    });
  });

  await t.test('a change made offline is refused with a message, and what was typed stays', async () => {
    await go(page, `#/place/${ids.attic}`);
    await heading(page, names.attic);
    const field = page.getByLabel('New place inside');
    await field.fill(`Made offline ${run}`);
    await page.getByRole('button', { name: 'Add', exact: true }).first().tap();
    await page.getByText('You are offline: this change was not saved. Try again when the connection is back.').waitFor();
    assert.equal(await field.inputValue(), `Made offline ${run}`);
    // A photograph too: refused, and said so, not a vague failure.
    await go(page, `#/thing/${ids.lamp}`);
    await heading(page, names.lamp);
    await page.locator('main input[type=file]').first().setInputFiles(jpeg);
    await page.getByRole('alert').filter({ hasText: 'You are offline: this change was not saved.' }).waitFor();
    await context.setOffline(false);
    const places = await call('GET', 'places');
    assert.ok(!places.places.some((p) => p.title === `Made offline ${run}`), 'nothing was sent later behind the user’s back');
    assert.equal((await call('GET', `images/thing/${ids.lamp}`)).images.length, 1, 'the photograph offline was not sent');
  });

  await t.test('back online the mark goes; only reads other than sign-in were kept', async () => {
    await go(page, `#/place/${ids.attic}`);
    await page.reload();
    await heading(page, names.attic);
    await page.getByRole('link', { name: names.shelf }).first().waitFor();
    assert.equal(await mark(page).count(), 0);
    const urls = await cached(page);
    assert.ok(urls.length > 0);
    for (const u of urls) assert.match(new URL(u).pathname, /^\/(api\/v1\/(?!auth\/)|files\/)/, u);
  });

  await t.test('signing out forgets the copy', async () => {
    await go(page, '#/account');
    await page.getByRole('button', { name: 'Sign out' }).tap();
    await page.getByRole('button', { name: 'Sign in' }).waitFor();
    await page.waitForFunction(async (name) => !(await caches.has(name)), DATA_CACHE);
    await context.setOffline(true);
    await page.reload();
    await page.getByRole('button', { name: 'Sign in' }).waitFor();
    await context.setOffline(false);
    assert.equal(await cached(page), null);
    await context.close();
  });

  await t.test('a refused token forgets the copy', async () => {
    const second = await signedInPage(token);
    await controlled(second.page);
    await browse(second.page);
    assert.ok((await cached(second.page)).length > 0);
    // The same account, but a token the service refuses (its signature broken).
    await second.page.evaluate(() => {
      const kept = JSON.parse(localStorage.getItem('nookery.token'));
      localStorage.setItem('nookery.token', JSON.stringify({ ...kept, token: `${kept.token.slice(0, -4)}AAAA` }));
    });
    await second.page.reload();
    await second.page.getByRole('button', { name: 'Sign in' }).waitFor();
    await second.page.waitForFunction(async (name) => !(await caches.has(name)), DATA_CACHE);
    await second.context.close();
  });

  assert.deepEqual(problems, []);
});
