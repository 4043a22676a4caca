// A household run through the web client against the live service: sign in, build
// room > shelf > box, things with tags and a reminder, a camera photo, search, the due
// list, moving, deleting a place with things, signing out.
import assert from 'node:assert/strict';
import { readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';
import {
  REQUEST_LIMIT,
  PHONE,
  artifacts,
  baseUrl,
  jpegInfo,
  launch,
  makeCameraJpeg,
  multipartParts,
  password,
  shoot,
  skipReason,
  user,
  decodeQr,
  watchPolicy,
} from './helpers.mjs';

const jsqrPath = createRequire(import.meta.url).resolve('jsqr/dist/jsQR.js');
const run = Date.now().toString(36);
const names = {
  room: `Room ${run}`,
  shelf: `Shelf ${run}`,
  box: `Box ${run}`,
  drill: `Drill ${run}`,
  screws: `Screws ${run}`,
  lamp: `Лампа ${run}`,
  tools: `tools ${run}`,
  red: `red ${run}`,
};
const shots = [];
let browser;
let page;
const problems = [];

before(async () => {
  if (skipReason) return;
  browser = await launch();
  const context = await browser.newContext({ viewport: PHONE, timezoneId: 'Europe/Berlin', locale: 'en-GB', acceptDownloads: true });
  page = await context.newPage();
  page.setDefaultTimeout(20_000);
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => m.type() === 'error' && !/status of 40[034]/.test(m.text()) && problems.push(`console: ${m.text()}`));
  await watchPolicy(page, problems);
});

after(async () => {
  await browser?.close();
  if (shots.length) console.log(`screenshots:\n  ${shots.join('\n  ')}`);
});

const main = () => page.locator('main');
const heading = (name) => page.getByRole('heading', { level: 1, name });

async function openPlace(title) {
  await main().getByRole('link', { name: title, exact: true }).first().click();
  await heading(title).waitFor();
}

async function addInside(title) {
  await page.getByLabel('New place inside').fill(title);
  await page.getByRole('button', { name: 'Add', exact: true }).first().click();
  await main().getByRole('link', { name: title, exact: true }).waitFor();
}

async function addThing(title, description) {
  await page.getByRole('button', { name: 'Add a thing here' }).click();
  await page.getByLabel('Title', { exact: true }).fill(title);
  await page.getByLabel('Description').fill(description);
  await page.getByRole('button', { name: 'Add thing' }).click();
  await main().locator('.things').getByRole('link', { name: title }).waitFor();
}

