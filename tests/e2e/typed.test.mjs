// What people type is never lost, and lists stay true, on a phone (375×812, touch), in Russian
// and in English: the tag left in its box, Back with a sheet open, a send that fails, the
// tag picker, the chosen photos, and what a deleted place takes out of the lists.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  PHONE,
  apiClient,
  artifacts,
  baseUrl,
  launch,
  makeCameraJpeg,
  password,
  signIn,
  skipReason,
  until,
  user,
  watchPolicy,
} from './helpers.mjs';

const run = Date.now().toString(36);
let token;
const { call, send } = apiClient(() => token);
let browser;
const problems = [];
const made = { places: [], tags: [] };

const WORDS = {
  ru: {
    add: 'Добавить вещь сюда',
    addSheet: /^Добавить вещь в/,
    addButton: 'Добавить вещь',
    newTag: 'Новая метка',
    title: 'Название',
    description: 'Описание',
    added: (t) => `«${t}» добавлена.`,
    several: 'Добавить несколько',
    bulkSheet: /^Добавить несколько вещей в/,
    bulkTitles: 'Названия, по одному в строке',
    bulkAdd: /^Добавить \d+/,
    photos: 'Добавить фото',
    leaveOut: (n) => `Убрать ${n}`,
    close: 'Закрыть',
    kept: 'То, что вы набрали здесь раньше, сохранено.',
    move: 'Перенести',
    select: 'Выбрать',
    tag: 'Метка',
    del: 'Удалить',
    deleteConfirm: 'Удалить место',
    things: 'Вещи',
    retry: 'Повторить',
    account: 'Профиль',
    signOut: 'Выйти',
    signIn: 'Войти',
    name: 'Имя',
    password: 'Пароль',
  },
  en: {
    add: 'Add a thing here',
    addSheet: /^Add a thing to/,
    addButton: 'Add thing',
    newTag: 'New tag',
    title: 'Title',
    description: 'Description',
    added: (t) => `“${t}” added.`,
    several: 'Add several',
    bulkSheet: /^Add several things to/,
    bulkTitles: 'Titles, one per line',
    bulkAdd: /^Add \d+/,
    photos: 'Add photos',
    leaveOut: (n) => `Leave out ${n}`,
    close: 'Close',
    kept: 'What you typed here before is kept.',
    move: 'Move',
    select: 'Select',
    tag: 'Tag',
    del: 'Delete',
    deleteConfirm: 'Delete place',
    things: 'Things',
    retry: 'Retry',
    account: 'Account',
    signOut: 'Sign out',
    signIn: 'Sign in',
    name: 'Name',
    password: 'Password',
  },
};

before(async () => {
  if (skipReason) return;
  token = await signIn();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  if (!token) return;
  for (const id of made.places.reverse()) await send('DELETE', `places/${id}`);
  for (const id of made.tags) await send('DELETE', `tags/${id}`);
});

async function place(title, parent = null) {
  const id = (await call('POST', 'places', { title, parent_id: parent })).id;
  made.places.push(id);
  return id;
}
async function tag(title) {
  const id = (await call('POST', 'tags', { title, style: '#0f766e' })).id;
  made.tags.push(id);
  return id;
}
const thingsIn = async (placeId) => (await call('GET', `things/place/${placeId}`)).things ?? [];
const tagsOf = async (thingId) => ((await call('GET', `tags/thing/${thingId}`)).tags ?? []).map((tg) => tg.title);

/** A phone signed in as the test account, in `lang`; with the service worker only when asked. */
async function phone(lang, { worker = false } = {}) {
  // A sign-in of its own: a sign-out in one phone ends nothing of another.
  const own = await signIn();
  const context = await browser.newContext({
    viewport: PHONE,
    hasTouch: true,
    isMobile: true,
    locale: lang === 'ru' ? 'ru-RU' : 'en-GB',
    serviceWorkers: worker ? 'allow' : 'block',
  });
  await context.addInitScript(
    ([tk, name, l]) => {
      if (sessionStorage.getItem('e2e.seeded')) return;
      sessionStorage.setItem('e2e.seeded', '1');
      localStorage.setItem('nookery.token', JSON.stringify({ token: tk, expires: null }));
      localStorage.setItem('nookery.user', name);
      localStorage.setItem('nookery.lang', l);
    },
    [own, user, lang],
  );
  const page = await context.newPage();
  page.setDefaultTimeout(20_000);
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await watchPolicy(page, problems);
  return { context, page };
}
/** Goes Back once the open sheet or panel has its own history entry. */
async function back(page) {
  await until(page, () => !!history.state?.nookerySheet, null, 'the open sheet has a history entry');
  await page.goBack();
}
/** Waits until no sheet's history entry is left: a sheet closed by its button steps off its own. */
const offSheet = (page) => until(page, () => !history.state?.nookerySheet, null, 'the sheet’s history entry is gone');
/** Waits until a draft in this tab holds `text`: drafts are written as the user types. */
const drafted = (page, text) =>
  until(
    page,
    (want) =>
      Object.keys(sessionStorage).some(
        (k) =>
          k.startsWith('nookery.draft.') &&
          JSON.stringify(JSON.parse(sessionStorage.getItem(k))).includes(JSON.stringify(want).slice(1, -1)),
      ),
    text,
    `a draft holds ${JSON.stringify(text)}`,
  );
