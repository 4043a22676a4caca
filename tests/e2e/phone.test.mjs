// The web client on a phone (375×812, touch) with the titles real households write: long,
// Cyrillic, with «ё», and one word of 300 letters. Every screen must fit the phone's width.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  PHONE,
  artifacts,
  baseUrl,
  decodeQr,
  launch,
  makeCameraJpeg,
  password,
  serviceDatabase,
  skipReason,
  user,
  watchPolicy,
  apiClient,
  apiUrl,
  signIn,
} from './helpers.mjs';

const jsqrPath = createRequire(import.meta.url).resolve('jsqr/dist/jsQR.js');
const run = Date.now().toString(36);
// 113 characters, as a box title written on its lid.
const LONG_BOX = `Коробка с зимними вещами, ёлочными игрушками и гирляндами — верхняя полка в кладовой у окна, ${run}`
  .padEnd(113, '.')
  .slice(0, 113);
const NO_SPACES = `Ё${run}`.padEnd(300, 'ё');
const names = {
  room: `Кладовая ${run}`,
  shelf: `Стеллаж ${run}`,
  box: LONG_BOX,
  pouch: `Мешочек ${run}`,
  word: NO_SPACES,
};

const api = apiUrl;
let token;
const { call } = apiClient(() => token);

const ids = {};
const made = [];
let browser;
let context;
let page;
const problems = [];

async function addPlace(title, parentId) {
  const id = (await call('POST', 'places', { title, parent_id: parentId })).id;
  made.push(id);
  return id;
}
const addThing = async (placeId, title, description = '') => (await call('POST', 'things', { place_id: placeId, title, description })).id;

before(async () => {
  if (skipReason) return;
  token = await signIn();
  ids.room = await addPlace(names.room, null);
  ids.shelf = await addPlace(names.shelf, ids.room);
  ids.box = await addPlace(names.box, ids.shelf);
  ids.pouch = await addPlace(names.pouch, ids.box);
  ids.word = await addPlace(names.word, ids.room);
  ids.tank = await addPlace(`Ёмкость ${run}`, ids.shelf);
  // «Отвертка» must find every «Отвёртка», and the other way round, in titles and descriptions.
  ids.yo = [
    await addThing(ids.box, `${run} Отвёртка крестовая`, 'с ручкой'),
    await addThing(ids.shelf, `${run} ОТВЁРТКА часовая`),
    await addThing(ids.shelf, `${run} Отвертка плоская`),
    await addThing(ids.shelf, `Набор бит ${run}`, `${run} отвёртка в комплекте`),
  ];
  ids.longThing = await addThing(ids.pouch, NO_SPACES, NO_SPACES);
  const tag = await call('POST', 'tags', { title: `инструмент-${run}`.padEnd(60, 'ё'), style: '#16a34a' });
  ids.tag = tag.id;
  await call('POST', `tags/${tag.id}/thing/${ids.longThing}`);
  await call('POST', 'things/notifications', { thing_id: ids.longThing, notification_date: '2020-01-02T09:30:00Z' });

  browser = await launch();
  // Some answers below are replaced with page.route, which sees no request a service worker
  // makes; the worker has browser tests of its own (offline, upgrade).
  context = await browser.newContext({
    viewport: PHONE,
    hasTouch: true,
    isMobile: true,
    locale: 'ru-RU',
    timezoneId: 'Europe/Moscow',
    serviceWorkers: 'block',
  });
  page = await context.newPage();
  page.setDefaultTimeout(20_000);
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await watchPolicy(page, problems);
});

after(async () => {
  await browser?.close();
  for (const file of [`nookery-phone-${run}.jpg`, `nookery-phone-box-${run}.jpg`]) rmSync(join(tmpdir(), file), { force: true });
  if (!token) return;
  // Deepest first: a place that holds places is not deleted; the things in it go with it.
  for (const id of made.reverse()) await fetch(api(`places/${id}`), { method: 'DELETE', headers: { Authorization: `Bearer ${token}` } });
  for (const tag of [ids.tag, ids.madeTag])
    if (tag) await fetch(api(`tags/${tag}`), { method: 'DELETE', headers: { Authorization: `Bearer ${token}` } });
});

