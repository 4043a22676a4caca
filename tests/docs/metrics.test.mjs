// The metrics page in a browser: behind the Basic guard, it polls its own address for the
// JSON figures and draws each series as a running chart.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { baseUrl, launch, metricsPassword, metricsUser, until, watchPolicy } from './helpers.mjs';

const PROCESS = [0xe8, 0x59, 0x0c];
const HOST = [0x1c, 0x7e, 0xd6];

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

test('the page charts the figures it polls', async () => {
  assert.ok(metricsUser && metricsPassword, 'NOOKERY_METRICS_USER and NOOKERY_METRICS_PASSWORD are set');
  const context = await browser.newContext({ httpCredentials: { username: metricsUser, password: metricsPassword } });
  const page = await context.newPage();
  const violations = [];
  await watchPolicy(page, violations);
  const polls = [];
  page.on('response', (r) => {
    if (r.request().headers().accept === 'application/json') polls.push(r.status());
  });
  const res = await page.goto(`${baseUrl}/metrics`);
  assert.equal(res.status(), 200);
  assert.equal(res.headers()['content-type'], 'text/html; charset=utf-8');
  assert.equal(await page.title(), 'Nookery metrics');
  assert.match(res.headers()['content-security-policy'], /^default-src 'self'; script-src 'self' 'sha256-/);

  // Pixels of each series' colour in each chart: a line needs two readings, so this waits
  // for at least one refresh after the first.
  const colours = { cpu: [PROCESS, HOST], ram: [PROCESS, HOST], conns: [PROCESS, HOST], load: [HOST] };
  const drawn = () => page.evaluate((want) => {
    const out = {};
    for (const [id, list] of Object.entries(want)) {
      const canvas = document.querySelector(`#${id} canvas`);
      if (!canvas) return null;
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      out[id] = list.map(([r, g, b]) => {
        let n = 0;
        for (let i = 0; i < data.length; i += 4) {
          if (data[i + 3] > 200 && Math.abs(data[i] - r) < 24 && Math.abs(data[i + 1] - g) < 24 &&
              Math.abs(data[i + 2] - b) < 24) n++;
        }
        return n;
      });
    }
    return out;
  }, colours);
  const counts = await until('every series drawn in its chart',
    async () => {
      const c = await drawn();
      return c && Object.values(c).every((l) => l.every((n) => n > 20)) ? c : null;
    });
  assert.deepEqual(Object.keys(counts), ['cpu', 'ram', 'conns', 'load']);
  assert.ok(polls.length >= 2 && polls.every((s) => s === 200), `polls: ${polls}`);

  // The figures written beside the chart are the ones the service reports.
  const f = await page.evaluate(() =>
    fetch('/metrics', { headers: { Accept: 'application/json' } }).then((r) => r.json()));
  const ramText = await page.locator('#ram .now').textContent();
  const shownMiB = Number(/process ([\d.]+) MiB/.exec(ramText)[1]);
  assert.ok(Math.abs(shownMiB - f.pid.ram / 2 ** 20) < 0.25 * (f.pid.ram / 2 ** 20), `${ramText} vs ${f.pid.ram}`);
  assert.match(ramText, new RegExp(` of ${Math.round(f.os.total_ram / 2 ** 20)} MiB`));
  assert.doesNotMatch(await page.locator('#status').textContent(), /Could not/);
  assert.deepEqual(violations, []);
  await context.close();
});