const go = (page, hash) => page.goto(new URL(hash, baseUrl).toString());
const h1 = (page, name) => page.getByRole('heading', { level: 1, name }).waitFor();
async function shot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({
    path: join(artifacts, `phone-${name}.png`),
    fullPage: true,
  });
}

for (const lang of ['ru', 'en']) {
  const w = WORDS[lang];

  test(`${lang}: the tag left in its box goes with the thing, an existing name picks that tag`, { skip: skipReason }, async () => {
    const room = await place(`Tags room ${lang} ${run}`);
    const existing = `Ёлочные-${lang}-${run}`;
    const existingId = await tag(existing);
    const { context, page } = await phone(lang);
    try {
      await go(page, `#/place/${room}`);
      await h1(page, `Tags room ${lang} ${run}`);
      // One step: the name in another case and with е for ё, never added to the chips.
      await page.getByRole('button', { name: w.add }).tap();
      const sheet = page.getByRole('dialog', { name: w.addSheet });
      await sheet.getByLabel(w.title, { exact: true }).fill(`Гирлянда ${lang}`);
      await sheet.getByLabel(w.newTag).fill(` ${existing.replace('Ё', 'е').toUpperCase()} `);
      await sheet.getByRole('button', { name: w.addButton, exact: true }).tap();
      await page
        .getByRole('status')
        .filter({ hasText: w.added(`Гирлянда ${lang}`) })
        .waitFor();
      let [th] = await thingsIn(room);
      assert.deepEqual(await tagsOf(th.id), [existing], 'the existing tag, not a second of its name');

      // A name no tag has is made and attached, to each line of a bulk add too.
      await page.getByRole('button', { name: w.add }).tap();
      await sheet.getByLabel(w.title, { exact: true }).fill(`Фонарь ${lang}`);
      await sheet.getByLabel(w.newTag).fill(`свет-${lang}-${run}`);
      await sheet.getByRole('button', { name: w.addButton, exact: true }).tap();
      await page
        .getByRole('status')
        .filter({ hasText: w.added(`Фонарь ${lang}`) })
        .waitFor();
      th = (await thingsIn(room)).find((x) => x.title === `Фонарь ${lang}`);
      assert.deepEqual(await tagsOf(th.id), [`свет-${lang}-${run}`]);
      const light = (await call('GET', `tags/thing/${th.id}`)).tags[0].id;
      made.tags.push(light);

      await page.getByRole('button', { name: w.several }).tap();
      const bulk = page.getByRole('dialog', { name: w.bulkSheet });
      await bulk.getByLabel(w.bulkTitles).fill(`Лампа ${lang}\nСвеча ${lang}`);
      await bulk.getByLabel(w.newTag).fill(existing.toLowerCase());
      await bulk.getByRole('button', { name: w.bulkAdd }).tap();
      await bulk.waitFor({ state: 'detached' });
      for (const title of [`Лампа ${lang}`, `Свеча ${lang}`]) {
        const one = (await thingsIn(room)).find((x) => x.title === title);
        assert.deepEqual(await tagsOf(one.id), [existing], title);
      }
      const all = (await call('GET', 'tags')).tags.filter(
        (tg) => tg.title.toLowerCase().replace(/ё/g, 'е') === existing.toLowerCase().replace(/ё/g, 'е'),
      );
      assert.deepEqual(
        all.map((tg) => tg.id),
        [existingId],
        'no second tag of the name was made',
      );
    } finally {
      await context.close();
    }
  });

  test(`${lang}: the tag picker finds as the user types, and chosen photos show as thumbnails`, { skip: skipReason }, async () => {
    const room = await place(`Picker room ${lang} ${run}`);
    for (let i = 0; i < 30; i++) await tag(`${lang}-${run}-${i % 2 ? 'ящик' : 'box'}-${String(i).padStart(2, '0')}`);
    const { context, page } = await phone(lang);
    const pics = [1, 2].map((i) => join(tmpdir(), `nookery-typed-${lang}-${i}-${run}.jpg`));
    try {
      for (const p of pics) makeCameraJpeg(p, 800, 600);
      await go(page, `#/place/${room}`);
      await h1(page, `Picker room ${lang} ${run}`);
      await page.getByRole('button', { name: w.add }).tap();
      const sheet = page.getByRole('dialog', { name: w.addSheet });
      const chips = sheet.locator('.sheet-tags .chips button');
      await chips.first().waitFor();
      assert.ok((await chips.count()) <= 24, `at most 24 chips before typing, ${await chips.count()} shown`);
      await sheet.getByLabel(w.newTag).fill(`${lang}-${run}-ЯЩИК`);
      await until(
        page,
        () => document.querySelectorAll('.sheet-tags .chips button').length === 15,
        null,
        'the chips narrowed to the 15 of ящик',
      );
      assert.ok((await chips.allInnerTexts()).every((x) => x.includes('ящик')));

      await sheet.locator('#new-thing-photos').setInputFiles(pics);
      const thumbs = sheet.locator('.chosen-photos img');
      await until(
        page,
        () => [...document.querySelectorAll('.chosen-photos img')].filter((i) => i.complete && i.naturalWidth > 0).length === 2,
        null,
        'two thumbnails drawn',
      );
      const urls = await thumbs.evaluateAll((imgs) => imgs.map((i) => i.src));
      assert.ok(
        urls.every((u) => u.startsWith('blob:')),
        urls.join(' '),
      );
      await thumbs.first().scrollIntoViewIfNeeded();
      await shot(page, `21-add-sheet-picker-${lang}`);
      // Drawn from its address, as the page's policy lets pictures (blob:) be: a revoked one is not.
      const readable = (u) =>
        page.evaluate(
          (x) =>
            new Promise((done) => {
              const img = new Image();
              img.onload = () => done(true);
              img.onerror = () => done(false);
              img.src = x;
            }),
          u,
        );
      // Left out: its picture is let go; the sheet closed: every one is.
      await sheet
        .getByRole('button', {
          name: w.leaveOut(`nookery-typed-${lang}-1-${run}.jpg`),
        })
        .tap();
      await until(page, () => document.querySelectorAll('.chosen-photos img').length === 1, null, 'one thumbnail left');
      assert.equal(await readable(urls[0]), false, 'the left-out photo is revoked');
      assert.equal(await readable(urls[1]), true);
      await sheet.getByRole('button', { name: w.close }).tap();
      await sheet.waitFor({ state: 'detached' });
      assert.equal(await readable(urls[1]), false, 'closing the sheet revokes the rest');
    } finally {
      await context.close();
      for (const p of pics) rmSync(p, { force: true });
    }
  });

  test(`${lang}: Back closes a sheet or panel first, and a sheet's text waits as the place's draft`, { skip: skipReason }, async () => {
    const room = await place(`Back room ${lang} ${run}`);
    const inner = await place(`Back inner ${lang} ${run}`, room);
    await call('POST', 'things', {
      place_id: room,
      title: `Ключ ${lang}`,
      description: '',
    });
    const { context, page } = await phone(lang);
    try {
      await go(page, '#/');
      await go(page, `#/place/${room}`);
      await h1(page, `Back room ${lang} ${run}`);
      const here = page.url();
      // The add sheet: Back closes it, the page stays, the text comes back with the sheet.
      await page.getByRole('button', { name: w.add }).tap();
      const sheet = page.getByRole('dialog', { name: w.addSheet });
      await sheet.getByLabel(w.title, { exact: true }).fill(`Отвёртка ${lang}`);
      await sheet.getByLabel(w.description).fill('в ящике');
      await drafted(page, 'в ящике');
      await back(page);
      await sheet.waitFor({ state: 'detached' });
      assert.equal(page.url(), here, 'still on the place');
      await h1(page, `Back room ${lang} ${run}`);
      await page.getByRole('button', { name: w.add }).tap();
      assert.equal(await sheet.getByLabel(w.title, { exact: true }).inputValue(), `Отвёртка ${lang}`);
      assert.equal(await sheet.getByLabel(w.description).inputValue(), 'в ящике');
      await sheet.getByText(w.kept).waitFor();
      await shot(page, `22-add-sheet-draft-${lang}`);
      // Another place has a draft of its own: none.
      await sheet.getByRole('button', { name: w.close }).tap();
      await offSheet(page);
      await go(page, `#/place/${inner}`);
      await h1(page, `Back inner ${lang} ${run}`);
      await page.getByRole('button', { name: w.add }).tap();
      assert.equal(await sheet.getByLabel(w.title, { exact: true }).inputValue(), '');
      await back(page);
      await sheet.waitFor({ state: 'detached' });
      await go(page, `#/place/${room}`);
      await h1(page, `Back room ${lang} ${run}`);
      // Sent: the draft is done with.
      await page.getByRole('button', { name: w.add }).tap();
      await sheet.getByRole('button', { name: w.addButton, exact: true }).tap();
      await page
        .getByRole('status')
        .filter({ hasText: w.added(`Отвёртка ${lang}`) })
        .waitFor();
      await offSheet(page);
      await page.getByRole('button', { name: w.add }).tap();
      assert.equal(await sheet.getByLabel(w.title, { exact: true }).inputValue(), '');
      await sheet.getByRole('button', { name: w.close }).tap();
      await sheet.waitFor({ state: 'detached' });
      await offSheet(page);

      // The bulk sheet, the place's move panel and the select bar's tag panel likewise.
      await page.getByRole('button', { name: w.several }).tap();
      const bulk = page.getByRole('dialog', { name: w.bulkSheet });
      await bulk.getByLabel(w.bulkTitles).fill('раз\nдва');
      await drafted(page, 'раз\nдва');
      await back(page);
      await bulk.waitFor({ state: 'detached' });
      await page.getByRole('button', { name: w.several }).tap();
      assert.equal(await bulk.getByLabel(w.bulkTitles).inputValue(), 'раз\nдва');
      await back(page);
      await bulk.waitFor({ state: 'detached' });
      await page.locator('main .place-menu > summary').tap();
      const move = page.locator('main .place-menu').getByRole('button', { name: w.move, exact: true, includeHidden: true });
      await move.tap();
      assert.equal(await move.getAttribute('aria-expanded'), 'true');
      await back(page);
      await until(page, () => !document.getElementById('move-place'), null, 'the move panel closed');
      await page.getByRole('button', { name: w.select, exact: true }).tap();
      await page.locator('.things input[type=checkbox]').first().check();
      const tagPanel = page.locator('.bulk-buttons').getByRole('button', { name: w.tag, exact: true });
      await tagPanel.tap();
      await page.locator('#bulk-tag').fill('что-то');
      await back(page);
      await until(page, () => !document.getElementById('bulk-tag'), null, 'the tag panel closed');
      assert.equal(page.url(), here, 'every Back so far closed something, none left the place');
      await h1(page, `Back room ${lang} ${run}`);

      // A sign-out takes every draft with it.
      assert.ok(await page.evaluate(() => Object.keys(sessionStorage).some((k) => k.startsWith('nookery.draft.'))), 'a draft is kept');
      await page.getByRole('navigation').getByRole('link', { name: w.account }).tap();
      await page.getByRole('button', { name: w.signOut }).tap();
      await page.getByRole('button', { name: w.signIn }).waitFor();
      assert.deepEqual(await page.evaluate(() => Object.keys(sessionStorage).filter((k) => k.startsWith('nookery.draft.'))), []);
    } finally {
      await context.close();
    }
  });
}

