// Deleting on a phone waits with "Deleted · Undo" before anything is sent: undo within the window
// sends nothing; after it the thing is gone from the service; leaving the page or closing the tab
// sends the deletion at once; a deletion the service refuses brings the place back and says so; a
// sign-out in another tab sends a waiting deletion with the sign-in it was made in.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PHONE, baseUrl, launch, password, skipReason, user, apiClient, apiUrl, signIn } from './helpers.mjs';

const run = Date.now().toString(36);
const api = apiUrl;
let token;
// `call` answers the status and the body; `ok` insists on 200.
const { send: call, call: ok } = apiClient(() => token);
/** Polls until `probe` is true; the bound only catches a hang. */
async function eventually(probe, what, ms = 20_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await probe()) return;
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.fail(`never: ${what}`);
}
const exists = async (path) => (await call('GET', path)).status === 200;

let browser;
let context;
let page;
const deletes = [];
const problems = [];
const ids = {};

before(async () => {
  if (skipReason) return;
  token = await signIn();
  ids.room = (await ok('POST', 'places', { title: `Кладовка ${run}`, parent_id: null })).id;
  ids.box = (await ok('POST', 'places', { title: `Коробка ${run}`, parent_id: ids.room })).id;
  ids.crate = (await ok('POST', 'places', { title: `Ящик ${run}`, parent_id: ids.room })).id;
  for (const name of ['kettle', 'lamp', 'drill', 'saw', 'mug']) {
    ids[name] = (
      await ok('POST', 'things', {
        place_id: ids.room,
        title: `${name} ${run}`,
        description: '',
      })
    ).id;
  }
  await ok('POST', 'things', {
    place_id: ids.box,
    title: `nail ${run}`,
    description: '',
  });
  browser = await launch();
  context = await browser.newContext({
    viewport: PHONE,
    isMobile: true,
    hasTouch: true,
    locale: 'en-GB',
  });
  await context.addInitScript((tk) => sessionStorage.setItem('nookery.token', JSON.stringify({ token: tk, expires: null })), token);
  page = await newPage();
});

