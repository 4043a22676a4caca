// An upgrade of the client under an open, installed page: the new build is offered ("reload"),
// never served from the old cache, and the old build's cache is gone once the new one runs.
// Needs NOOKERY_E2E_PUBLIC, the service's public directory, to put a changed build there.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { PHONE, baseUrl, launch, password, skipReason, user, watchPolicy } from './helpers.mjs';

const pub = process.env.NOOKERY_E2E_PUBLIC ?? '';
const skip = skipReason || (pub ? false : 'NOOKERY_E2E_PUBLIC (the service’s web/public) is not set');
let browser;
let token;
const problems = [];

before(async () => {
  if (skip) return;
  const login = await fetch(new URL('api/v1/auth/login', baseUrl), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: user, password }),
  });
  assert.equal(login.status, 200);
  token = (await login.json()).token;
  browser = await launch();
});
after(async () => browser?.close());

const buildOf = (sw) => /^\/\/ build ([0-9a-f]+)\n/.exec(sw)?.[1];

/**
 * Writes a new build beside the old one, as a deployment does: a main script under a new
 * hashed name that marks the page, the page naming it, and a worker of a new build name.
 */
function deployNewBuild() {
  const sw = readFileSync(join(pub, 'sw.js'), 'utf8');
  const html = readFileSync(join(pub, 'index.html'), 'utf8');
  const oldBuild = buildOf(sw);
  const main = /src="\.\/(assets\/index-[^"]+\.js)"/.exec(html)[1];
  assert.ok(oldBuild && readdirSync(join(pub, 'assets')).length > 0);
  const next = 'assets/index-upgraded.js';
  writeFileSync(join(pub, next), `${readFileSync(join(pub, main), 'utf8')}\nwindow.__nookeryBuild = 'upgraded';\n`);
  writeFileSync(join(pub, 'index.html'), html.replace(main, next));
  const newBuild = 'feedc0de00000001';
  writeFileSync(join(pub, 'sw.js'), sw.replaceAll(oldBuild, newBuild).replaceAll(`"${main}"`, `"${next}"`));
  return { oldBuild, newBuild };
}

test('an upgrade is offered and never served stale', { skip }, async () => {
  const context = await browser.newContext({
    viewport: PHONE,
    hasTouch: true,
    isMobile: true,
    locale: 'en-GB',
  });
  await context.addInitScript(
    ([t, name]) => {
      localStorage.setItem('nookery.token', JSON.stringify({ token: t, expires: null }));
      localStorage.setItem('nookery.user', name);
    },
    [token, user],
  );
  const page = await context.newPage();
  page.setDefaultTimeout(20_000);
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await watchPolicy(page, problems);
  await page.goto(baseUrl);
  await page.getByRole('heading', { level: 1, name: 'Places' }).waitFor();
  await page.waitForFunction(() => !!navigator.serviceWorker.controller);
  const shells = () => page.evaluate(async () => (await caches.keys()).filter((n) => n.startsWith('nookery-shell-')));

  const { oldBuild, newBuild } = deployNewBuild();
  assert.deepEqual(await shells(), [`nookery-shell-${oldBuild}`]);
  // The service keeps files in memory for a few seconds: wait (bounded) until it serves the new worker.
  for (let i = 0; ; i++) {
    const text = await (await fetch(new URL('sw.js', baseUrl))).text();
    if (buildOf(text) === newBuild) break;
    assert.ok(i < 60, 'the service never served the new worker');
    await new Promise((r) => setTimeout(r, 500));
  }

  // The open page looks for a new build (as it does when it comes back to the front).
  await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).update());
  const offer = page.getByRole('status').filter({ hasText: 'A new version of Nookery is ready.' });
  await offer.waitFor();
  assert.equal(await page.evaluate(() => window.__nookeryBuild ?? 'old'), 'old', 'the open page keeps its build until the user says');

  // A page opened meanwhile gets the new build, although the old worker still runs.
  const other = await context.newPage();
  await other.goto(baseUrl);
  await other.getByRole('heading', { level: 1, name: 'Places' }).waitFor();
  assert.equal(await other.evaluate(() => window.__nookeryBuild ?? 'old'), 'upgraded', 'no old bundle after an upgrade');

  await offer.getByRole('button', { name: 'Reload' }).tap();
  await page.waitForFunction(() => window.__nookeryBuild === 'upgraded');
  await page.getByRole('heading', { level: 1, name: 'Places' }).waitFor();
  await page.waitForFunction(async (name) => {
    const keys = (await caches.keys()).filter((n) => n.startsWith('nookery-shell-'));
    return keys.length === 1 && keys[0] === name;
  }, `nookery-shell-${newBuild}`);
  assert.equal(await page.getByRole('status').filter({ hasText: 'A new version' }).count(), 0);
  await context.close();
  assert.deepEqual(problems, []);
});
