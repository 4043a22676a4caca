// A place holding 1,000 things: the list puts only the rows near the view in the page, and every
// row is still reached by scrolling and by filtering. How long it takes is bench/'s W5 row.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PHONE, baseUrl, launch, password, skipReason, user, apiClient, apiUrl, signIn } from './helpers.mjs';

const COUNT = 1000;
const api = apiUrl;
let token;
let placeId;
let browser;

const { call } = apiClient(() => token);

before(async () => {
  if (skipReason) return;
  token = await signIn();
  placeId = (await call('POST', 'places', { title: `Timing ${Date.now().toString(36)}`, parent_id: null })).id;
  // The first one alone, so that it is surely the oldest (the list shows the newest first).
  await call('POST', 'things', { place_id: placeId, title: 'Thing 0000', description: 'timing run' });
  let next = 1;
  const worker = async () => {
    while (next < COUNT) {
      const i = next++;
      await call('POST', 'things', { place_id: placeId, title: `Thing ${String(i).padStart(4, '0')}`, description: 'timing run' });
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
  browser = await launch();
});

after(async () => {
  await browser?.close();
  if (placeId) await call('DELETE', `places/${placeId}`);
});

async function openPlace() {
  const context = await browser.newContext({ viewport: PHONE, hasTouch: true, isMobile: true });
  await context.addInitScript((tk) => localStorage.setItem('nookery.token', JSON.stringify({ token: tk, expires: null })), token);
  const page = await context.newPage();
  await page.goto(new URL(`#/place/${placeId}`, baseUrl).toString());
  await page.waitForFunction(() => performance.getEntriesByName('nookery:place-things-rendered').length > 0, null, { timeout: 60_000 });
  const rows = await page.evaluate(() => document.querySelectorAll('.things li').length);
  return { context, page, rows };
}

test(`place page with ${COUNT} things`, { skip: skipReason }, async () => {
  const { context, page, rows } = await openPlace();
  // The list says how many there are but puts only the rows near the view in the page.
  await page.getByRole('heading', { name: new RegExp(`\\(${COUNT}\\)`) }).waitFor();
  assert.ok(rows > 0 && rows < 100, `${rows} rows rendered`);
  assert.equal(await page.locator('.things li').first().getAttribute('aria-setsize'), String(COUNT));
  // Every row is reached by scrolling: the oldest thing comes last. Rows drawn at the end may
  // be taller or shorter than the estimate, which moves the end; a person scrolls on, so does this.
  const oldest = page.getByRole('link', { name: 'Thing 0000', exact: true });
  for (let i = 0; i < 5 && !(await oldest.isVisible()); i++) {
    await page.evaluate(() => scrollTo(0, document.documentElement.scrollHeight));
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  }
  await oldest.waitFor();
  assert.equal(await page.locator('.things li').last().getAttribute('aria-posinset'), String(COUNT));
  // And by filtering, as the user types.
  await page.getByLabel(/Filter/).fill('thing 0500');
  await page.getByRole('link', { name: 'Thing 0500', exact: true }).waitFor();
  assert.equal(await page.locator('.things li').count(), 1);
  await context.close();
});
