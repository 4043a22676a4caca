// The Due page on a phone: overdue, today, the next seven days and later; done on a repeating
// reminder moves it to its next date; done on a one-time reminder waits with Undo before it is
// sent; snooze keeps the reminder's own time of day.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PHONE, baseUrl, launch, skipReason, apiClient, signIn, watchPolicy } from './helpers.mjs';

const run = Date.now().toString(36);
const ZONE = 'Europe/Berlin';
let token;
const { send, call } = apiClient(() => token, ZONE);
const ids = {};
let browser;
let page;
const problems = [];

const pad = (n) => String(n).padStart(2, '0');
/** Today's date on Berlin's clock, as [y, m, d]. */
function today() {
  // By parts: how a locale writes a date differs between ICU versions (Debian's Node.js has its own).
  const parts = new Intl.DateTimeFormat('en-US', { timeZone: ZONE, year: 'numeric', month: 'numeric', day: 'numeric' })
    .formatToParts(new Date());
  const part = (type) => Number(parts.find((p) => p.type === type).value);
  return [part('year'), part('month'), part('day')];
}
/** The date `days` after [y, m, d], as "YYYY-MM-DD". */
function plusDays([y, m, d], days) {
  return new Date(Date.UTC(y, m - 1, d + days)).toISOString().slice(0, 10);
}
/** "YYYY-MM-DD" one month on, on the same day or the month's last. */
function plusMonth(ymd) {
  const [y, m, d] = ymd.split('-').map(Number);
  const last = new Date(Date.UTC(y, m + 1, 0)).getUTCDate();
  return `${m === 12 ? y + 1 : y}-${pad((m % 12) + 1)}-${pad(Math.min(d, last))}`;
}
/** RFC 3339 of a Berlin wall-clock time, with the offset Berlin has then. */
function berlin(ymd, hm) {
  const guess = new Date(`${ymd}T${hm}:00Z`);
  const shown = new Intl.DateTimeFormat('en-GB', { timeZone: ZONE, timeZoneName: 'longOffset' }).format(guess);
  const offset = /GMT([+-]\d{2}:\d{2})/.exec(shown)?.[1] ?? '+00:00';
  return `${ymd}T${hm}:00${offset}`;
}
/** Polls until `probe` is true; the bound only catches a hang. */
async function eventually(probe, what, ms = 20_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await probe()) return;
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.fail(`never: ${what}`);
}

const names = {
  filter: `filter ${run}`,
  battery: `battery ${run}`,
  pills: `pills ${run}`,
  passport: `passport ${run}`,
};

before(async () => {
  if (skipReason) return;
  token = await signIn();
  ids.home = (await call('POST', 'places', { title: `Home ${run}`, parent_id: null })).id;
  ids.hall = (await call('POST', 'places', { title: `Hall ${run}`, parent_id: ids.home })).id;
  const thing = async (title) => (await call('POST', 'things', { place_id: ids.hall, title, description: '' })).id;
  for (const k of Object.keys(names)) ids[k] = await thing(names[k]);
  const t0 = today();
  ids.filterDate = plusDays(t0, -1);
  const remind = (id, ymd, hm) => call('POST', 'things/notifications', { thing_id: id, notification_date: berlin(ymd, hm) });
  await remind(ids.filter, ids.filterDate, '09:00');
  await call('PUT', `reminders/${ids.filter}/repeat`, { every: 1, unit: 'month' });
  await remind(ids.battery, plusDays(t0, -2), '08:00');
  await remind(ids.pills, plusDays(t0, 3), '09:00');
  await remind(ids.passport, plusDays(t0, 20), '10:15');
  browser = await launch();
  const context = await browser.newContext({ viewport: PHONE, isMobile: true, hasTouch: true, locale: 'en-GB', timezoneId: ZONE });
  await context.addInitScript((tk) => sessionStorage.setItem('nookery.token', JSON.stringify({ token: tk, expires: null })), token);
  page = await context.newPage();
  page.setDefaultTimeout(20_000);
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await watchPolicy(page, problems);
});

after(async () => {
  await browser?.close();
  if (ids.home) {
    await send('DELETE', `places/${ids.hall}`);
    await send('DELETE', `places/${ids.home}`);
  }
});

const main = () => page.locator('main');
const section = (name) => main().locator('section', { has: page.getByRole('heading', { level: 2, name, exact: true }) });
const row = (where, title) => where.locator('tr', { has: page.getByRole('link', { name: title, exact: true }) });

test('the Due page: groups, a repeat done, a one-time done undone and then done, a snooze', { skip: skipReason }, async () => {
  await page.goto(new URL('#/due', baseUrl).toString());
  await page.getByRole('heading', { level: 1, name: 'Due reminders' }).waitFor();
  const overdue = section('Overdue');
  await row(overdue, names.filter).waitFor();
  await row(overdue, names.battery).waitFor();
  await row(section('Next 7 days'), names.pills).waitFor();
  await row(section('Later'), names.passport).waitFor();
  // Each with the path of its place and, for a repeat, how it repeats.
  await row(overdue, names.filter).getByRole('link', { name: `Home ${run} / Hall ${run}` }).waitFor();
  await row(overdue, names.filter).getByText('every month').waitFor();
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= PHONE.width, `the page is ${width} px wide`);

  // Done on the repeat: it moves a month on from its own date, at its own time.
  await row(overdue, names.filter).getByRole('button', { name: /^Done: / }).tap();
  await main().getByRole('status').filter({ hasText: `“${names.filter}” done; next time` }).waitFor();
  await row(section('Later'), names.filter).waitFor();
  const moved = await call('GET', `reminders/${ids.filter}`);
  assert.equal(moved.notification_date, `${plusMonth(ids.filterDate)} 09:00:00`);
  assert.equal(moved.done.length, 1);
  assert.equal(moved.done[0].due_at, `${ids.filterDate} 09:00:00`);

  // Done on a one-time reminder waits with Undo: undone, nothing was sent.
  await row(overdue, names.battery).getByRole('button', { name: /^Done: / }).tap();
  await row(overdue, names.battery).waitFor({ state: 'detached' });
  const waiting = main().locator('.undo-item', { hasText: `“${names.battery}” done.` });
  await waiting.getByRole('button', { name: 'Undo' }).tap();
  await row(overdue, names.battery).waitFor();
  assert.equal((await send('GET', `things/notifications/${ids.battery}`)).status, 200);
  // Done again and left to its time: the reminder is gone from the service.
  await row(overdue, names.battery).getByRole('button', { name: /^Done: / }).tap();
  await main().getByRole('status').filter({ hasText: `Reminder of “${names.battery}” removed.` }).waitFor();
  await eventually(async () => (await send('GET', `things/notifications/${ids.battery}`)).status === 404, 'the one-time reminder removed');
  assert.equal(await row(main(), names.battery).count(), 0);

  // Snooze a day: from its own day, at its own time.
  await row(section('Next 7 days'), names.pills).getByRole('button', { name: `Remind of ${names.pills} a day later` }).tap();
  await main().getByRole('status').filter({ hasText: `“${names.pills}” will be due` }).waitFor();
  const snoozed = await call('GET', `reminders/${ids.pills}`);
  assert.equal(snoozed.notification_date, `${plusDays(today(), 4)} 09:00:00`);
  assert.deepEqual(problems, []);
});
