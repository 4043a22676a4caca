// The served API description: a valid OpenAPI 2.0 document, and the viewer page that shows
// every operation and sends a request with the token a person enters under "Authorize".
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import SwaggerParser from '@apidevtools/swagger-parser';
import { baseUrl, launch, token, until, watchPolicy } from './helpers.mjs';

const METHODS = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch'];

async function fetchDoc() {
  const r = await fetch(`${baseUrl}/docs/doc.json`);
  assert.equal(r.status, 200);
  return r.json();
}

function operations(doc) {
  const out = [];
  for (const [path, item] of Object.entries(doc.paths)) {
    for (const m of METHODS) if (item[m]) out.push(`${m.toUpperCase()} ${path}`);
  }
  return out.sort();
}

test('the served document is valid OpenAPI 2.0', async () => {
  const doc = await fetchDoc();
  // host and basePath are served empty, which means "where the document came from" to
  // every client; the schema's patterns only admit them filled or left out.
  assert.equal(doc.host, '');
  assert.equal(doc.basePath, '');
  delete doc.host;
  delete doc.basePath;
  const checked = await SwaggerParser.validate(structuredClone(doc));
  assert.equal(checked.swagger, '2.0');
  assert.equal(operations(doc).length, 56);
});

test('a document with a broken reference is refused by the same check', async () => {
  // Shows that the check above looks at references, so passing it means something.
  const doc = await fetchDoc();
  delete doc.host;
  delete doc.basePath;
  delete doc.definitions['dto.PlaceResponse'];
  await assert.rejects(SwaggerParser.validate(doc), /PlaceResponse/);
});

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

test('the viewer shows every operation of the document under its tag', async () => {
  const doc = await fetchDoc();
  const page = await browser.newPage();
  const failed = [];
  page.on('requestfailed', (r) => failed.push(r.url()));
  page.on('response', (r) => {
    if (r.status() >= 400) failed.push(`${r.status()} ${r.url()}`);
  });
  await watchPolicy(page, failed);
  const res = await page.goto(`${baseUrl}/docs/`);
  assert.equal(res.status(), 200);
  assert.equal(new URL(page.url()).pathname, '/docs/index.html');
  // The viewer works under its own policy: any violation lands in `failed`.
  assert.match(res.headers()['content-security-policy'], /^default-src 'self'; script-src 'self' 'sha256-/);
  await page.waitForSelector('.opblock', { timeout: 30000 });

  const shown = await page.$$eval('.opblock', (blocks) =>
    blocks.map((b) => {
      const method = b.querySelector('.opblock-summary-method').textContent.trim();
      const path = b.querySelector('.opblock-summary-path').getAttribute('data-path');
      const summary = b.querySelector('.opblock-summary-description')?.textContent.trim();
      const locked = !!b.querySelector('.authorization__btn');
      return { op: `${method} ${path}`, summary, locked };
    }));
  assert.deepEqual(shown.map((s) => s.op).sort(), operations(doc));
  for (const s of shown) {
    const [m, p] = s.op.split(' ');
    const op = doc.paths[p][m.toLowerCase()];
    assert.equal(s.summary, op.summary, s.op);
    assert.equal(s.locked, !p.startsWith('/api/v1/auth/'), `${s.op}: padlock`);
  }
  const tags = await page.$$eval('.opblock-tag', (t) => t.map((e) => e.getAttribute('data-tag')));
  assert.deepEqual(tags, ['Auth', 'Find', 'Images', 'Places', 'Reminders', 'Settings', 'Stock', 'Tags', 'Things', 'Notifications', 'Users']);
  assert.equal(await page.locator('.btn.authorize').count(), 1);
  assert.deepEqual(failed, []);
  await page.close();
});

test('a request tried from the viewer carries the token entered under Authorize', async () => {
  assert.ok(token, 'NOOKERY_DOCS_TOKEN names a valid bearer token');
  const page = await browser.newPage();
  const violations = [];
  await watchPolicy(page, violations);
  await page.goto(`${baseUrl}/docs/index.html`);
  await page.waitForSelector('.btn.authorize', { timeout: 30000 });

  await page.click('.btn.authorize');
  const dialog = page.locator('.modal-ux');
  await dialog.locator('input[type=text]').fill(`Bearer ${token}`);
  await dialog.locator('button.authorize').click();
  await dialog.locator('button.btn-done').click();

  const block = page.locator('#operations-Places-get_api_v1_places');
  await block.locator('.opblock-summary-control').click();
  await block.locator('button.try-out__btn').click();
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/v1/places'));
  await block.locator('button.execute').click();
  const request = await sent;
  assert.equal((await request.allHeaders()).authorization, `Bearer ${token}`);
  assert.equal(new URL(request.url()).origin, baseUrl);

  const status = await until('the answer shown in the viewer', async () => {
    const cell = block.locator('.live-responses-table tr.response .response-col_status');
    return (await cell.count()) ? (await cell.first().textContent()).trim() : null;
  });
  assert.equal(status, '200');
  const body = await block.locator('.live-responses-table tr.response .response-col_description pre').first().textContent();
  assert.deepEqual(JSON.parse(body), { places: [] });
  assert.deepEqual(violations, []);
  await page.close();
});
