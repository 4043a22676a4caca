// Importing a house from CSV into an empty service, on a phone: a generated sheet of 200 rows
// (paths four and five places deep, Cyrillic, tags, reminders, a few bad rows), compared with
// what the API then holds; the export of that house read back into the emptied service gives the
// same house; an import stopped midway leaves exactly the rows before the line it names.
// Needs a service of its own (NOOKERY_E2E_EMPTY=1): it empties the service between steps.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { PHONE, REQUEST_LIMIT, baseUrl, launch, password, skipReason, user, apiClient, apiUrl, signIn } from './helpers.mjs';

const skip =
  skipReason ||
  (process.env.NOOKERY_E2E_EMPTY === '1' ? false : 'NOOKERY_E2E_EMPTY is not 1: the import test needs an empty service of its own');
const ZONE = 'Europe/Moscow';
const api = apiUrl;
let token;
// `call` answers the status and the body; `ok` insists on 200.
const { send: call, call: ok } = apiClient(() => token, ZONE);

// --- The sheet ---------------------------------------------------------------------------------

const cell = (v) => (/[";\r\n]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v);
const TAGS = ['инструмент', 'кухня', 'Зима', 'red', 'хрупкое'];
const ROOMS = ['Квартира', 'Дача'];

/**
 * 200 rows, ';'-separated as a spreadsheet with decimal commas writes them, with BOM and CRLF.
 * Returns the file and, per row, what it should make (null for the rows that must be refused).
 */
function sheet() {
  const lines = ['path;title;description;tags;reminder'];
  let line = 2; // the first data row's line; quoted line breaks push the next rows down
  const rows = [];
  for (let i = 0; i < 200; i++) {
    const path = [ROOMS[i % 2], `Комната ${i % 3}`, `Шкаф ${i % 4}`, `Полка ${i % 5}`];
    if (i % 7 === 0) path.push('Коробка 1/2');
    let title = `Вещь ${i} «ёлка»`;
    let description = i % 6 === 0 ? `Строка один; "кавычки"\r\nстрока два, ${i}` : i % 4 === 0 ? `описание ${i}` : '';
    const tags = i % 3 === 0 ? [] : [TAGS[i % TAGS.length], TAGS[(i + 2) % TAGS.length]];
    let reminder = i % 5 === 0 ? `2031-0${1 + (i % 9)}-1${i % 10} 10:30` : '';
    let refused = null;
    if (i === 11 || i === 120) {
      title = '   ';
      refused = 'the title is empty';
    } else if (i === 21) {
      reminder = '31.02.2031';
      refused = 'the reminder date “31.02.2031” cannot be read';
    } else if (i === 33) {
      reminder = 'скоро';
      refused = 'the reminder date “скоро” cannot be read';
    }
    if (i === 150) {
      // More than the service takes in one request: it refuses this thing, and says why.
      title = 'Я'.repeat(REQUEST_LIMIT / 2 + 1000);
      description = '';
    }
    const pathCell = path.map((p) => p.replace(/[\\/]/g, (c) => `\\${c}`)).join('/');
    const text = [pathCell, title, description, tags.join('; '), reminder].map(cell).join(';');
    rows.push({
      i,
      line,
      path,
      title,
      description,
      tags,
      reminder: reminder ? `${reminder}:00` : '',
      refused,
      tooLarge: i === 150,
    });
    lines.push(text);
    line += 1 + (text.match(/\r\n/g)?.length ?? 0);
  }
  return { csv: '\uFEFF' + lines.join('\r\n') + '\r\n', rows };
}

// --- What the service holds ----------------------------------------------------------------

/** Every place by its path ("A / B / C"), every thing with its path, description, tags (title→style) and reminder. */
async function holding() {
  const tree = (await ok('GET', 'places/tree')).places ?? [];
  const paths = new Map();
  const pending = tree.map((n) => ({ n, path: [n.place.title] }));
  while (pending.length) {
    const { n, path } = pending.pop();
    paths.set(n.place.id, path.join(' / '));
    for (const c of n.nested ?? []) pending.push({ n: c, path: [...path, c.place.title] });
  }
  const things = [];
  for (const top of tree) things.push(...((await ok('GET', `things/place/${top.place.id}`)).things ?? []));
  const out = [];
  for (const th of things) {
    const r = await call('GET', `things/notifications/${th.id}`);
    out.push({
      path: paths.get(th.place_id),
      title: th.title,
      description: th.description,
      tags: Object.fromEntries((th.tags ?? []).map((tg) => [tg.title, tg.style]).sort()),
      reminder: r.status === 200 ? r.body.notification_date : '',
    });
  }
  out.sort((a, b) => (a.path + a.title < b.path + b.title ? -1 : 1));
  return {
    places: [...paths.values()].sort(),
    things: out,
    tags: ((await ok('GET', 'tags')).tags ?? []).map((tg) => `${tg.title}=${tg.style}`).sort(),
  };
}

/** Deletes every place (leaves first) and tag. */
async function empty() {
  const tree = (await ok('GET', 'places/tree')).places ?? [];
  const order = [];
  const pending = [...tree];
  while (pending.length) {
    const n = pending.pop();
    order.push(n.place.id);
    pending.push(...(n.nested ?? []));
  }
  for (const id of order.reverse()) await ok('DELETE', `places/${id}`);
  for (const tg of (await ok('GET', 'tags')).tags ?? []) await ok('DELETE', `tags/${tg.id}`);
  assert.deepEqual(await holding(), { places: [], things: [], tags: [] });
}

// --- The browser ---------------------------------------------------------------------------

let browser;
let page;
const problems = [];

before(async () => {
  if (skip) return;
  token = await signIn();
  browser = await launch();
  const context = await browser.newContext({
    viewport: PHONE,
    isMobile: true,
    hasTouch: true,
    locale: 'en-GB',
    timezoneId: ZONE,
  });
  await context.addInitScript((tk) => sessionStorage.setItem('nookery.token', JSON.stringify({ token: tk, expires: null })), token);
  page = await context.newPage();
  page.setDefaultTimeout(60_000);
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => m.type() === 'error' && !/Failed to load resource/.test(m.text()) && problems.push(`console: ${m.text()}`));
});

after(async () => {
  await browser?.close();
});

const main = () => page.locator('main');

async function openImport(file, name = 'house.csv') {
  await page.goto(baseUrl.replace(/#.*$/, '') + '#/');
  await main().getByRole('link', { name: 'Import a house' }).click();
  await page.getByRole('heading', { level: 1, name: 'Import a house' }).waitFor();
  await page.getByLabel('CSV file').setInputFiles({
    name,
    mimeType: 'text/csv',
    buffer: Buffer.from(file, 'utf8'),
  });
  await page.getByRole('heading', { name: `What “${name}” makes` }).waitFor();
}

const summary = async () => (await page.getByTestId('import-summary').innerText()).split('\n').map((s) => s.trim());

test('import from CSV', { skip }, async (t) => {
  const { csv, rows } = sheet();
  const good = rows.filter((r) => !r.refused && !r.tooLarge);
  const expectedPlaces = new Set();
  for (const r of rows.filter((r) => !r.refused))
    for (let d = 1; d <= r.path.length; d++) expectedPlaces.add(r.path.slice(0, d).join(' / '));
  const expectedThings = good
    .map((r) => ({
      path: r.path.join(' / '),
      title: r.title,
      description: r.description,
      tags: [...r.tags].sort(),
      reminder: r.reminder,
    }))
    .sort((a, b) => (a.path + a.title < b.path + b.title ? -1 : 1));
  let first;

  await t.test('the preview counts what the sheet makes and names the refused rows by line', async () => {
    await openImport(csv);
    assert.deepEqual(await summary(), [
      `${expectedPlaces.size} new places`,
      `${good.length + 1} new things`,
      `${TAGS.length} new tags`,
      `${rows.filter((r) => !r.refused && r.reminder).length} reminders`,
    ]);
    const refused = await page.getByTestId('import-refused').innerText();
    for (const r of rows.filter((r) => r.refused)) assert.match(refused, new RegExp(`Line ${r.line} “[^”]*”: ${r.refused}`), refused);
    assert.equal(await page.getByTestId('import-duplicates').count(), 0, 'nothing exists yet');
  });

  await t.test('the import makes it all, a few requests at a time, and reports the row the service refused', async () => {
    let inFlight = 0;
    let most = 0;
    const writes = (r) => r.url().includes('/api/v1/') && r.method() === 'POST';
    const on = (r) => writes(r) && (most = Math.max(most, ++inFlight));
    const off = (r) => writes(r) && inFlight--;
    page.on('request', on);
    page.on('requestfinished', off);
    page.on('requestfailed', off);
    await page.getByRole('button', { name: 'Import', exact: true }).click();
    const report = page.getByTestId('import-report');
    await report.waitFor({ timeout: 240_000 });
    page.off('request', on);
    page.off('requestfinished', off);
    page.off('requestfailed', off);
    assert.ok(most >= 2 && most <= 3, `at most three requests at once, and more than one: ${most}`);
    const text = await report.innerText();
    assert.match(
      text,
      new RegExp(
        `Made: ${expectedPlaces.size} places, ${good.length} things, ${TAGS.length} tags, ${good.filter((r) => r.reminder).length} reminders\\.`,
      ),
    );
    const big = rows.find((r) => r.tooLarge);
    const failures = (await page.getByTestId('import-failures').innerText()).split('\n');
    assert.equal(failures.length, 1, failures.join('\n'));
    assert.match(failures[0], new RegExp(`^Line ${big.line} “Я{120}…”: \\S`));

    first = await holding();
    assert.deepEqual(first.places, [...expectedPlaces].sort());
    assert.deepEqual(
      first.things.map((th) => ({
        ...th,
        tags: Object.keys(th.tags).sort(),
      })),
      expectedThings,
    );
    assert.deepEqual(
      first.tags.map((s) => s.replace(/=.*/, '')),
      [...TAGS].sort(),
    );
  });

  await t.test('the export of that house, read back into the emptied service, gives the same house', async () => {
    // Colours chosen by hand must come back too.
    const tags = (await ok('GET', 'tags')).tags;
    await ok('PUT', `tags/${tags[0].id}`, {
      title: tags[0].title,
      style: '#0891b2 dashed',
    });
    first = await holding();
    await page.goto(baseUrl.replace(/#.*$/, '') + '#/account');
    await page.getByRole('heading', { level: 1, name: 'Account' }).waitFor();
    await page.getByLabel(/Also the reminders not yet due/).check();
    const download = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Download CSV' }).click();
    const exported = readFileSync(await (await download).path(), 'utf8');
    await empty();

    await openImport(exported, 'export.csv');
    assert.equal(await page.getByTestId('import-refused').count(), 0, 'the export reads without a refusal');
    await page.getByRole('button', { name: 'Import', exact: true }).click();
    await page.getByTestId('import-report').waitFor({ timeout: 240_000 });
    assert.equal(await page.getByTestId('import-failures').count(), 0);
    assert.deepEqual(await holding(), first);
  });

  await t.test('importing the same file again finds every place and thing, and skips them', async () => {
    const { csv: again, rows: rowsAgain } = sheet();
    // On the same page, right after the last import's report.
    await page.getByLabel('CSV file').setInputFiles({ name: 'again.csv', mimeType: 'text/csv', buffer: Buffer.from(again, 'utf8') });
    await page.getByRole('heading', { name: 'What “again.csv” makes' }).waitFor();
    assert.equal(await page.getByTestId('import-report').count(), 0, 'the last report made way for the new preview');
    // Only the thing the service refused before is new.
    assert.deepEqual(await summary(), ['0 new places', '1 new thing', '0 new tags', '1 reminder']);
    const dups = await page.getByTestId('import-duplicates').innerText();
    assert.match(dups, /the place “Квартира” exists/);
    assert.match(dups, new RegExp(`Line ${rowsAgain[2].line}: “Вещь 2 «ёлка»” is already in Квартира / Комната 2 / Шкаф 2 / Полка 2`));
  });

  await t.test('a stopped import keeps what it made and says at which line it stopped', async () => {
    await empty();
    const { csv: third } = sheet();
    await openImport(third);
    await page.getByRole('button', { name: 'Import', exact: true }).click();
    await page
      .getByTestId('import-progress')
      .filter({ hasText: /^([3-9]\d|1\d\d) of \d+ done$/ })
      .waitFor();
    await page.getByRole('button', { name: 'Stop' }).click();
    const stopped = await page.getByTestId('import-stopped').innerText();
    const m = /^Stopped at line (\d+) \(“([^”]*)”\)/.exec(stopped);
    assert.ok(m, stopped);
    const line = Number(m[1]);
    const now = await holding();
    const before = good.filter((r) => r.line < line);
    assert.ok(before.length > 0 && before.length < good.length, `stopped midway: ${before.length} of ${good.length}`);
    assert.deepEqual(
      now.things.map((th) => th.title).sort(),
      before.map((r) => r.title).sort(),
      'exactly the rows before that line are in the service',
    );
    assert.match(await page.getByTestId('import-report').innerText(), new RegExp(`Made: \\d+ places, ${before.length} things`));
  });

  assert.deepEqual(problems, []);
});
