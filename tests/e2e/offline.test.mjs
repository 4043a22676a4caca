// The installed client without a network: the last-seen places, things, tags and photos stay
// readable, marked as an offline copy with its time; changes are refused, never dropped; the
// copy belongs to one sign-in, answers only its token and goes when that sign-in ends.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import {
  PHONE,
  artifacts,
  baseUrl,
  launch,
  password,
  skipReason,
  user,
  watchPolicy,
  apiClient,
  apiUrl,
  signIn,
  until,
} from './helpers.mjs';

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
const DATA = 'nookery-data-';
const copies = (page) => page.evaluate(async (p) => (await caches.keys()).filter((n) => n.startsWith(p)), DATA);
const noCopy = (page) => until(page, async (p) => !(await caches.keys()).some((n) => n.startsWith(p)), DATA, 'the copy is deleted');
/** Waits until the copy holds an answer at `path`. */
const kept = (page, path) =>
  until(
    page,
    async ([p, url]) => {
      for (const n of await caches.keys()) if (n.startsWith(p) && (await (await caches.open(n)).match(url))) return true;
      return false;
    },
    [DATA, api(path)],
    `the copy holds ${path}`,
    20_000,
  );
/** A read of `path` with `tk` from `page`: its status, or 'no answer'. */
const readAs = (page, path, tk) =>
  page.evaluate(
    ([url, t]) =>
      fetch(url, { headers: { Authorization: `Bearer ${t}` } }).then(
        (r) => r.status,
        () => 'no answer',
      ),
    [api(path), tk],
  );

/** A second account of its own, signed in: its name and token. */
async function account(label) {
  const name = `${label}-${run}`;
  const pass = `pass-${label}-${run}`;
  await call('POST', 'users', { username: name, password: pass });
  return { name, token: await signIn(name, pass) };
}

/** A tab of `context` on a file of the client that is not its page: the worker still sees its requests, the client's code does not run. */
async function bareTab(context) {
  const page = await context.newPage();
  page.setDefaultTimeout(20_000);
  await page.goto(new URL('manifest.webmanifest', baseUrl).toString());
  await page.waitForFunction(() => !!navigator.serviceWorker?.controller);
  return page;
}

async function freshContext() {
  const context = await browser.newContext({
    viewport: PHONE,
    hasTouch: true,
    isMobile: true,
    locale: 'en-GB',
  });
  const page = await context.newPage();
  page.setDefaultTimeout(20_000);
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await watchPolicy(page, problems);
  return { context, page };
}

// Tokens of the service's own key with a short life: the test run names the key.
const secret = process.env.NOOKERY_E2E_JWT_SECRET ?? '';
function shortToken(name, seconds) {
  const b64 = (v) => Buffer.from(JSON.stringify(v)).toString('base64url');
  const exp = Math.floor(Date.now() / 1000) + seconds;
  const body = `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({ exp, name })}`;
  return {
    exp,
    token: `${body}.${createHmac('sha256', secret).update(body).digest('base64url')}`,
  };
}

/** What the offline copy holds (the addresses), null when there is none. */
const cached = (page) =>
  page.evaluate(async (p) => {
    const names = (await caches.keys()).filter((n) => n.startsWith(p));
    if (names.length === 0) return null;
    const urls = [];
    for (const n of names) urls.push(...(await (await caches.open(n)).keys()).map((r) => r.url));
    return urls;
  }, DATA);

/**
 * Opens the client for the first time and waits until its service worker handles the page's
 * requests; the reads made before it took over are made again and kept.
 */
async function controlled(page) {
  await go(page, '#/');
  await heading(page, 'Places');
  await page.waitForFunction(() => !!navigator.serviceWorker?.controller);
  await kept(page, 'places/tree');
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
  await kept(page, `things/${ids.lamp}`);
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
    // Nor a token that is not this sign-in's: made up, or this one with its signature changed.
    assert.equal(await read({ Authorization: 'Bearer made-up' }), 'no answer');
    assert.equal(await read({ Authorization: `Bearer ${token.slice(0, -4)}AAAA` }), 'no answer');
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
    await noCopy(page);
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
    await noCopy(second.page);
    await second.context.close();
  });

  assert.deepEqual(problems, []);
});