const main = () => page.locator('main');
const heading = (name) => page.getByRole('heading', { level: 1, name });
const go = (hash) => page.goto(new URL(hash, baseUrl).toString());

/** Fails when anything makes the document wider than the phone; names the widest offenders. */
async function fitsWidth(name) {
  const m = await page.evaluate(() => {
    const vw = document.documentElement.clientWidth;
    const wide = [];
    for (const el of document.body.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.right > vw + 1) wide.push(`${el.tagName.toLowerCase()}.${el.className} ${Math.round(r.right)}px`);
    }
    return {
      doc: document.documentElement.scrollWidth,
      vw,
      hidden: [document.documentElement, document.body].map((e) => getComputedStyle(e).overflowX),
      wide: wide.slice(0, 5),
    };
  });
  // Clipping the page would hide the overflow from this check, not mend it.
  assert.deepEqual(m.hidden, ['visible', 'visible'], `${name}: html and body must not clip`);
  assert.ok(m.doc <= m.vw, `${name}: the page is ${m.doc} px wide on a ${m.vw} px phone: ${m.wide.join(', ')}`);
}

/**
 * Fails when a visible control is smaller than 44×44 px, the size of a fingertip. A checkbox or
 * radio counts by its label, which takes the tap; hidden inputs behind a visible label (the
 * photo picker) count by that label.
 */
async function fingerSized(name) {
  const small = await page.evaluate(() => {
    const out = [];
    const targets = document.querySelectorAll(
      'a[href], button, input, select, textarea, summary, label.button, [role="button"], [tabindex="0"]',
    );
    for (const el of targets) {
      let box = el;
      if (el.matches('input[type=checkbox], input[type=radio]')) box = el.closest('label') ?? el;
      if (el.closest('.visually-hidden, .skip') || el.classList.contains('visually-hidden')) continue;
      const r = box.getBoundingClientRect();
      const style = getComputedStyle(box);
      if (r.width === 0 || r.height === 0 || style.visibility === 'hidden') continue;
      if (r.width < 43.5 || r.height < 43.5) {
        out.push(
          `${el.tagName.toLowerCase()} "${(el.textContent || el.getAttribute('aria-label') || el.id).trim().slice(0, 30)}" ${Math.round(r.width)}×${Math.round(r.height)}`,
        );
      }
    }
    return out;
  });
  assert.deepEqual(small, [], `${name}: controls smaller than 44×44 px`);
}

async function screen(name) {
  await fitsWidth(name);
  await fingerSized(name);
  mkdirSync(artifacts, { recursive: true });
  await page.evaluate(() => scrollTo(0, 0));
  await page.screenshot({
    path: join(artifacts, `phone-${name}.png`),
    fullPage: true,
  });
}