/**
 * Every form of the client, filled, against a refused request and a dropped connection: what
 * was typed is still there, with a sentence saying why.
 */
test('ru and en: every form keeps its text when the send fails', { skip: skipReason }, async (t) => {
  const room = await place(`Forms room ${run}`);
  const sub = await place(`Forms sub ${run}`, room);
  const thing = (
    await call('POST', 'things', {
      place_id: room,
      title: `Форма ${run}`,
      description: '',
    })
  ).id;
  const tagId = await tag(`form-tag-${run}`);
  // Each: where it is, how to open it, the fields typed (selector, text), the request refused, how to send.
  const forms = (w) => [
    {
      name: 'new top place',
      at: '#/',
      fields: [['#new-top-place', 'Чердак']],
      req: /\/api\/v1\/places$/,
      submit: '#new-top-place',
    },
    {
      name: 'rename a place',
      at: `#/place/${room}`,
      open: async (page) => {
        await page.locator('main .place-menu > summary').tap();
        await page.locator('main .place-menu .menu-items button').first().tap();
      },
      fields: [['#rename-place', 'Кладовка']],
      req: new RegExp(`/api/v1/places/${room}$`),
      submit: '#rename-place',
    },
    {
      name: 'a place inside',
      at: `#/place/${room}`,
      fields: [['#new-sub-place', 'Полка']],
      req: /\/api\/v1\/places$/,
      submit: '#new-sub-place',
    },
    {
      name: 'the add sheet',
      at: `#/place/${room}`,
      open: (page) => page.getByRole('button', { name: w.add }).tap(),
      fields: [
        ['#new-thing-title', 'Молоток'],
        ['#new-thing-description', 'тяжёлый'],
      ],
      req: /\/api\/v1\/things$/,
      submit: '#new-thing-title',
    },
    {
      name: 'the bulk sheet',
      at: `#/place/${room}`,
      open: (page) => page.getByRole('button', { name: w.several }).tap(),
      fields: [['#bulk-titles', 'Гвозди']],
      req: /\/api\/v1\/things$/,
      submit: (page) => page.getByRole('dialog').getByRole('button', { name: w.bulkAdd }).tap(),
    },
    {
      name: 'the select bar’s tag panel',
      at: `#/place/${room}`,
      open: async (page) => {
        await page.getByRole('button', { name: w.select, exact: true }).tap();
        await page.locator('.things input[type=checkbox]').first().check();
        await page.locator('.bulk-buttons').getByRole('button', { name: w.tag, exact: true }).tap();
        // The name is matched against the tags once they are read.
        await page.locator('.bulk-bar .chips button').first().waitFor();
      },
      fields: [['#bulk-tag', `form-tag-${run}`]],
      req: new RegExp(`/api/v1/tags/${tagId}/thing/${thing}$`),
      submit: '#bulk-tag',
    },
    {
      name: 'a thing’s title and description',
      at: `#/thing/${thing}`,
      fields: [
        ['#thing-title', 'Форма новая'],
        ['#thing-description', 'с описанием'],
      ],
      req: new RegExp(`/api/v1/things/${thing}$`),
      submit: '#thing-title',
    },
    {
      name: 'a thing’s new tag',
      at: `#/thing/${thing}`,
      fields: [['#new-tag-title', `новая-${run}`]],
      req: /\/api\/v1\/tags$/,
      submit: '#new-tag-title',
    },
    {
      name: 'the tags page',
      at: '#/tags',
      fields: [['#tag-new-title', `ещё-${run}`]],
      req: /\/api\/v1\/tags$/,
      submit: '#tag-new-title',
    },
    {
      name: 'a tag’s edit form',
      at: '#/tags',
      open: async (page) => {
        await page.locator('#tag-filter').fill(`form-tag-${run}`);
        await page.locator('.tag-edit').first().tap();
      },
      fields: [[`#tag-title-${tagId}`, `form-tag-${run}-2`]],
      req: new RegExp(`/api/v1/tags/${tagId}$`),
      submit: `#tag-title-${tagId}`,
    },
    {
      name: 'a new account',
      at: '#/account',
      fields: [['#add-name', `someone-${run}`]],
      req: /\/api\/v1\/users$/,
      submit: (page) => page.locator('#add-name').press('Enter'),
    },
  ];
  for (const lang of ['ru', 'en']) {
    const w = WORDS[lang];
    const { context, page } = await phone(lang);
    try {
      for (const f of forms(w)) {
        for (const failure of ['refused', 'dropped']) {
          await t.test(`${lang}: ${f.name}, ${failure}`, async () => {
            await go(page, f.at);
            await page.reload();
            await page.locator('main h1').waitFor();
            await page.locator(f.fields[0][0]).or(page.locator('main .place-menu, main .tag-list, main form').first()).first().waitFor();
            if (f.open) await f.open(page);
            if (f.name === 'a new account')
              await page
                .locator('#add-password')
                .fill(`pass-${run}-long`)
                .catch(() => undefined);
            for (const [sel, text] of f.fields) await page.locator(sel).fill(text);
            await page.route(f.req, (route) =>
              route.request().method() === 'GET'
                ? route.continue()
                : failure === 'refused'
                  ? route.fulfill({
                      status: 500,
                      contentType: 'application/json',
                      body: '{"error":"refused here"}',
                    })
                  : route.abort('connectionreset'),
            );
            try {
              if (typeof f.submit === 'string') await page.locator(f.submit).press('Enter');
              else await f.submit(page);
              await page.getByRole('alert').filter({ hasText: /./ }).first().waitFor();
              for (const [sel, text] of f.fields)
                assert.equal(await page.locator(sel).inputValue(), text, `${sel} after a ${failure} send`);
            } finally {
              await page.unroute(f.req);
            }
          });
        }
      }
    } finally {
      await context.close();
    }
  }
  assert.deepEqual((await call('GET', `things/${thing}`)).title, `Форма ${run}`, 'nothing was changed');
  assert.ok(sub);
});