async function newPage() {
  const p = await context.newPage();
  p.setDefaultTimeout(30_000);
  p.on('request', (r) => r.method() === 'DELETE' && deletes.push(new URL(r.url()).pathname.replace(/^.*\/api\/v1\//, '')));
  p.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  return p;
}

after(async () => {
  if (skipReason) return;
  await browser?.close();
  for (const id of [ids.box, ids.crate, ids.room]) await call('DELETE', `places/${id}`);
});

const main = () => page.locator('main');
const bar = () => page.locator('.undo-bar');
const thingLinks = () => main().locator('.things');

async function deleteThing(name) {
  await page.goto(baseUrl.replace(/#.*$/, '') + `#/thing/${ids[name]}`);
  await page.getByRole('heading', { level: 1, name: `${name} ${run}` }).waitFor();
  await page.getByRole('button', { name: 'Delete this thing' }).tap();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete thing' }).tap();
  await page.getByRole('heading', { level: 1, name: `Кладовка ${run}` }).waitFor();
}

test('undo a deletion', { skip: skipReason }, async (t) => {
  await t.test('undo within the window: nothing is sent, the thing is back', async () => {
    await deleteThing('kettle');
    await bar().getByText(`Deleted · “kettle ${run}”`).waitFor();
    await thingLinks()
      .getByRole('link', { name: `lamp ${run}` })
      .waitFor();
    assert.equal(
      await thingLinks()
        .getByRole('link', { name: `kettle ${run}` })
        .count(),
      0,
      'the thing is off the list while it waits',
    );
    await bar().getByRole('button', { name: 'Undo' }).tap();
    await thingLinks()
      .getByRole('link', { name: `kettle ${run}` })
      .waitFor();
    await bar().waitFor({ state: 'detached' });
    assert.deepEqual(deletes, []);
    assert.ok(await exists(`things/${ids.kettle}`));
  });

  await t.test('after the window the deletion is sent and the thing is gone', async () => {
    await deleteThing('kettle');
    assert.deepEqual(deletes, [], 'nothing is sent at once');
    await eventually(async () => !(await exists(`things/${ids.kettle}`)), 'the kettle is deleted after the window');
    // The bar goes once this deletion is done. The one undone above would have been due before
    // it: had it been sent, it would be in the list too.
    await bar().waitFor({ state: 'detached' });
    assert.deepEqual(deletes, [`things/${ids.kettle}`]);
    assert.equal(
      await thingLinks()
        .getByRole('link', { name: `kettle ${run}` })
        .count(),
      0,
    );
  });

  await t.test('two deletions in a row, the first sent by leaving its page, the second after its window', async () => {
    deletes.length = 0;
    await deleteThing('lamp');
    // Leaving the page within the window sends the first one at once.
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Tags' }).tap();
    await eventually(async () => !(await exists(`things/${ids.lamp}`)), 'the lamp is deleted on leaving the page', 5_000);
    await deleteThing('drill');
    await eventually(async () => !(await exists(`things/${ids.drill}`)), 'the drill is deleted too');
    assert.deepEqual(deletes, [`things/${ids.lamp}`, `things/${ids.drill}`]);
  });

  await t.test('a place waits with what goes with it; a refusal brings it back and says why', async () => {
    deletes.length = 0;
    await page.goto(baseUrl.replace(/#.*$/, '') + `#/place/${ids.box}`);
    await page.getByRole('heading', { level: 1, name: `Коробка ${run}` }).waitFor();
    await main().locator('.things li').first().waitFor();
    await page.getByText('Place actions', { exact: true }).tap();
    await page.getByRole('button', { name: 'Delete', exact: true }).tap();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete place' }).tap();
    await page.getByRole('heading', { level: 1, name: `Кладовка ${run}` }).waitFor();
    await bar().getByText(`Deleted · “Коробка ${run}” with 1 thing`).waitFor();
    assert.equal(
      await main()
        .getByRole('link', { name: `Коробка ${run}`, exact: true })
        .count(),
      0,
      'the place is off the page while it waits',
    );
    // Someone puts a place into the box meanwhile: the service refuses to delete a place that holds one.
    await ok('POST', 'places', { title: `inner ${run}`, parent_id: ids.box });
    await bar().getByRole('alert').getByText(`“Коробка ${run}” was not deleted`).waitFor({ timeout: 20_000 });
    await main()
      .getByRole('link', { name: `Коробка ${run}`, exact: true })
      .waitFor();
    assert.ok(await exists(`places/${ids.box}`));
    assert.deepEqual(deletes, [`places/${ids.box}`]);
  });

  await t.test('closing the tab sends the waiting deletion at once', async () => {
    deletes.length = 0;
    await deleteThing('saw');
    await bar().getByText(`Deleted · “saw ${run}”`).waitFor();
    await page.close({ runBeforeUnload: true });
    // Within 5 s, before the window would have ended (and the page's timers are gone with it):
    // the request went out as the tab closed. A closed page reports no requests, so the service is asked.
    await eventually(async () => !(await exists(`things/${ids.saw}`)), 'the saw is deleted when the tab closes', 5_000);
  });

  await t.test('a sign-out in another tab sends the waiting deletion, signed in as it was made', async () => {
    // Remembered sign-in: both tabs share it, and a sign-out in one signs the other out too.
    const shared = await browser.newContext({ viewport: PHONE, isMobile: true, hasTouch: true, locale: 'en-GB' });
    try {
      const a = await shared.newPage();
      a.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
      await a.goto(baseUrl);
      await a.evaluate(
        ([tk, name]) => {
          localStorage.setItem('nookery.token', JSON.stringify({ token: tk, expires: null }));
          localStorage.setItem('nookery.user', name);
        },
        [token, user],
      );
      // The other tab opens first: a tab hidden later would send the deletion as it hides.
      const b = await shared.newPage();
      await b.goto(baseUrl.replace(/#.*$/, '') + '#/account');
      const signOut = b.getByRole('button', { name: 'Sign out' });
      await signOut.waitFor();
      await a.bringToFront();
      await a.goto(baseUrl.replace(/#.*$/, '') + `#/thing/${ids.mug}`);
      await a.reload();
      await a.getByRole('heading', { level: 1, name: `mug ${run}` }).waitFor();
      await a.getByRole('button', { name: 'Delete this thing' }).tap();
      await a.getByRole('alertdialog').getByRole('button', { name: 'Delete thing' }).tap();
      await a.locator('.undo-bar').getByText(`Deleted · “mug ${run}”`).waitFor();
      assert.ok(await exists(`things/${ids.mug}`), 'the deletion still waits');
      await signOut.dispatchEvent('click');
      await a.getByRole('button', { name: 'Sign in' }).waitFor();
      // Sent as the tab signed out, with the sign-in it was made in.
      await eventually(async () => !(await exists(`things/${ids.mug}`)), 'the mug is deleted');
    } finally {
      await shared.close();
    }
  });

  assert.deepEqual(problems, []);
});