test('the client on a phone', { skip: skipReason }, async (outer) => {
  let failed = '';
  const t = {
    test: (name, fn, skip = false) =>
      outer.test(name, { skip: failed ? `after the failure of: ${failed}` : skip }, async () => {
        try {
          await fn();
        } catch (e) {
          failed = name;
          mkdirSync(artifacts, { recursive: true });
          await page
            .screenshot({
              path: join(artifacts, 'phone-failure.png'),
              fullPage: true,
            })
            .catch(() => undefined);
          throw e;
        }
      }),
  };

  await t.test('sign-in fits the phone', async () => {
    await go('#/');
    await page.getByRole('button', { name: 'Войти' }).waitFor();
    await screen('01-login');
    // The language can be changed before signing in.
    await page.getByRole('group', { name: 'Язык' }).getByRole('button', { name: 'English' }).tap();
    await page.getByRole('button', { name: 'Sign in' }).waitFor();
    await page.getByRole('group', { name: 'Language' }).getByRole('button', { name: 'Русский' }).tap();
    await page.getByLabel('Имя').fill(user);
    await page.getByLabel('Пароль').fill(password);
    await page.getByRole('button', { name: 'Войти' }).tap();
    await heading('Места').waitFor();
  });

  await t.test('the header is one line in Russian, the menu one row within thumb reach', async () => {
    const m = await page.evaluate(() => {
      const bar = document.querySelector('header .bar').getBoundingClientRect();
      const links = [...document.querySelectorAll('.main-nav a, .main-nav button')].map((a) => a.getBoundingClientRect());
      const labels = [...document.querySelectorAll('.main-nav .nav-label')].map((l) => l.getClientRects().length);
      return {
        bar: bar.height,
        tops: [...new Set(links.map((r) => Math.round(r.top)))],
        bottom: Math.max(...links.map((r) => r.bottom)),
        labels,
      };
    });
    assert.ok(m.bar <= 52, `the header bar is ${m.bar} px tall: more than one line`);
    assert.equal(m.tops.length, 1, 'the menu is one row');
    assert.ok(m.tops[0] > PHONE.height / 2 && m.bottom <= PHONE.height, 'the menu sits at the bottom of the screen');
    assert.deepEqual(m.labels, [1, 1, 1, 1, 1], 'every menu word (four places and the scanner) stays on one line');
  });

  await t.test('the tree with every place open fits the phone', async () => {
    await page.getByRole('button', { name: 'Развернуть всё' }).tap();
    await main().getByRole('link', { name: names.pouch }).waitFor();
    await screen('02-tree');
  });

  await t.test('a box with a 113-character title and a place named by one 300-letter word fit', async () => {
    await go(`#/place/${ids.box}`);
    await heading(names.box).waitFor();
    await main().locator('.things li').first().waitFor();
    await screen('03-box');
    await go(`#/place/${ids.word}`);
    await heading(names.word).waitFor();
    await screen('04-word-place');
  });

  await t.test('a thing page fits; its move picker shows paths and filters as the user types', async () => {
    await go(`#/thing/${ids.longThing}`);
    await heading(names.word).waitFor();
    const picker = page.getByRole('group', { name: 'Перенести в' });
    await picker.waitFor();
    await screen('05-thing');
    await picker.getByRole('searchbox').fill(`мешочек ${run}`);
    // Only the pouch matches (and the place the thing lies in now, which stays shown and picked).
    const pouch = picker.getByRole('radio', { name: new RegExp(`Мешочек ${run}`) });
    assert.equal(await picker.getByRole('radio').count(), 1);
    assert.equal(await pouch.isChecked(), true, 'the thing lies in the pouch');
    const label = await picker.locator('label.pick').innerText();
    assert.ok(label.includes(`${names.room} / ${names.shelf} / ${names.box}`), `the path is shown: ${label}`);
    await picker.getByRole('searchbox').fill('КОРОБКА С ЗИМНИМИ ВЕЩАМИ, ЁЛОЧНЫМИ');
    await picker.getByRole('radio', { name: /^Коробка с зимними/ }).check();
    await fitsWidth('05-thing-picker');
    await page.getByRole('button', { name: 'Перенести', exact: true }).tap();
    await page.getByRole('navigation', { name: 'Где вы' }).getByRole('link', { name: names.box }).waitFor();
  });

  await t.test('adds a thing with a tag, a new tag, a photo and a reminder in one step, from the thumb', async () => {
    await go(`#/place/${ids.box}`);
    await heading(names.box).waitFor();
    await main().locator('.things li').first().waitFor();
    let taps = 0;
    const tap = async (locator) => {
      taps++;
      await locator.tap();
    };
    const fab = page.getByRole('button', { name: 'Добавить вещь сюда' });
    const box = await fab.boundingBox();
    assert.ok(box.y + box.height <= PHONE.height && box.y > PHONE.height / 2, `the add button is in thumb reach: ${JSON.stringify(box)}`);
    await tap(fab);
    const sheet = page.getByRole('dialog', { name: `Добавить вещь в «${names.box}»` });
    await sheet.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'new-thing-title', 'the title takes the focus');
    await fitsWidth('12-add-sheet');

    // Spaces alone are no title, and the name of an existing tag picks that tag.
    await page.keyboard.type('   ');
    await sheet.getByRole('button', { name: 'Добавить вещь' }).tap();
    await sheet.getByText('Дайте вещи название: одни пробелы — не название.').waitFor();
    const existing = `инструмент-${run}`.padEnd(60, 'ё');
    await sheet.getByLabel('Новая метка').fill(existing.toUpperCase());
    await sheet.getByRole('button', { name: 'Добавить метку' }).tap();
    const chip = sheet.getByRole('button', { name: existing, exact: true });
    assert.equal(await chip.getAttribute('aria-pressed'), 'true', 'the existing tag is picked, no new one');
    assert.equal(await sheet.getByLabel('Новая метка').inputValue(), '');
    await chip.tap();

    const title = `Рулетка ${run}`;
    await sheet.getByLabel('Название').fill(title);
    await tap(sheet.getByRole('button', { name: existing, exact: true }));
    const photo = join(tmpdir(), `nookery-phone-${run}.jpg`);
    makeCameraJpeg(photo, 1200, 900);
    // Tapping "add photos" opens the picker; choosing the picture there is the second tap.
    taps += 2;
    await sheet.locator('#new-thing-photos').setInputFiles(photo);
    await sheet.getByText(`nookery-phone-${run}.jpg`).waitFor();
    await screen('12-add-sheet');
    // The message and the focus come together: what reads the page as the message appears (a
    // screen reader announcing it) finds the focus on the new row already.
    await page.evaluate((text) => {
      window.focusAtMessage = new Promise((resolve) => {
        const seen = new MutationObserver(() => {
          if (![...document.querySelectorAll('main [role=status]')].some((s) => s.textContent === text)) return;
          seen.disconnect();
          resolve(document.activeElement?.textContent ?? null);
        });
        seen.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
    }, `«${title}» добавлена.`);
    await tap(sheet.getByRole('button', { name: 'Добавить вещь' }));
    await sheet.waitFor({ state: 'detached' });
    console.log(`taps to add a thing with a tag and a photo: ${taps}`);
    assert.ok(taps <= 5, `${taps} taps`);

    await main()
      .getByRole('status')
      .filter({ hasText: `«${title}» добавлена.` })
      .waitFor();
    assert.equal(await page.evaluate(() => window.focusAtMessage), title, 'the focus is on the new row as the message appears');
    const first = main().locator('.things li').first();
    assert.equal(await first.locator('a.thing-title').innerText(), title, 'the new row is at the top, in view');
    await first.locator('.chip', { hasText: existing }).waitFor();
    const id = Number((await first.locator('a.thing-title').getAttribute('href')).split('/').pop());
    assert.equal((await call('GET', `images/thing/${id}`)).images.length, 1);
    assert.equal((await call('GET', `tags/thing/${id}`)).tags[0].id, ids.tag);

    // A reminder and a new tag in the same step.
    await page.getByRole('button', { name: 'Добавить вещь сюда' }).tap();
    await sheet.getByLabel('Название').fill(`Фонарик ${run}`);
    await sheet.getByLabel('Новая метка').fill(`свет ${run}`);
    await sheet.getByRole('button', { name: 'Добавить метку' }).tap();
    await sheet.getByLabel('Напоминание (можно не заполнять)').fill('2031-03-04T10:15');
    await sheet.getByRole('button', { name: 'Добавить вещь' }).tap();
    await main()
      .getByRole('status')
      .filter({ hasText: `«Фонарик ${run}» добавлена.` })
      .waitFor();
    const lamp = Number((await main().locator('.things li').first().locator('a.thing-title').getAttribute('href')).split('/').pop());
    const [made] = (await call('GET', `tags/thing/${lamp}`)).tags;
    assert.equal(made.title, `свет ${run}`);
    ids.madeTag = made.id;
    assert.equal((await call('GET', `things/notifications/${lamp}`)).notification_date, '2031-03-04 07:15:00');
  });

  await t.test('photos open in a viewer with captions, swipe and pinch to zoom', async () => {
    // A photo of the box itself next to the tape measure's from the step before.
    const photo = join(tmpdir(), `nookery-phone-box-${run}.jpg`);
    makeCameraJpeg(photo, 900, 1200);
    const form = new FormData();
    form.append('place_id', String(ids.box));
    form.append('files', new Blob([readFileSync(photo)], { type: 'image/jpeg' }), 'box.jpg');
    const up = await fetch(api('images'), { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form });
    assert.equal(up.status, 200, await up.text());

    await go(`#/place/${ids.box}`);
    await page.reload();
    await heading(names.box).waitFor();
    const photos = main().locator('.gallery .photo-open');
    await photos.nth(1).waitFor();
    const captions = [];
    const viewer = page.getByRole('dialog', { name: 'Фото' });
    await photos.first().tap();
    await viewer.waitFor();
    const caption = viewer.locator('.lightbox-caption');
    captions.push(await caption.innerText());
    await fitsWidth('14-viewer');
    await fingerSized('14-viewer');
    await page.screenshot({ path: join(artifacts, 'phone-14-viewer.png') });

    // A swipe to the left shows the other photo.
    const stage = await viewer.locator('.lightbox-stage').boundingBox();
    const midY = stage.y + stage.height / 2;
    await page.mouse.move(stage.x + stage.width * 0.8, midY);
    await page.mouse.down();
    await page.mouse.move(stage.x + stage.width * 0.2, midY, { steps: 6 });
    await page.mouse.up();
    await viewer.getByText('2 из 2').waitFor();
    captions.push(await caption.innerText());
    assert.deepEqual(captions.sort(), [names.box, `Рулетка ${run}`].sort(), 'each photo is captioned by its thing or place');

    // Two fingers spread apart zoom in; a double tap goes back to the whole photo.
    const cdp = await context.newCDPSession(page);
    const cx = stage.x + stage.width / 2;
    const touch = (type, spread) =>
      cdp.send('Input.dispatchTouchEvent', {
        type,
        touchPoints:
          type === 'touchEnd'
            ? []
            : [
                { x: cx - spread, y: midY, id: 1 },
                { x: cx + spread, y: midY, id: 2 },
              ],
      });
    await touch('touchStart', 30);
    for (const spread of [50, 70, 90, 110]) await touch('touchMove', spread);
    await touch('touchEnd', 0);
    const scale = () => viewer.locator('.lightbox-stage img').evaluate((img) => new DOMMatrix(getComputedStyle(img).transform).a);
    assert.ok((await scale()) > 2, `zoomed to ${await scale()}`);
    await viewer.locator('.lightbox-stage').tap();
    await viewer.locator('.lightbox-stage').tap();
    assert.equal(await scale(), 1);
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
  });

  await t.test(
    'the sign-in holds across tabs and visits, a sign-out ends it everywhere, a refused token keeps what was typed',
    async () => {
      // A scanned label opens a new tab: it is signed in already.
      const other = await context.newPage();
      await other.goto(new URL(`#/place/${ids.tank}`, baseUrl).toString());
      await other.getByRole('heading', { level: 1, name: `Ёмкость ${run}` }).waitFor();
      assert.equal(await other.getByRole('button', { name: 'Войти' }).count(), 0);

      // Signing out there signs this tab out too.
      await other.getByRole('navigation', { name: 'Главное меню' }).getByRole('link', { name: 'Профиль' }).tap();
      await other.getByRole('button', { name: 'Выйти' }).tap();
      await page.getByRole('button', { name: 'Войти' }).waitFor();

      // The other tab, sent to a place, asks to sign in and then opens that place; this tab follows.
      await other.goto(new URL(`#/place/${ids.tank}`, baseUrl).toString());
      await other.getByLabel('Имя').fill(user);
      await other.getByLabel('Пароль').fill(password);
      assert.equal(await other.getByRole('checkbox', { name: /Не выходить на этом устройстве/ }).isChecked(), true, '"remember me" is on');
      await other.getByRole('button', { name: 'Войти' }).tap();
      await other.getByRole('heading', { level: 1, name: `Ёмкость ${run}` }).waitFor();
      await page.getByRole('button', { name: 'Войти' }).waitFor({ state: 'detached' });

      // A token the service refuses, while the user is typing: the sheet and its text stay.
      await go(`#/place/${ids.box}`);
      await heading(names.box).waitFor();
      await page.getByRole('button', { name: 'Добавить вещь сюда' }).tap();
      const sheet = page.getByRole('dialog', { name: /Добавить вещь в/ });
      await sheet.getByLabel('Название').fill(`Линейка ${run}`);
      // The other tab stores a token the service refuses; this tab takes it up and is refused.
      await other.evaluate(() => localStorage.setItem('nookery.token', JSON.stringify({ token: 'not.a.token', expires: null })));
      const again = page.getByRole('dialog', { name: 'Войдите снова' });
      await again.getByText('Сеанс закончился. Войдите снова.').waitFor();
      await fitsWidth('13-sign-in-again');
      assert.equal(await again.getByLabel('Имя').inputValue(), user, 'the name is filled in');
      await again.getByLabel('Пароль').fill(password);
      await again.getByRole('button', { name: 'Войти' }).tap();
      await again.waitFor({ state: 'detached' });
      assert.equal(await sheet.getByLabel('Название').inputValue(), `Линейка ${run}`, 'what was typed is still there');
      await sheet.getByRole('button', { name: 'Добавить вещь' }).tap();
      await main()
        .getByRole('status')
        .filter({ hasText: `«Линейка ${run}» добавлена.` })
        .waitFor();
      await other.close();
    },
  );

  await t.test('search takes ё, finds е and ё alike, finds places by title, and a refusal clears old results', async () => {
    const box = page.getByRole('searchbox', { name: 'Поиск мест и вещей' });
    const thingLinks = () =>
      main()
        .locator('section', { has: page.getByRole('heading', { name: 'Вещи' }) })
        .locator('.things a.thing-title');
    for (const text of [`${run} отвертка`, `${run} ОТВЁРТКА`]) {
      await box.fill(text);
      await box.press('Enter');
      await heading(`Поиск: ${text}`).waitFor();
      await main().getByText('Найдено 4 вещи.').waitFor();
      const found = await thingLinks().evaluateAll((as) => as.map((a) => Number(a.getAttribute('href').split('/').pop())));
      assert.deepEqual(found.sort(), [...ids.yo].sort(), text);
    }
    await screen('06-search');
    // Places are found by the service too: «емкость» finds «Ёмкость».
    await box.fill(`емкость ${run}`);
    await box.press('Enter');
    await main()
      .getByRole('link', { name: `Ёмкость ${run}` })
      .waitFor();
    // A refused search leaves no results of the search before under its message.
    await box.fill(`${run} отвертка`);
    await box.press('Enter');
    await main().getByText('Найдено 4 вещи.').waitFor();
    await box.fill('ёж'.repeat(101));
    await box.press('Enter');
    await main().getByText('Слишком длинно: не больше 200 символов.').waitFor();
    assert.equal(await thingLinks().count(), 0, 'the old results are gone');
  });

  await t.test('tags, due list, account and labels fit', async () => {
    await go('#/tags');
    await main().locator('.chip').first().waitFor();
    await screen('07-tags');
    // A second tag of an existing name, whatever its case, is refused before anything is sent.
    const sent = [];
    page.on('request', (r) => r.method() === 'POST' && r.url().endsWith('/api/v1/tags') && sent.push(r.url()));
    await page.getByLabel('Новая метка').fill(` СВЕТ ${run.toUpperCase()} `);
    await page.getByRole('button', { name: 'Добавить', exact: true }).tap();
    await main().getByText(`Метка «свет ${run}» уже есть — выберите её.`).waitFor();
    assert.deepEqual(sent, []);
    // The due list: times to the minute and how overdue; one is done, one snoozed for a week.
    await call('POST', 'things/notifications', { thing_id: ids.yo[1], notification_date: '2024-02-03T08:05:00Z' });
    await go('#/due');
    const row = (title) => main().locator('tr', { has: page.getByRole('link', { name: title, exact: true }) });
    await row(names.word).waitFor();
    await screen('08-due');
    // 2020-01-02 09:30 UTC is 12:30 in Moscow.
    await row(names.word).getByText('2020-01-02 12:30', { exact: true }).waitFor();
    await row(names.word)
      .getByText(/^просрочено на \d+ (день|дня|дней)$/)
      .waitFor();
    await row(`${run} ОТВЁРТКА часовая`)
      .getByRole('button', { name: /^Сделано/ })
      .tap();
    await main()
      .getByRole('status')
      .filter({ hasText: `Напоминание о «${run} ОТВЁРТКА часовая» убрано.` })
      .waitFor();
    await row(`${run} ОТВЁРТКА часовая`).waitFor({ state: 'detached' });
    const gone = await fetch(api(`things/notifications/${ids.yo[1]}`), { headers: { Authorization: `Bearer ${token}` } });
    assert.equal(gone.status, 404, 'done removes the reminder');
    await row(names.word)
      .getByRole('button', { name: /через неделю$/ })
      .tap();
    await main()
      .getByRole('status')
      .filter({ hasText: /через 6 дней|через 7 дней/ })
      .waitFor();
    // A week after today at its own time of day (12:30 in Moscow), so among the later ones.
    await main()
      .locator('section', { has: page.getByRole('heading', { name: 'Позже' }) })
      .locator('tr', { has: page.getByRole('link', { name: names.word, exact: true }) })
      .waitFor();
    const snoozed = (await call('GET', `things/notifications/${ids.longThing}`)).notification_date;
    const days = (Date.parse(snoozed.replace(' ', 'T') + 'Z') - Date.now()) / 86_400_000;
    assert.ok(days > 6 && days < 8 && snoozed.endsWith(' 09:30:00'), `snoozed to ${snoozed}`);
    await go('#/account');
    await heading(/./).waitFor();
    await screen('09-account');
    await go(`#/labels/${ids.box},${ids.word}`);
    await main().locator('.label').nth(1).waitFor();
    await screen('10-labels');
  });

  await t.test('labels: innermost places on a chosen sheet, with the public address in the codes', async () => {
    // The service's PUBLIC_URL, answered here as an operator would have set it.
    await page.route('**/api/v1/settings', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: '{"public_url":"https://nook.example/home/"}' }),
    );
    try {
      await go('#/labels');
      await page.reload();
      await page.getByRole('button', { name: 'Только самые вложенные' }).tap();
      const box = (title) => page.getByRole('checkbox', { name: title, exact: true });
      for (const leaf of [names.pouch, names.word, `Ёмкость ${run}`]) assert.equal(await box(leaf).isChecked(), true, leaf);
      for (const inner of [names.room, names.shelf, names.box]) assert.equal(await box(inner).isChecked(), false, inner);
      await page.getByRole('radio', { name: /A4, 14 этикеток/ }).check();
      const count = await main().locator('.label').count();
      await page.emulateMedia({ media: 'print' });
      try {
        const pages = await page.locator('.label-page').count();
        assert.equal(pages, Math.ceil(count / 14));
        const size = await page.locator('.print-label').first().boundingBox();
        const mm = (px) => (px * 25.4) / 96;
        assert.ok(Math.abs(mm(size.width) - 99.1) < 0.5 && Math.abs(mm(size.height) - 38.1) < 0.5, JSON.stringify(size));
        assert.ok(mm(size.x) > 4 && mm(size.y) > 15, 'the first label starts at the sheet margins');
      } finally {
        await page.emulateMedia({ media: 'screen' });
      }
      // Evaluated through the browser's own channel: an added script element would be inline
      // code, which the page's policy rightly refuses.
      await page.evaluate(readFileSync(jsqrPath, 'utf8'));
      const pouch = main().locator('.label', { hasText: names.pouch });
      const text = await decodeQr(pouch.locator('svg'));
      assert.equal(text, `https://nook.example/home/#/place/${ids.pouch}`);
      await pouch.getByText(`#${ids.pouch}`).waitFor();
      await pouch.getByText(`${names.room} / ${names.shelf} / ${names.box}`).waitFor();
      await screen('10-labels-leaves');
    } finally {
      await page.unroute('**/api/v1/settings');
    }
  });

  await t.test(
    'with its database unreachable the client says so plainly, keeps the page and offers Retry',
    async () => {
      const failure = 'У сервиса сбой, и он не смог это сделать. Попробуйте ещё раз чуть позже.';
      const noInternals = async (where) => {
        const text = await page.locator('body').innerText();
        for (const word of ['127.0.0.1', 'port', 'connection', 'FATAL', 'sql', 'database', 'postgres']) {
          assert.ok(!text.toLowerCase().includes(word.toLowerCase()), `${where}: the page shows "${word}"`);
        }
      };
      await go(`#/place/${ids.box}`);
      await heading(names.box).waitFor();
      await main().locator('.things li').first().waitFor();
      const shown = await main().locator('.things li').count();
      await page.getByRole('button', { name: 'Добавить вещь сюда' }).tap();
      const sheet = page.getByRole('dialog');
      const title = sheet.getByLabel('Название');
      await title.fill(`Молоток ${run}`);
      serviceDatabase.set(false);
      try {
        await sheet.getByRole('button', { name: 'Добавить вещь' }).tap();
        await sheet.getByText(failure).waitFor();
        await noInternals('adding a thing');
        assert.equal(await title.inputValue(), `Молоток ${run}`, 'what was typed stays');
        await sheet.getByRole('button', { name: 'Закрыть' }).tap();
        await heading(names.box).waitFor();
        assert.equal(await main().locator('.things li').count(), shown, 'the list stays');

        // A place not seen before keeps its title from the tree instead of turning "unknown".
        await go(`#/place/${ids.tank}`);
        await heading(`Ёмкость ${run}`).waitFor();
        await main().getByText(failure).waitFor();
        await noInternals('a place page');
        assert.equal(await main().getByText('Неизвестное место').count(), 0);
        await screen('11-database-down');
        await main().getByRole('button', { name: 'Повторить' }).tap();
        await main().getByText(failure).waitFor();
      } finally {
        serviceDatabase.set(true);
      }
      await main().getByRole('button', { name: 'Повторить' }).tap();
      await main().getByText('Вещей здесь пока нет.').waitFor();
      // Every part of the page answers again; an answer still on its way from the outage may
      // land after the first one, so the message is given the page's own time to go.
      await main().getByText(failure).waitFor({ state: 'detached', timeout: 10_000 });
    },
    !serviceDatabase && 'NOOKERY_E2E_PG_* name no database',
  );

  await t.test('a proxy error page is a sentence too, not its HTML', async () => {
    await page.route('**/api/v1/places/tree', (route) =>
      route.fulfill({
        status: 502,
        contentType: 'text/html',
        body: '<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1></center><hr><center>nginx</center></body></html>',
      }),
    );
    try {
      await go('#/');
      await page.reload();
      await main().getByText('Сервис сейчас не отвечает. Попробуйте ещё раз чуть позже.').waitFor();
      assert.equal(await page.getByText(/Bad Gateway|nginx|<html/).count(), 0);
    } finally {
      await page.unroute('**/api/v1/places/tree');
    }
    await main().getByRole('button', { name: 'Повторить' }).tap();
    await main().getByRole('link', { name: names.room }).waitFor();
  });

  await t.test('no script errors or policy violations on the way', () => {
    assert.deepEqual(problems, []);
  });
});
