// The tags page with 10,000 tags on a phone (375×812, CPU four times slower): how long until
// the list is drawn, as Chromium's performance timeline records it (printed; speed is judged
// elsewhere), and that the page holds a screenful of rows, none of them a form until asked.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { PHONE, apiClient, artifacts, baseUrl, launch, signIn, skipReason } from './helpers.mjs';

const COUNT = Number(process.env.NOOKERY_E2E_TAGS ?? 10_000);
const run = Date.now().toString(36);
let token;
const { call, send } = apiClient(() => token);
const ids = [];
let browser;

async function inParallel(n, work) {
  let next = 0;
  await Promise.all(
    Array.from({ length: 8 }, async () => {
      while (next < n) await work(next++);
    }),
  );
}

before(async () => {
  if (skipReason) return;
  token = await signIn();
  await inParallel(COUNT, async (i) => {
    ids.push(
      (
        await call('POST', 'tags', {
          title: `tag-${run}-${String(i).padStart(5, '0')}`,
          style: '#2563eb',
        })
      ).id,
    );
  });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await inParallel(ids.length, (i) => send('DELETE', `tags/${ids[i]}`));
});

test(`the tags page with ${COUNT} tags: drawn once, a screenful of rows, a form only on Edit`, { skip: skipReason }, async () => {
  const total = (await call('GET', 'tags')).tags.length;
  for (const lang of ['ru', 'en']) {
    const context = await browser.newContext({
      viewport: PHONE,
      hasTouch: true,
      isMobile: true,
      locale: lang === 'ru' ? 'ru-RU' : 'en-GB',
    });
    await context.addInitScript(
      ([tk, l]) => {
        localStorage.setItem('nookery.token', JSON.stringify({ token: tk, expires: null }));
        localStorage.setItem('nookery.lang', l);
      },
      [token, lang],
    );
    const page = await context.newPage();
    page.setDefaultTimeout(120_000);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
    try {
      await page.goto(new URL('#/tags', baseUrl).toString());
      await page.locator('.tag-list > li').first().waitFor();
      const m = await page.evaluate(() => ({
        rendered: Math.round(performance.getEntriesByName('nookery:tags-rendered')[0]?.startTime ?? performance.now()),
        rows: document.querySelectorAll('.tag-list > li').length,
        inputs: document.querySelectorAll('.tag-list input').length,
        height: document.documentElement.scrollHeight,
        setsize: document.querySelector('.tag-list > li')?.getAttribute('aria-setsize'),
      }));
      console.log(
        `${lang}: ${COUNT} tags drawn at ${m.rendered} ms after navigation (CPU ×4), ${m.rows} rows in the page, ${m.height} px tall`,
      );
      assert.ok(m.rows > 0 && m.rows <= 200, `${m.rows} rows in the page`);
      assert.equal(m.setsize, String(total), 'each row tells its place in the whole list');
      assert.equal(m.inputs, 0, 'no row is a form until it is asked to be');

      // The last tag is found by its name, and edited in place.
      const last = `tag-${run}-${String(COUNT - 1).padStart(5, '0')}`;
      await page.locator('#tag-filter').fill(last);
      await page.locator('.tag-list > li').filter({ hasText: last }).waitFor();
      assert.equal(await page.locator('.tag-list > li').count(), 1);
      await page.locator('.tag-edit').tap();
      const title = page.locator('.tag-list input:not([type=color])');
      assert.equal(await title.inputValue(), last);
      mkdirSync(artifacts, { recursive: true });
      await page.screenshot({
        path: join(artifacts, `phone-24-tags-edit-${lang}.png`),
        fullPage: true,
      });
      await page.locator('#tag-filter').fill('');
      await page.screenshot({
        path: join(artifacts, `phone-24-tags-${lang}.png`),
      });
    } finally {
      await context.close();
    }
  }
});