// The copy belongs to one sign-in: it goes when that sign-in ends, however it ends, and only
// that sign-in's token is answered from it.
test('the offline copy belongs to one sign-in', { skip: skipReason }, async (t) => {
  await t.test('a sign-in for this tab alone: its copy serves the tab, and goes when the tab is closed', async () => {
    const { context, page } = await freshContext();
    await go(page, '#/');
    await page.getByLabel('Name', { exact: true }).fill(user);
    await page.getByLabel('Password', { exact: true }).fill(password);
    await page.getByRole('checkbox', { name: /Keep me signed in/ }).uncheck();
    await page.getByRole('button', { name: 'Sign in' }).tap();
    await controlled(page);
    const tabToken = await page.evaluate(() => JSON.parse(sessionStorage.getItem('nookery.token')).token);
    assert.equal(await page.evaluate(() => localStorage.getItem('nookery.token')), null, 'kept for the tab alone');
    // The tab itself, reloaded without a network, still has its copy.
    await context.setOffline(true);
    await page.reload();
    await heading(page, 'Places');
    await page.getByRole('link', { name: names.attic }).first().waitFor();
    await context.setOffline(false);
    await page.close();
    const next = await context.newPage();
    await go(next, '#/');
    await next.getByRole('button', { name: 'Sign in' }).waitFor();
    await noCopy(next);
    await context.setOffline(true);
    assert.equal(await readAs(next, 'places/tree', tabToken), 'no answer');
    await context.close();
  });

  await t.test('another account signing in on the device: the first one’s copy goes, and neither sees the other’s', async () => {
    const other = await account('lodger');
    const { context, page } = await signedInPage(token);
    await controlled(page);
    await browse(page);
    // What a sign-in of the other account in another tab leaves behind, then this tab reloaded.
    await page.evaluate(
      ([tk, name]) => {
        localStorage.setItem('nookery.token', JSON.stringify({ token: tk, expires: null }));
        localStorage.setItem('nookery.user', name);
      },
      [other.token, other.name],
    );
    await page.reload();
    await heading(page, 'Places');
    // The copy is the other account's: it holds the tree it read, and nothing the first one read.
    await until(
      page,
      async ([p, tree, lamp]) => {
        const urls = [];
        for (const n of (await caches.keys()).filter((x) => x.startsWith(p)))
          urls.push(...(await (await caches.open(n)).keys()).map((r) => r.url));
        return urls.includes(tree) && !urls.includes(lamp);
      },
      [DATA, api('places/tree'), api(`things/${ids.lamp}`)],
      'the copy holds the tree and not the thing the first account read',
    );
    await context.setOffline(true);
    assert.equal(await readAs(page, 'places/tree', token), 'no answer', 'the first account’s token gets nothing');
    assert.equal(await readAs(page, `things/${ids.lamp}`, other.token), 'no answer', 'the other account gets nothing the first one read');
    assert.equal(await readAs(page, 'places/tree', other.token), 200, 'the other account reads its own copy');
    await context.close();
  });

  await t.test('a token the service refuses deletes its copy, wherever it was sent from', async () => {
    const renamed = await account('mover');
    const { context, page } = await signedInPage(renamed.token);
    await controlled(page);
    await page.close();
    // A rename ends the sign-ins made under the old name.
    const res = await fetch(api('users'), {
      method: 'PUT',
      headers: {
        Authorization: `Bearer ${renamed.token}`,
        'Content-Type': 'application/json',
      },
      body: JSON.stringify({ username: `${renamed.name}-moved` }),
    });
    assert.equal(res.status, 200);
    // Not the client's page: only the worker sees the refusal.
    const bare = await bareTab(context);
    assert.ok((await copies(bare)).length > 0);
    assert.equal(await readAs(bare, 'places/tree', renamed.token), 403);
    await noCopy(bare);
    await context.close();
  });

  await t.test(
    'a token past its expiry, with no tab open: its copy answers nothing and goes',
    {
      skip: secret ? false : 'NOOKERY_E2E_JWT_SECRET (the service’s JWT_SECRET_KEY) is not set',
    },
    async () => {
      const short = shortToken(user, 10);
      const { context, page } = await signedInPage(short.token);
      await controlled(page);
      await page.close();
      // Waiting for the clock itself: the token ends at its "exp", in whole seconds.
      await delay(Math.max(0, short.exp * 1000 - Date.now() + 1000));
      const bare = await bareTab(context);
      assert.ok((await copies(bare)).length > 0, 'the copy was made before the token ended');
      await context.setOffline(true);
      assert.equal(await readAs(bare, 'places/tree', short.token), 'no answer');
      await noCopy(bare);
      await context.close();
    },
  );

  assert.deepEqual(problems, []);
});