for (const lang of ['ru', 'en']) {
  const w = WORDS[lang];
  test(
    `${lang}: a deleted place takes its things out of the lists around it, and out of the offline copy`,
    { skip: skipReason },
    async () => {
      const room = await place(`Lists room ${lang} ${run}`);
      const drawer = await place(`Lists drawer ${lang} ${run}`, room);
      const only = await tag(`только-в-ящике-${lang}-${run}`);
      await call('POST', 'things', {
        place_id: room,
        title: `Стоит ${lang}`,
        description: '',
      });
      const inDrawer = [];
      for (const title of ['Нож', 'Вилка', 'Ложка']) {
        const id = (
          await call('POST', 'things', {
            place_id: drawer,
            title: `${title} ${lang}`,
            description: '',
          })
        ).id;
        await call('POST', `tags/${only}/thing/${id}`);
        inDrawer.push(id);
      }
      made.places.splice(made.places.indexOf(drawer), 1);
      const { context, page } = await phone(lang, { worker: true });
      try {
        await go(page, '#/');
        await page.waitForFunction(() => !!navigator.serviceWorker?.controller);
        // The room's list, as the copy keeps it, holds the drawer's things.
        await go(page, `#/place/${room}`);
        await h1(page, `Lists room ${lang} ${run}`);
        await page.reload();
        await page.locator('.things li').nth(3).waitFor();
        await go(page, `#/thing/${inDrawer[0]}`);
        await h1(page, `Нож ${lang}`);
        await go(page, `#/place/${drawer}`);
        await h1(page, `Lists drawer ${lang} ${run}`);
        await page.locator('main .place-menu > summary').tap();
        await page.locator('main .place-menu').getByRole('button', { name: w.del, exact: true }).tap();
        await page.getByRole('button', { name: w.deleteConfirm }).tap();
        await h1(page, `Lists room ${lang} ${run}`);
        const listed = () => page.locator('.things a.thing-title').allInnerTexts();
        // At once, while Undo is still offered: no thing of the drawer, no chip of its tag, the count true.
        await until(page, () => document.querySelectorAll('.things li').length === 1, null, 'one thing left in the list');
        assert.deepEqual(await listed(), [`Стоит ${lang}`]);
        assert.equal(
          await page.locator('main .chip', { hasText: `только-в-ящике-${lang}-${run}` }).count(),
          0,
          'no chip of a tag only they had',
        );
        assert.match(await page.locator('#things-h').innerText(), /\(1\)/);
        await shot(page, `23-place-after-deleting-inside-${lang}`);
        // Sent (leaving the page sends it); the room read again, and offline the copy agrees.
        await go(page, '#/tags');
        await until(
          page,
          ([url, tk]) => fetch(url, { headers: { Authorization: `Bearer ${tk}` } }).then((r) => r.status === 404),
          [new URL(`api/v1/things/${inDrawer[0]}`, baseUrl).toString(), token],
          'the place and its things are deleted',
        );
        await go(page, `#/place/${room}`);
        await h1(page, `Lists room ${lang} ${run}`);
        await until(page, () => document.querySelectorAll('.things li').length === 1, null, 'the room read again');
        await context.setOffline(true);
        await page.reload();
        await h1(page, `Lists room ${lang} ${run}`);
        await page.locator('main .things, main [role=alert]').first().waitFor();
        assert.deepEqual(await listed(), [`Стоит ${lang}`], 'offline, the copy shows no deleted thing');
        await go(page, `#/thing/${inDrawer[0]}`);
        await page.locator('main [role=alert]').first().waitFor();
        assert.equal(
          await page.getByRole('heading', { name: `Нож ${lang}` }).count(),
          0,
          'offline, a deleted thing is not shown from the copy',
        );
      } finally {
        await context.close();
      }
    },
  );
}

test('no script errors or policy violations on the way', { skip: skipReason }, () => {
  assert.deepEqual(problems, []);
});
