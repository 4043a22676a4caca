// Many things at once on the phone, and finding and ordering a place's things: bulk add, move,
// tag and delete through the page, each checked on the service afterwards; filters and orders
// checked against the service's own data; the tag page's lists of things.
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  PHONE,
  artifacts,
  baseUrl,
  launch,
  makeCameraJpeg,
  password,
  skipReason,
  user,
  watchPolicy,
  apiClient,
  apiUrl,
  signIn,
} from './helpers.mjs';

const run = Date.now().toString(36);
const api = apiUrl;
const SEEDED = 130; // above the 120 rows from which the list is windowed
const item = (i) => `Item ${String(i).padStart(3, '0')}`;
let token;
let browser;
let context;
let page;
const problems = [];
const ids = {};

const { call } = apiClient(() => token);
const placeThings = async (id) => (await call('GET', `things/place/${id}`)).things;
const byTitle = (things) => new Map(things.map((th) => [th.title, th]));
const tagTitles = (th) => (th.tags ?? []).map((tg) => tg.title).sort();

/** Counts the requests of one kind in flight at once while `fn` runs. */
async function inFlight(match, fn) {
  let now = 0;
  let most = 0;
  let seen = 0;
  const start = (r) => {
    if (!match(r)) return;
    seen++;
    most = Math.max(most, ++now);
  };
  const end = (r) => match(r) && now--;
  page.on('request', start);
  page.on('requestfinished', end);
  page.on('requestfailed', end);
  try {
    await fn();
  } finally {
    page.off('request', start);
    page.off('requestfinished', end);
    page.off('requestfailed', end);
  }
  return { most, seen };
}
const isCall = (method, tail) => (r) => r.method() === method && new URL(r.url()).pathname.replace(/^.*\/api\/v1\//, '').match(tail);

before(async () => {
  if (skipReason) return;
  token = await signIn();
  ids.home = (await call('POST', 'places', { title: `Store ${run}`, parent_id: null })).id;
  ids.inner = (
    await call('POST', 'places', {
      title: `Drawer ${run}`,
      parent_id: ids.home,
    })
  ).id;
  ids.target = (await call('POST', 'places', { title: `Attic ${run}`, parent_id: null })).id;
  ids.sorting = (await call('POST', 'places', { title: `Shelf ${run}`, parent_id: null })).id;
  ids.tools = (await call('POST', 'tags', { title: `tools ${run}`, style: '#16a34a' })).id;
  ids.red = (await call('POST', 'tags', { title: `red ${run}`, style: '#dc2626' })).id;
  let next = 0;
  const worker = async () => {
    while (next < SEEDED) {
      const i = next++;
      const th = await call('POST', 'things', {
        place_id: i % 10 === 0 ? ids.inner : ids.home,
        title: item(i),
        description: '',
      });
      if (i % 20 === 3) await call('POST', `tags/${ids.red}/thing/${th.id}`);
    }
  };
  await Promise.all(Array.from({ length: 6 }, worker));
  browser = await launch();
  context = await browser.newContext({
    viewport: PHONE,
    hasTouch: true,
    isMobile: true,
    locale: 'en-GB',
    timezoneId: 'UTC',
  });
  await context.addInitScript((tk) => localStorage.setItem('nookery.token', JSON.stringify({ token: tk, expires: null })), token);
  page = await context.newPage();
  page.setDefaultTimeout(20_000);
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await watchPolicy(page, problems);
});

after(async () => {
  await browser?.close();
  if (!token) return;
  for (const id of [ids.inner, ids.home, ids.target, ids.sorting]) if (id) await call('DELETE', `places/${id}`).catch(() => undefined);
});

const main = () => page.locator('main');
const shownTitles = () => main().locator('.things li .thing-title').allInnerTexts();

/** The list comes to show these titles in this order (the page draws after each choice). */
async function expectTitles(want, message) {
  await page
    .waitForFunction(
      (w) => JSON.stringify([...document.querySelectorAll('.things li .thing-title')].map((a) => a.textContent)) === w,
      JSON.stringify(want),
      {
        timeout: 10_000,
      },
    )
    .catch(() => undefined);
  assert.deepEqual(await shownTitles(), want, message);
}

async function openPlace(id, title) {
  await page.goto(new URL(`#/place/${id}`, baseUrl).toString());
  await page.getByRole('heading', { level: 1, name: title }).waitFor();
  await main().locator('.things li').first().waitFor();
}

/** Nothing on the page is wider than the phone's screen. */
async function fitsThePhone(what) {
  const wide = await page.evaluate(() => ({
    doc: document.documentElement.scrollWidth,
    view: innerWidth,
  }));
  assert.ok(wide.doc <= wide.view, `${what}: the page is ${wide.doc} px wide on a ${wide.view} px screen`);
}

test('many at once, and finding and ordering things, on the phone', { skip: skipReason }, async (outer) => {
  let failed = '';
  const t = {
    test: (name, fn) =>
      outer.test(name, { skip: failed ? `after the failure of: ${failed}` : false }, async () => {
        try {
          await fn();
        } catch (e) {
          failed = name;
          await page
            .screenshot({
              path: join(artifacts, 'e2e-bulk-failure.png'),
              fullPage: true,
            })
            .catch(() => undefined);
          throw e;
        }
      }),
  };

  await t.test('adds several lines with shared tags; a refused line stays in the box with the reason', async () => {
    await openPlace(ids.home, `Store ${run}`);
    await main().getByRole('button', { name: 'Add several' }).click();
    const sheet = page.getByRole('dialog');
    // One line is larger than the service takes in one request: it is refused, the rest go in.
    const huge = `Huge ${'x'.repeat(4_300_000)}`;
    await sheet.getByLabel('Titles, one per line').fill(`Hammer ${run}\n\n   Ёлка ${run}  \n${huge}\n\nWrench ${run}\n`);
    await sheet.getByText('4 things to add').waitFor();
    await sheet.getByRole('button', { name: `tools ${run}` }).click();
    await sheet.getByLabel('New tag').fill(`bulk ${run}`);
    await sheet.getByRole('button', { name: 'Add tag', exact: true }).click();
    await fitsThePhone('the bulk sheet');
    await page.screenshot({ path: join(artifacts, 'e2e-bulk-add-phone.png') });
    const flight = await inFlight(isCall('POST', /^things$/), async () => {
      await sheet.getByRole('button', { name: 'Add 4 things' }).click();
      await sheet.getByRole('alert').filter({ hasText: 'Added 3 of 4.' }).waitFor();
    });
    assert.equal(flight.seen, 4, 'one request per line, blank lines skipped');
    assert.ok(flight.most >= 2 && flight.most <= 4, `${flight.most} additions in flight at once`);
    const alert = await sheet.getByRole('alert').filter({ hasText: 'Added 3 of 4.' }).innerText();
    assert.match(alert, /“Huge x+…”: (Too large for the service|The service cannot be reached)/);
    assert.equal(await sheet.getByLabel('Titles, one per line').inputValue(), huge, 'only the refused line is left');

    const stored = byTitle(await placeThings(ids.home));
    for (const title of [`Hammer ${run}`, `Ёлка ${run}`, `Wrench ${run}`]) {
      assert.ok(stored.has(title), `${title} is stored, trimmed`);
      assert.equal(stored.get(title).place_id, ids.home);
      assert.deepEqual(tagTitles(stored.get(title)), [`bulk ${run}`, `tools ${run}`]);
    }
    assert.ok(![...stored.keys()].some((k) => k.startsWith('Huge')));
    const bulkTags = (await call('GET', 'tags')).tags.filter((tg) => tg.title === `bulk ${run}`);
    assert.equal(bulkTags.length, 1, 'the new tag is made once, not once per line');
    await sheet.getByRole('button', { name: 'Close' }).click();
    await main().getByRole('status').filter({ hasText: '3 things added.' }).waitFor();
  });

  await t.test('moves things selected in a windowed list, from its top and its bottom', async () => {
    await openPlace(ids.home, `Store ${run}`);
    const total = SEEDED + 3;
    await page.getByRole('heading', { name: new RegExp(`\\(${total}\\)`) }).waitFor();
    await main().getByRole('button', { name: 'Select', exact: true }).click();
    // The newest of the seeded things sit under the three just added.
    await main()
      .getByLabel(`Select ${item(129)}`)
      .check();
    // The first seeded thing is among the oldest, at the end. Rows drawn there may differ from
    // the estimate and move the end; a person scrolls on, so does this.
    const last = main().getByLabel(`Select ${item(0)}`);
    for (let i = 0; i < 5 && !(await last.isVisible()); i++) {
      await page.evaluate(() => scrollTo(0, document.documentElement.scrollHeight));
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    }
    await last.waitFor();
    const rows = await main().locator('.things li').count();
    assert.ok(rows < total, `only ${rows} of ${total} rows are in the page`);
    await last.check();
    const bar = main().getByRole('region', { name: 'Selected things' });
    await bar.getByText('2 selected').waitFor();
    await bar.getByRole('button', { name: 'Move' }).click();
    await bar.getByRole('searchbox').fill(`Attic ${run}`);
    await bar.getByRole('radio', { name: new RegExp(`Attic ${run}`) }).check();
    await fitsThePhone('the move picker of the selection');
    await page.screenshot({ path: join(artifacts, 'e2e-bulk-move-phone.png') });
    await bar.getByRole('button', { name: 'Move them here' }).click();
    await bar.getByRole('status').filter({ hasText: 'Moved 2 of 2.' }).waitFor();
    const moved = byTitle(await placeThings(ids.target));
    assert.deepEqual([...moved.keys()].sort(), [item(0), item(129)]);
    const left = byTitle(await placeThings(ids.home));
    assert.equal(left.size, total - 2);
    assert.ok(!left.has(item(0)) && !left.has(item(129)));
    await page.getByRole('heading', { name: new RegExp(`\\(${total - 2}\\)`) }).waitFor();
  });

  await t.test('tags every thing shown by a tag filter', async () => {
    const red = main()
      .getByRole('group', { name: 'Only with these tags' })
      .getByRole('button', { name: `red ${run}` });
    await red.click();
    const reds = [3, 23, 43, 63, 83, 103, 123].map(item);
    await main()
      .getByText(`${reds.length} of ${SEEDED + 1} shown.`)
      .waitFor();
    assert.deepEqual((await shownTitles()).sort(), reds);
    await main()
      .getByRole('button', { name: `Select all ${reds.length} shown` })
      .click();
    const bar = main().getByRole('region', { name: 'Selected things' });
    await bar.getByRole('button', { name: 'Tag' }).click();
    await bar.getByLabel(/Tag to add/).fill(`sorted ${run}`);
    await bar.getByRole('button', { name: 'Add the tag' }).click();
    await bar
      .getByRole('status')
      .filter({ hasText: `Tagged ${reds.length} of ${reds.length}.` })
      .waitFor();
    const stored = byTitle(await placeThings(ids.home));
    for (const title of reds) assert.deepEqual(tagTitles(stored.get(title)), [`red ${run}`, `sorted ${run}`], title);
    assert.deepEqual(tagTitles(stored.get(item(4))), [], 'a thing not selected keeps its tags');
    await bar.getByText('0 selected').waitFor(); // all done: nothing left to try again
    await red.click();
  });

  await t.test('deletes the selection after saying how many; stopping keeps what was done', async () => {
    // A photo of one of the things to delete: it must leave the place's gallery with its thing.
    const photo = join(tmpdir(), `bulk-${run}.jpg`);
    makeCameraJpeg(photo, 64, 48);
    const form = new FormData();
    form.append('thing_id', String(byTitle(await placeThings(ids.home)).get(item(55)).id));
    form.append('files', new Blob([readFileSync(photo)], { type: 'image/jpeg' }), 'photo.jpg');
    const upload = await fetch(api('images'), {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, Timezone: 'UTC' },
      body: form,
    });
    assert.equal(upload.status, 200, await upload.text());
    rmSync(photo);
    await page.reload();
    await page.getByRole('heading', { level: 1, name: `Store ${run}` }).waitFor();
    const gallery = main().locator('.gallery img');
    await gallery.first().waitFor();
    assert.equal(await gallery.count(), 1);
    await main().getByRole('button', { name: 'Select', exact: true }).click();
    const bar = main().getByRole('region', { name: 'Selected things' });
    await main()
      .getByRole('button', { name: `Select all ${SEEDED + 1} shown` })
      .click();
    await bar.getByText(`${SEEDED + 1} selected`).waitFor();
    await main().getByRole('button', { name: 'Select none' }).click();
    await bar.getByText('0 selected').waitFor();
    await main()
      .getByLabel(/Filter/)
      .fill('item 05');
    await main().getByRole('button', { name: 'Select all 10 shown' }).click();
    await bar.getByText('10 selected').waitFor();
    // What the filter hides stays selected, and the bar says so.
    await main()
      .getByLabel(/Filter/)
      .fill('item 050');
    await bar.getByText('(9 of them not shown by the filter)').waitFor();
    await main()
      .getByLabel(/Filter/)
      .fill('item 05');
    await bar.getByRole('button', { name: 'Delete' }).click();
    await bar.getByRole('alertdialog').getByText('Delete 10 things?').waitFor();
    const flight = await inFlight(isCall('DELETE', /^things\/\d+$/), async () => {
      await bar.getByRole('button', { name: 'Delete 10 things' }).click();
      await bar.getByRole('status').filter({ hasText: 'Deleted 10 of 10.' }).waitFor();
    });
    assert.equal(flight.seen, 10);
    assert.ok(flight.most >= 2 && flight.most <= 4, `${flight.most} deletions in flight at once`);
    let stored = byTitle(await placeThings(ids.home));
    for (let i = 50; i < 60; i++) assert.ok(!stored.has(item(i)), `${item(i)} is gone`);
    assert.ok(stored.has(item(49)) && stored.has(item(60)));
    await main().getByText('No photos yet.').waitFor();
    assert.equal(await gallery.count(), 0);

    // Stop with the first requests still on their way: those finish, no others are sent.
    await main()
      .getByLabel(/Filter/)
      .fill('item 11');
    const chosen = 10; // Item 110 to Item 119: none carries a tag the last step counts
    await main()
      .getByRole('button', { name: `Select all ${chosen} shown` })
      .click();
    await bar.getByRole('button', { name: 'Delete' }).click();
    let release;
    const held = new Promise((r) => (release = r));
    let sent = 0;
    await page.route(/\/api\/v1\/things\/\d+$/, async (route) => {
      if (route.request().method() !== 'DELETE') return route.continue();
      sent++;
      await held;
      await route.continue();
    });
    await bar.getByRole('button', { name: `Delete ${chosen} things` }).click();
    await bar
      .getByRole('status')
      .filter({ hasText: `Deleting: 0 of ${chosen} done` })
      .waitFor();
    await bar.getByRole('button', { name: 'Stop' }).click();
    release();
    const summary = bar.getByRole('status').filter({ hasText: /Deleted \d+ of/ });
    await summary.waitFor();
    await page.unroute(/\/api\/v1\/things\/\d+$/);
    const done = Number(/Deleted (\d+) of/.exec(await summary.innerText())[1]);
    assert.ok(done >= 1 && done <= 4 && done === sent, `${done} deleted, ${sent} sent`);
    assert.match(await summary.innerText(), new RegExp(`Stopped: ${chosen - done} not sent.`));
    stored = byTitle(await placeThings(ids.home));
    const gone = [...Array(SEEDED).keys()].map(item).filter((title) => title.startsWith('Item 11') && !stored.has(title));
    assert.equal(gone.length, done, 'the service lost just those');
    // The rest stay selected, for another try.
    await bar.getByText(`${chosen - done} selected`).waitFor();
    await main().getByRole('button', { name: 'Done selecting' }).click();
    await main()
      .getByLabel(/Filter/)
      .fill('');
  });

  await t.test('filters by tags and reminder, orders by title, change and reminder, as the data says', async () => {
    const titles = ['яблоко', 'Banana', 'apple', 'Ёж', 'жук', 'Cherry 10', 'Cherry 9', 'арбуз'].map((w) => `${w} ${run}`);
    const made = [];
    for (const title of titles)
      made.push(
        await call('POST', 'things', {
          place_id: ids.sorting,
          title,
          description: '',
        }),
      );
    const at = (days) => new Date(Date.UTC(2031, 0, 1 + days, 9)).toISOString().replace('.000Z', 'Z');
    const dates = new Map([
      [made[1].id, at(5)],
      [made[3].id, at(1)],
      [made[6].id, at(3)],
    ]);
    for (const [id, date] of dates)
      await call('POST', 'things/notifications', {
        thing_id: id,
        notification_date: date,
      });
    for (const i of [0, 1, 3]) await call('POST', `tags/${ids.tools}/thing/${made[i].id}`);
    for (const i of [1, 2]) await call('POST', `tags/${ids.red}/thing/${made[i].id}`);
    // A change of title moves a thing to the top of the latest changes.
    await call('PUT', `things/${made[2].id}`, {
      place_id: ids.sorting,
      title: titles[2],
      description: 'changed',
    });

    const data = await placeThings(ids.sorting);
    const collator = new Intl.Collator('en-GB', {
      sensitivity: 'base',
      numeric: true,
    });
    const wantTitle = data.map((th) => th.title).sort((a, b) => collator.compare(a, b));
    const withReminder = [...dates.keys()]
      .map((id) => data.find((th) => th.id === id))
      .sort((a, b) => (dates.get(a.id) < dates.get(b.id) ? -1 : 1));
    const wantReminder = [
      ...withReminder.map((th) => th.title),
      ...wantTitle.filter((title) => !withReminder.some((th) => th.title === title)),
    ];

    await openPlace(ids.sorting, `Shelf ${run}`);
    const sort = main().getByLabel('Order');
    // The latest change first: the thing changed last on top, no time after an earlier one.
    await expectTitles(
      data.map((th) => th.title),
      'the service’s order, newest change first',
    );
    assert.equal(data[0].title, titles[2]);
    const times = data.map((th) => th.updated_at);
    assert.deepEqual(times, [...times].sort().reverse());
    await sort.selectOption({ label: 'Title A–Z' });
    await expectTitles(wantTitle);
    assert.ok(
      wantTitle.indexOf(`арбуз ${run}`) < wantTitle.indexOf(`Ёж ${run}`) &&
        wantTitle.indexOf(`Ёж ${run}`) < wantTitle.indexOf(`жук ${run}`),
    );
    await sort.selectOption({ label: 'Soonest reminder first' });
    await expectTitles(wantReminder);

    await main().getByLabel('Only with a reminder').check();
    await expectTitles(withReminder.map((th) => th.title));
    const chips = main().getByRole('group', {
      name: 'Only with these tags',
    });
    await chips.getByRole('button', { name: `tools ${run}` }).click();
    await expectTitles([titles[3], titles[1]], 'both filters at once, still by reminder');
    await chips.getByRole('button', { name: `red ${run}` }).click();
    await expectTitles([titles[1]], 'two tags: the things that carry both');
    await main().getByLabel('Only with a reminder').uncheck();
    await chips.getByRole('button', { name: `tools ${run}` }).click();
    await expectTitles([titles[1], titles[2]], 'one tag, by reminder: the one with a date first');

    // Back from a thing finds the list as it was left.
    await main().getByRole('link', { name: titles[2], exact: true }).click();
    await page.getByRole('heading', { level: 1, name: titles[2] }).waitFor();
    await page.goBack();
    await page.getByRole('heading', { level: 1, name: `Shelf ${run}` }).waitFor();
    await main().locator('.things li').first().waitFor();
    assert.equal(await main().getByLabel('Order').inputValue(), 'reminder');
    assert.equal(await chips.getByRole('button', { name: `red ${run}` }).getAttribute('aria-pressed'), 'true');
    await expectTitles([titles[1], titles[2]], 'the same list after Back');
    await fitsThePhone('the filtered list');
    await page.evaluate(() => scrollTo(0, 0));
    await page.screenshot({ path: join(artifacts, 'e2e-bulk-filters-phone.png'), fullPage: true });
  });

  await t.test('the tag page lists every thing with each tag, as links', async () => {
    await page.goto(new URL('#/tags', baseUrl).toString());
    const tagRow = (title) =>
      main()
        .locator('.tag-list > li')
        .filter({ has: page.locator('.chip', { hasText: title }) });
    const row = tagRow(`sorted ${run}`);
    await row.getByText('7 things').waitFor();
    const reds = [3, 23, 43, 63, 83, 103, 123].map(item);
    await row.getByText('7 things').click();
    assert.deepEqual(await row.locator('.tag-things a').allInnerTexts(), reds);
    const tools = tagRow(`tools ${run}`);
    await tools.getByText('6 things').click();
    const toolTitles = (await tools.locator('.tag-things a').allInnerTexts()).sort();
    assert.deepEqual(toolTitles, [`Hammer ${run}`, `Wrench ${run}`, `Banana ${run}`, `Ёж ${run}`, `яблоко ${run}`, `Ёлка ${run}`].sort());
    await fitsThePhone('the tag page');
    await tools.getByRole('link', { name: `Hammer ${run}` }).click();
    await page.getByRole('heading', { level: 1, name: `Hammer ${run}` }).waitFor();
    assert.deepEqual(problems, []);
  });
});
