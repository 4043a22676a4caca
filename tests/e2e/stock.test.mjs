// Counting on a phone (375×812, touch): a thing added with its count, − and + in the list and on
// the thing page (one tap per step, tap targets of at least 44 px), Undo of the latest taps, the
// running-low mark, the list's running-low filter, and the count of things running low at home.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PHONE, baseUrl, launch, skipReason, apiClient, signIn } from './helpers.mjs';

const run = Date.now().toString(36);
let token;
const { send, call } = apiClient(() => token);
const ids = {};
let browser;
let page;
const problems = [];

/** Polls until `probe` is true; the bound only catches a hang. */
async function eventually(probe, what, ms = 20_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await probe()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`never: ${what}`);
}
const countOf = async (id) => (await call('GET', `stock/things/${id}`)).count;

before(async () => {
  if (skipReason) return;
  token = await signIn();
  ids.room = (await call('POST', 'places', { title: `Pantry ${run}`, parent_id: null })).id;
  ids.tea = (await call('POST', 'things', { place_id: ids.room, title: `Tea ${run}`, description: '' })).id;
  ids.salt = (await call('POST', 'things', { place_id: ids.room, title: `Salt ${run}`, description: '' })).id;
  await call('PUT', `stock/things/${ids.salt}`, { count: 5, unit: 'kg', low_at: 1 });
  browser = await launch();
  const context = await browser.newContext({ viewport: PHONE, isMobile: true, hasTouch: true, locale: 'en-GB' });
  await context.addInitScript((tk) => sessionStorage.setItem('nookery.token', JSON.stringify({ token: tk, expires: null })), token);
  page = await context.newPage();
  page.setDefaultTimeout(30_000);
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
});

after(async () => {
  if (skipReason) return;
  await browser?.close();
  if (ids.room) await send('DELETE', `places/${ids.room}`);
});

const main = () => page.locator('main');
const batteries = `Batteries ${run}`;
const row = () => main().locator('.things li', { hasText: batteries });

test('counting things on a phone', { skip: skipReason }, async (t) => {
  await t.test('a thing is added with its count, unit and threshold', async () => {
    await page.goto(new URL(`#/place/${ids.room}`, baseUrl).toString());
    await page.getByRole('button', { name: 'Add a thing here' }).click();
    await page.getByLabel('Title', { exact: true }).fill(batteries);
    await page.getByLabel('How many').fill('3');
    await page.getByLabel('Unit').fill('pcs');
    await page.getByLabel('Low at').fill('2');
    await page.getByRole('button', { name: 'Add thing' }).click();
    await main().locator('.things').getByRole('link', { name: batteries }).waitFor();
    const things = (await call('GET', `things/place/${ids.room}`)).things;
    ids.batteries = things.find((th) => th.title === batteries).id;
    const stock = await call('GET', `stock/things/${ids.batteries}`);
    assert.deepEqual([stock.count, stock.unit, stock.low_at, stock.low], [3, 'pcs', 2, false]);
    await row().locator('.count', { hasText: '3 pcs' }).waitFor();
  });

  await t.test('− and + are large enough to tap, and each tap is one step', async () => {
    const less = row().getByRole('button', { name: `One less ${batteries}` });
    const more = row().getByRole('button', { name: `One more ${batteries}` });
    for (const b of [less, more]) {
      const box = await b.boundingBox();
      assert.ok(box.width >= 44 && box.height >= 44, `tap target ${box.width}×${box.height}`);
    }
    await more.tap();
    await row().locator('.count', { hasText: '4 pcs' }).waitFor();
    await less.tap();
    await row().locator('.count', { hasText: '3 pcs' }).waitFor();
    await less.tap();
    await row().locator('.count', { hasText: '2 pcs' }).waitFor();
    assert.equal(await countOf(ids.batteries), 2);
    await row().locator('.low-mark', { hasText: 'running low' }).waitFor();
    // Things without a count carry no stepper.
    assert.equal(await main().locator('.things li', { hasText: `Tea ${run}` }).locator('.stepper').count(), 0);
  });

  await t.test('Undo takes the latest taps back', async () => {
    // +1 −1 −1 in the window: Undo adds one.
    await row().getByRole('button', { name: 'Undo −1' }).tap();
    await row().locator('.count', { hasText: '3 pcs' }).waitFor();
    assert.equal(await countOf(ids.batteries), 3);
    assert.equal(await row().locator('.low-mark').count(), 0);
    assert.equal(await row().getByRole('button', { name: /^Undo/ }).count(), 0);
    await row().getByRole('button', { name: `One less ${batteries}` }).tap();
    await row().locator('.low-mark').waitFor();
    // The offer ends 8 s after the last tap.
    await row().getByRole('button', { name: /^Undo/ }).waitFor({ state: 'detached', timeout: 20_000 });
    assert.equal(await countOf(ids.batteries), 2);
  });

  await t.test('the running-low filter keeps only the things at or below their threshold', async () => {
    const links = main().locator('.things a.thing-title');
    assert.equal(await links.count(), 3);
    await page.getByLabel('Running low').check();
    await eventually(async () => (await links.count()) === 1, 'the filter narrows the list');
    assert.equal(await links.first().textContent(), batteries);
    await page.getByLabel('Running low').uncheck();
    await eventually(async () => (await links.count()) === 3, 'the filter lets go');
  });

  await t.test('the thing page steps too and shows who changed the count', async () => {
    await row().getByRole('link', { name: batteries }).click();
    await page.getByRole('heading', { name: batteries, level: 1 }).waitFor();
    await main().getByRole('button', { name: `One more ${batteries}` }).tap();
    await main().locator('.stepper .count', { hasText: '3 pcs' }).waitFor();
    assert.equal(await countOf(ids.batteries), 3);
    const changes = main().locator('.stock-changes');
    await changes.locator('summary').tap();
    await eventually(async () => (await changes.locator('li').count()) === 7, 'the set and six steps listed');
    assert.match(await changes.locator('li').first().textContent(), /^\+1 → 3 pcs · admin · /);
  });

  await t.test('home counts the things running low', async () => {
    await call('PUT', `stock/things/${ids.salt}`, { count: 0.5, unit: 'kg', low_at: 1 });
    await page.goto(new URL('#/', baseUrl).toString());
    const summary = main().locator('.low-summary');
    await summary.getByText('1 thing running low').waitFor();
    await summary.locator('summary').tap();
    await summary.getByRole('link', { name: `Salt ${run}` }).waitFor();
    assert.match(await summary.locator('li').first().textContent(), new RegExp(`0\\.5 kg.*Pantry ${run}`));
    // Nothing on the phone is wider than its screen.
    assert.ok((await page.evaluate(() => document.documentElement.scrollWidth)) <= PHONE.width);
  });

  assert.deepEqual(problems, []);
});
