// Signs in to the web client at OPS_URL in Debian's Chromium, opens the place OPS_PLACE with its
// photograph, then the API description at OPS_URL + "docs/", and prints what it saw as JSON:
// every address the browser asked for, failed requests, the photograph, the operations listed.
import { launch } from '../e2e/helpers.mjs';

const base = process.env.OPS_URL;
const browser = await launch();
const out = { requests: [], failed: [], errors: [] };
try {
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const page = await context.newPage();
  page.on('request', (r) => out.requests.push(r.url()));
  page.on('requestfailed', (r) => out.failed.push(`${r.url()} ${r.failure()?.errorText}`));
  page.on('response', (r) => {
    if (r.status() >= 400) out.failed.push(`${r.url()} ${r.status()}`);
  });
  page.on('pageerror', (e) => out.errors.push(String(e)));

  await page.goto(base);
  await page.getByLabel('Name').fill(process.env.OPS_USER);
  await page.getByLabel('Password').fill(process.env.OPS_PASSWORD);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('main').getByRole('link', { name: process.env.OPS_PLACE, exact: true }).first().click();
  const img = page.locator('main .gallery img').first();
  await img.waitFor();
  await img.evaluate((el) => (el.complete ? null : new Promise((ok) => el.addEventListener('load', ok))));
  out.photo = await img.evaluate((el) => ({ src: el.currentSrc, width: el.naturalWidth, height: el.naturalHeight }));
  out.afterSignIn = page.url();

  await page.goto(base + 'docs/');
  await page.locator('.opblock').first().waitFor();
  out.docsUrl = page.url();
  out.operations = await page.locator('.opblock').count();
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(out));