test('household inventory in the browser', { skip: skipReason }, async (outer) => {
  // Each step builds on the one before: after a failure the rest are skipped, not failed again.
  let failed = '';
  const t = {
    test: (name, fn) =>
      outer.test(name, { skip: failed ? `after the failure of: ${failed}` : false }, async (...a) => {
        try {
          await fn(...a);
        } catch (e) {
          failed = name;
          await page.screenshot({ path: join(artifacts, 'e2e-failure.png'), fullPage: true }).then(
            () => console.log(`failure screenshot: ${join(artifacts, 'e2e-failure.png')}`),
            () => undefined,
          );
          throw e;
        }
      }),
  };

  await t.test('sign-in refuses a wrong password, then lets the user in', async () => {
    const res = await page.goto(baseUrl);
    // The page runs under its policy: a violation anywhere on the way fails the last step.
    assert.match(res.headers()['content-security-policy'] ?? '', /^default-src 'self';/);
    assert.equal(res.headers()['referrer-policy'], 'same-origin');
    await page.getByLabel('Name').fill(user);
    await page.getByLabel('Password').fill(`${password}-wrong`);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('alert').filter({ hasText: 'Wrong name or password.' }).waitFor();
    shots.push(...(await shoot(page, 'e2e-01-login')));
    await page.getByLabel('Password').fill(password);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await heading('Places').waitFor();
    const kept = await page.evaluate(() => JSON.parse(localStorage.getItem('nookery.token')));
    assert.ok(kept?.token && kept.expires > Date.now() / 1000, 'the token is kept, with its expiry, for every tab');
  });

  await t.test('builds room > shelf > box', async () => {
    await page.getByLabel(/New top-level place/).fill(names.room);
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await openPlace(names.room);
    await addInside(names.shelf);
    await openPlace(names.shelf);
    await addInside(names.box);
    await openPlace(names.box);
    const crumbs = await page.getByRole('navigation', { name: 'Where you are' }).innerText();
    assert.match(crumbs, new RegExp(`${names.room}[\\s\\S]*${names.shelf}[\\s\\S]*${names.box}`));
  });

  let boxUrl;
  await t.test('adds things, tags and a reminder', async () => {
    boxUrl = page.url();
    await addThing(names.drill, 'cordless, blue case');
    await addThing(names.screws, 'M4 × 30');
    await openThing(names.drill);

    for (const [title, colour] of [
      [names.tools, '#16a34a'],
      [names.red, '#dc2626'],
    ]) {
      await page.getByLabel('New tag').fill(title);
      await page.locator('#new-tag-colour').fill(colour);
      await page.getByRole('button', { name: 'Create and add' }).click();
      await page.getByRole('button', { name: `Remove tag ${title}` }).waitFor();
    }
    const chip = page.locator('.chip', { hasText: names.red });
    assert.equal(await chip.evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(220, 38, 38)');

    // The browser runs in Europe/Berlin: 09:30 there in January is 08:30 UTC.
    const sent = page.waitForRequest((r) => r.url().endsWith('/api/v1/things/notifications') && r.method() === 'POST');
    await page.getByLabel('Date and time').fill('2020-01-02T09:30');
    await page.getByRole('button', { name: 'Set reminder' }).click();
    const req = await sent;
    assert.equal(req.headers()['timezone'], 'Europe/Berlin');
    assert.equal(JSON.parse(req.postData()).notification_date, '2020-01-02T09:30:00+01:00');
    await main().getByText('2020-01-02 09:30', { exact: true }).waitFor();
    await main()
      .getByText(/^overdue by \d+ days$/)
      .waitFor();
    await page.locator('.badge').filter({ hasText: /^\d+$/ }).waitFor();
  });

  await t.test('uploads a large camera photo, upright and below the request limit', async () => {
    const file = join(tmpdir(), `nookery-e2e-${run}.jpg`);
    makeCameraJpeg(file);
    // The picture is ten megabytes: it goes once the test is done, whatever the outcome.
    try {
      const original = readFileSync(file);
      assert.ok(statSync(file).size > REQUEST_LIMIT, 'the test picture must be larger than the service accepts');
      assert.equal(jpegInfo(original).exif, true);

      // Routing the upload through the test makes Chromium hand over the body it sends.
      let req;
      await page.route('**/api/v1/images', async (route) => {
        req = route.request();
        await route.continue();
      });
      const answer = page.waitForResponse((r) => r.url().endsWith('/api/v1/images') && r.request().method() === 'POST', {
        timeout: 60_000,
      });
      await page.locator('input[type=file]').setInputFiles(file);
      assert.equal((await answer).status(), 200);
      await page.unroute('**/api/v1/images');
      const body = req.postDataBuffer();
      assert.ok(body, 'the upload body is visible to the test');
      assert.ok(body.length < REQUEST_LIMIT, `request body ${body.length} bytes must stay under 4 MiB`);
      const parts = multipartParts(body, req.headers()['content-type']);
      const files = parts.filter((p) => p.name === 'files');
      assert.equal(files.length, 1);
      assert.match(files[0].filename, /\.jpg$/);
      assert.ok(parts.some((p) => p.name === 'thing_id' && /^\d+$/.test(p.body.toString())));
      const sentJpeg = jpegInfo(files[0].body);
      // 4000×3000 stored with "turn 90°": upright it is 3000×4000, scaled to 1500×2000.
      assert.deepEqual({ width: sentJpeg.width, height: sentJpeg.height }, { width: 1500, height: 2000 });
      assert.equal(sentJpeg.exif, false, 'no metadata (location, orientation) leaves the phone');

      await main().getByText('1 photo uploaded.').waitFor();
      const img = main().locator('.gallery img').first();
      await img.waitFor();
      await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await img.elementHandle());
      const size = await img.evaluate((el) => ({ w: el.naturalWidth, h: el.naturalHeight }));
      assert.ok(size.h > size.w, `stored photo is upright (portrait), got ${size.w}×${size.h}`);
      shots.push(...(await shoot(page, 'e2e-02-thing')));
    } finally {
      rmSync(file, { force: true });
    }
  });

  await t.test('the box lists its things with tags, and the gallery marks thing photos', async () => {
    await page.goto(boxUrl);
    await heading(names.box).waitFor();
    const drillRow = main().locator('.things li', { hasText: names.drill });
    await drillRow.locator('.chip', { hasText: names.tools }).waitFor();
    await drillRow.locator('.chip', { hasText: names.red }).waitFor();
    await main()
      .locator('.gallery li.of-thing', { hasText: `Photo of ${names.drill}` })
      .waitFor();
    shots.push(...(await shoot(page, 'e2e-03-place')));
  });

  await t.test('search finds words in any order as they are typed, and Back returns to the results', async () => {
    const box = page.getByRole('searchbox', { name: 'Search places and things' });
    await box.fill('x'.repeat(201));
    await box.press('Enter');
    await page.getByText('Too long: at most 200 characters.').waitFor();

    // Typed, not submitted: the results follow the box after a pause.
    await box.fill(`${run} DRILL`);
    await heading(`Search: ${run} DRILL`).waitFor();
    await main().getByRole('link', { name: names.drill }).waitFor();
    await main().getByText(`${names.room} / ${names.shelf} / ${names.box}`).waitFor();
    // The place whose title has the words is found too, with the places above it.
    await box.fill(`${names.box}`);
    await box.press('Enter');
    const places = main().locator('section', { has: page.getByRole('heading', { name: 'Places' }) });
    await places.getByRole('link', { name: names.box }).waitFor();
    await places.getByText(`${names.room} / ${names.shelf}`).waitFor();
    assert.ok((await main().locator('mark').count()) > 0, 'the matched words are marked');
    shots.push(...(await shoot(page, 'e2e-04-search')));

    await main().locator('section', { has: page.getByRole('heading', { name: 'Things' }) })
      .getByRole('link', { name: names.drill }).click();
    await heading(names.drill).waitFor();
    await page.goBack();
    await heading(`Search: ${names.box}`).waitFor();
    await places.getByRole('link', { name: names.box }).waitFor();
    assert.equal(await box.inputValue(), names.box);
  });

  await t.test('search finds Cyrillic titles', async () => {
    const box = page.getByRole('searchbox', { name: 'Search places and things' });
    // Put a Cyrillic thing on the shelf and find it by a Cyrillic word.
    await page.goto(boxUrl);
    await main().getByRole('navigation', { name: 'Where you are' }).getByRole('link', { name: names.shelf }).click();
    await heading(names.shelf).waitFor();
    await addThing(names.lamp, 'настольная');
    await box.fill(`лампа ${run}`);
    await box.press('Enter');
    await main().getByRole('link', { name: names.lamp }).waitFor();
  });

  await t.test('the due list shows the reminder with its place and date, linking to the thing', async () => {
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: /Due/ }).click();
    await heading('Due reminders').waitFor();
    const row = main().locator('tr', { hasText: names.drill });
    await row.getByText('2020-01-02 09:30', { exact: true }).waitFor();
    await row.getByRole('link', { name: `${names.room} / ${names.shelf} / ${names.box}` }).waitFor();
    const badge = await page.locator('.main-nav .badge').innerText();
    assert.ok(Number(badge) >= 1);
    shots.push(...(await shoot(page, 'e2e-05-due')));
    await row.getByRole('link', { name: names.drill }).click();
    await heading(names.drill).waitFor();
  });

  await t.test('prints a QR label that opens the box page after sign-in', async () => {
    await page.goto(boxUrl);
    await heading(names.box).waitFor();
    // One tap prints the box's label, and only the label.
    await page.evaluate(() => {
      window.printed = 0;
      window.print = () => window.printed++;
    });
    // The place's own actions are in its menu.
    await page.getByText('Place actions', { exact: true }).click();
    await page.getByRole('button', { name: 'Print QR label' }).click();
    assert.equal(await page.evaluate(() => window.printed), 1);
    await page.emulateMedia({ media: 'print' });
    const printed = page.locator('.print-label');
    assert.equal(await printed.count(), 1);
    assert.ok(await printed.isVisible(), 'the label is printed');
    assert.equal(await heading(names.box).isVisible(), false, 'the rest of the page is not');
    await page.emulateMedia({ media: 'screen' });
    // Evaluated through the browser's own channel: an added script element would be inline
    // code, which the page's policy rightly refuses.
    await page.evaluate(readFileSync(jsqrPath, 'utf8'));
    const text = await decodeQr(printed.locator('svg'));
    assert.equal(text, boxUrl);

    // The sheet for several labels starts with this box chosen.
    await page.getByText('Place actions', { exact: true }).click();
    await page.getByRole('link', { name: 'Label sheet…' }).click();
    await heading('QR labels').waitFor();
    const label = main().locator('.label', { hasText: names.box });
    await label.waitFor();
    assert.equal(await main().locator('.label').count(), 1, 'only the chosen place is on the sheet');
    assert.equal(await page.getByRole('checkbox', { name: names.box }).isChecked(), true);
    shots.push(...(await shoot(page, 'e2e-07-labels')));
    await page.evaluate(readFileSync(jsqrPath, 'utf8'));
    assert.equal(await decodeQr(label.locator('svg')), boxUrl);

    const stranger = await browser.newContext({ viewport: PHONE });
    const phone = await stranger.newPage();
    await phone.goto(text);
    await phone.getByLabel('Name').fill(user);
    await phone.getByLabel('Password').fill(password);
    await phone.getByRole('button', { name: 'Sign in' }).click();
    await phone.getByRole('heading', { level: 1, name: names.box }).waitFor();
    await stranger.close();
  });

  await t.test('moves a thing from the box to the shelf', async () => {
    await page.goto(boxUrl);
    await openThing(names.screws);
    const picker = page.getByRole('group', { name: 'Move to' });
    await picker.getByRole('searchbox').fill(names.shelf);
    // Each place shows its path: the shelf is told apart by "Room / …".
    await picker.getByRole('radio', { name: `${names.shelf} ${names.room}` }).check();
    const moved = page.waitForResponse((r) => /\/api\/v1\/things\/\d+$/.test(r.url()) && r.request().method() === 'PUT');
    await page.getByRole('button', { name: 'Move', exact: true }).click();
    assert.equal((await moved).status(), 200);
    await page.getByRole('navigation', { name: 'Where you are' }).getByRole('link', { name: names.shelf }).waitFor();
    await page.getByRole('navigation', { name: 'Where you are' }).getByRole('link', { name: names.box }).waitFor({ state: 'detached' });
  });

  await t.test('refuses to delete a place that holds places, and deletes the box with what lies in it', async () => {
    await page.goto(boxUrl);
    await page.getByRole('navigation', { name: 'Where you are' }).getByRole('link', { name: names.room }).click();
    await heading(names.room).waitFor();
    await page.getByText('Place actions', { exact: true }).click();
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await page.getByText(`“${names.room}” holds 1 place (${names.shelf})`).waitFor();

    await page.goto(boxUrl);
    await heading(names.box).waitFor();
    await main().locator('.things li').first().waitFor();
    await page.getByText('Place actions', { exact: true }).click();
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText(`Delete “${names.box}”?`).waitFor();
    await dialog.getByText(new RegExp(`1 thing lies in it .*${names.drill}`)).waitFor();
    shots.push(...(await shoot(page, 'e2e-06-delete-confirm')));
    await dialog.getByRole('button', { name: 'Delete place' }).click();
    await heading(names.shelf).waitFor();
    assert.equal(await main().getByRole('link', { name: names.box, exact: true }).count(), 0);
    // The screws were moved out before, so they stay.
    await main().locator('.things').getByRole('link', { name: names.screws }).waitFor();

    const box = page.getByRole('searchbox', { name: 'Search places and things' });
    await box.fill(`drill ${run}`);
    await box.press('Enter');
    // Titles that only look alike may be offered; the drill is not among them.
    await heading(`Search: drill ${run}`).waitFor();
    await main().getByRole('heading', { name: 'Things' }).waitFor();
    assert.equal(await main().getByRole('link', { name: names.drill }).count(), 0);
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: /Due/ }).click();
    await heading('Due reminders').waitFor();
    assert.equal(await main().locator('tr', { hasText: names.drill }).count(), 0);
  });

  await t.test('exports the inventory as CSV', async () => {
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Account' }).click();
    await heading('Account').waitFor();
    // The account page's own requests must be over before the export's are counted.
    await page.waitForLoadState('networkidle');
    const roots = await page.evaluate(async () => {
      const { token } = JSON.parse(localStorage.getItem('nookery.token'));
      const res = await fetch('api/v1/places/tree', { headers: { Authorization: `Bearer ${token}` } });
      return ((await res.json()).places ?? []).length;
    });
    const calls = [];
    const seen = (r) => r.url().includes('/api/v1/') && calls.push(new URL(r.url()).pathname.replace(/^.*\/api\/v1\//, ''));
    page.on('request', seen);
    const download = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Download CSV' }).click();
    const csv = readFileSync(await (await download).path(), 'utf8');
    page.off('request', seen);
    // A handful of requests however many things there are: the tree, one listing and one list of
    // counts per top-level place, the due list.
    assert.equal(calls.filter((c) => /^things\/place\/\d+$/.test(c)).length, roots, calls.join(' '));
    assert.equal(calls.filter((c) => /^stock\/place\/\d+$/.test(c)).length, roots, calls.join(' '));
    assert.equal(calls.length, 2 * roots + 2, calls.join(' '));
    assert.ok(csv.startsWith('\uFEFFtype,id,title,description,path,place_id,tags,reminder,updated_at,quantity,unit,low_at\r\n'));
    assert.match(csv, new RegExp(`\\r\\nplace,\\d+,${names.shelf},,${names.room} / ${names.shelf},\\d+,`));
    assert.match(csv, new RegExp(`\\r\\nthing,\\d+,${names.screws},M4 × 30,${names.room} / ${names.shelf},\\d+,`));
    assert.doesNotMatch(csv, new RegExp(names.drill));
  });

  let roomUrl;
  await t.test('deletes what is left, and the tags', async () => {
    await page.goto(boxUrl.replace(/#.*$/, '#/'));
    await openPlace(names.room);
    roomUrl = page.url();
    await openPlace(names.shelf);
    await page.getByText('Place actions', { exact: true }).click();
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete place' }).click();
    await heading(names.room).waitFor();
    await page.getByText('Place actions', { exact: true }).click();
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete place' }).click();
    await heading('Places').waitFor();
    for (const tag of [names.tools, names.red]) {
      await page.goto(roomUrl.replace(/#.*$/, '#/tags'));
      // A row becomes a form (with Delete) once asked to.
      const row = main().locator('.tag-list > li', { has: page.locator('.chip', { hasText: tag }) });
      await row.getByRole('button', { name: `Edit ${tag}` }).click();
      await row.getByRole('button', { name: 'Delete' }).click();
      await row.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
      await row.waitFor({ state: 'detached' });
    }
  });

  await t.test('switches the interface to Russian and back', async () => {
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Account' }).click();
    await page.getByRole('radio', { name: 'Русский' }).check();
    await heading('Профиль').waitFor();
    await page.getByRole('navigation', { name: 'Главное меню' }).getByRole('link', { name: 'Места' }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
    shots.push(...(await shoot(page, 'e2e-08-account-ru')));
    await page.reload();
    await heading('Профиль').waitFor();
    await page.getByRole('radio', { name: 'English' }).check();
    await heading('Account').waitFor();
  });

  await t.test('adds an account, which changes its own password and name', async () => {
    const first = `e2e${run}`;
    const renamed = `e2e${run}b`;
    await page.getByLabel('Name', { exact: true }).fill(` ${first} `);
    await page.locator('#add-password').fill('first pass');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await page.getByText(`Account “${first}” added.`).waitFor();

    const signIn = async (name, pw, where = page) => {
      await where.getByLabel('Name', { exact: true }).fill(name);
      await where.getByLabel('Password', { exact: true }).fill(pw);
      await where.getByRole('button', { name: 'Sign in' }).click();
      // Signing in keeps the page the user was on.
      await heading('Account').waitFor();
    };
    const toAccount = async () => {
      await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Account' }).click();
      await heading('Account').waitFor();
    };
    await page.getByRole('button', { name: 'Sign out' }).click();
    await signIn(first, 'first pass');
    await toAccount();
    await page.getByText(`Signed in as ${first}.`).waitFor();
    // The current password first: without it nothing is changed.
    await page.getByLabel('Current password').fill('first pass');
    await page.getByLabel('New password', { exact: true }).fill('second pass');
    await page.getByLabel('New password again').fill('second pass');
    await page.getByRole('button', { name: 'Save' }).nth(1).click();
    await page.getByText('Password changed.').waitFor();
    await page.getByRole('button', { name: 'Sign out' }).click();
    await signIn(first, 'second pass');
    await toAccount();
    const before = await page.evaluate(() => localStorage.getItem('nookery.token'));
    await page.getByLabel('New name').fill(renamed);
    await page.getByRole('button', { name: 'Save' }).first().click();
    await page.getByText(`Your name is now “${renamed}”. Sign in with it.`).waitFor();
    await signIn(renamed, 'second pass');

    // A tab still holding the token from before the rename gets a sentence and the sign-in dialog.
    await page.evaluate((token) => localStorage.setItem('nookery.token', token), before);
    await page.reload();
    const again = page.getByRole('dialog', { name: 'Sign in again' });
    await again.getByText('This sign-in has ended: the account was renamed, removed or signed out. Please sign in again.').waitFor();
    await signIn(renamed, 'second pass', again);
  });

  await t.test('signs out; a place link then asks to sign in', async () => {
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Account' }).click();
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByRole('button', { name: 'Sign in' }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('nookery.token')), null);
    await page.goto(roomUrl);
    await page.getByRole('button', { name: 'Sign in' }).waitFor();
  });

  await t.test('a refused token sends the user back to sign-in', async () => {
    await page.evaluate(() => localStorage.setItem('nookery.token', JSON.stringify({ token: 'not.a.token', expires: null })));
    await page.goto(baseUrl);
    await page.getByRole('dialog', { name: 'Sign in again' }).getByText('Your session has ended. Please sign in again.').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('nookery.token')), null);
  });

  await t.test('no script errors or policy violations on the way', () => {
    assert.deepEqual(problems, []);
  });
});

async function openThing(title) {
  await main().locator('.things').getByRole('link', { name: title }).click();
  await heading(title).waitFor();
}
