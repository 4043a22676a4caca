// The web client on a phone (375×812, touch) with the titles real households write: long,
// Cyrillic, with «ё», and one word of 300 letters. Every screen must fit the phone's width.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
  PHONE,
  artifacts,
  baseUrl,
  launch,
  password,
  skipReason,
  user,
} from "./helpers.mjs";

const run = Date.now().toString(36);
// 113 characters, as a box title written on its lid.
const LONG_BOX =
  `Коробка с зимними вещами, ёлочными игрушками и гирляндами — верхняя полка в кладовой у окна, ${run}`
    .padEnd(113, ".")
    .slice(0, 113);
const NO_SPACES = `Ё${run}`.padEnd(300, "ё");
const names = {
  room: `Кладовая ${run}`,
  shelf: `Стеллаж ${run}`,
  box: LONG_BOX,
  pouch: `Мешочек ${run}`,
  word: NO_SPACES,
};

const api = (path) =>
  new URL(`api/v1/${path}`, baseUrl.replace(/#.*$/, "")).toString();
let token;
async function call(method, path, body) {
  const res = await fetch(api(path), {
    method,
    headers: {
      Authorization: `Bearer ${token}`,
      "Content-Type": "application/json",
      Timezone: "UTC",
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  assert.equal(res.status, 200, `${method} ${path}: ${res.status} ${text}`);
  return JSON.parse(text);
}

const ids = {};
let browser;
let context;
let page;
const problems = [];

before(async () => {
  if (skipReason) return;
  const login = await fetch(api("auth/login"), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ username: user, password }),
  });
  assert.equal(login.status, 200, "sign-in for the set-up");
  token = (await login.json()).token;
  ids.room = (
    await call("POST", "places", { title: names.room, parent_id: null })
  ).id;
  ids.shelf = (
    await call("POST", "places", { title: names.shelf, parent_id: ids.room })
  ).id;
  ids.box = (
    await call("POST", "places", { title: names.box, parent_id: ids.shelf })
  ).id;
  ids.pouch = (
    await call("POST", "places", { title: names.pouch, parent_id: ids.box })
  ).id;
  ids.word = (
    await call("POST", "places", { title: names.word, parent_id: ids.room })
  ).id;
  ids.thing = (
    await call("POST", "things", {
      place_id: ids.box,
      title: `Отвёртка крестовая ${run}`,
      description: "с ёмкой ручкой",
    })
  ).id;
  ids.longThing = (
    await call("POST", "things", {
      place_id: ids.pouch,
      title: NO_SPACES,
      description: NO_SPACES,
    })
  ).id;
  const tagTitle = `инструмент-${run}`.padEnd(60, "ё");
  const tag = await call("POST", "tags", { title: tagTitle, style: "#16a34a" });
  await call("POST", `tags/${tag.id}/thing/${ids.longThing}`);
  await call("POST", "things/notifications", {
    thing_id: ids.longThing,
    notification_date: "2020-01-02T09:30:00Z",
  });

  browser = await launch();
  context = await browser.newContext({
    viewport: PHONE,
    hasTouch: true,
    isMobile: true,
    locale: "ru-RU",
    timezoneId: "Europe/Moscow",
  });
  page = await context.newPage();
  page.setDefaultTimeout(20_000);
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
});

after(async () => {
  await browser?.close();
  if (token && ids.room) {
    // Things first: a place with things inside cannot go before them.
    for (const id of [ids.longThing, ids.thing])
      await fetch(api(`things/${id}`), {
        method: "DELETE",
        headers: { Authorization: `Bearer ${token}` },
      });
    for (const id of [ids.pouch, ids.box, ids.shelf, ids.word, ids.room]) {
      await fetch(api(`places/${id}`), {
        method: "DELETE",
        headers: { Authorization: `Bearer ${token}` },
      });
    }
  }
});

const main = () => page.locator("main");
const heading = (name) => page.getByRole("heading", { level: 1, name });
const go = (hash) => page.goto(new URL(hash, baseUrl).toString());

/** Fails when anything makes the document wider than the phone; names the widest offenders. */
async function fitsWidth(name) {
  const m = await page.evaluate(() => {
    const vw = document.documentElement.clientWidth;
    const wide = [];
    for (const el of document.body.querySelectorAll("*")) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.right > vw + 1)
        wide.push(
          `${el.tagName.toLowerCase()}.${el.className} ${Math.round(r.right)}px`,
        );
    }
    return {
      doc: document.documentElement.scrollWidth,
      vw,
      hidden: [document.documentElement, document.body].map(
        (e) => getComputedStyle(e).overflowX,
      ),
      wide: wide.slice(0, 5),
    };
  });
  // Clipping the page would hide the overflow from this check, not mend it.
  assert.deepEqual(
    m.hidden,
    ["visible", "visible"],
    `${name}: html and body must not clip`,
  );
  assert.ok(
    m.doc <= m.vw,
    `${name}: the page is ${m.doc} px wide on a ${m.vw} px phone: ${m.wide.join(", ")}`,
  );
}

async function screen(name) {
  await fitsWidth(name);
  mkdirSync(artifacts, { recursive: true });
  await page.evaluate(() => scrollTo(0, 0));
  await page.screenshot({
    path: join(artifacts, `phone-${name}.png`),
    fullPage: true,
  });
}

test("the client on a phone", { skip: skipReason }, async (outer) => {
  let failed = "";
  const t = {
    test: (name, fn) =>
      outer.test(
        name,
        { skip: failed ? `after the failure of: ${failed}` : false },
        async () => {
          try {
            await fn();
          } catch (e) {
            failed = name;
            mkdirSync(artifacts, { recursive: true });
            await page
              .screenshot({
                path: join(artifacts, "phone-failure.png"),
                fullPage: true,
              })
              .catch(() => undefined);
            throw e;
          }
        },
      ),
  };

  await t.test("sign-in fits the phone", async () => {
    await go("#/");
    await page.getByRole("button", { name: "Войти" }).waitFor();
    await screen("01-login");
    await page.getByLabel("Имя").fill(user);
    await page.getByLabel("Пароль").fill(password);
    await page.getByRole("button", { name: "Войти" }).tap();
    await heading("Места").waitFor();
  });

  await t.test("the tree with every place open fits the phone", async () => {
    await page.getByRole("button", { name: "Развернуть всё" }).tap();
    await main().getByRole("link", { name: names.pouch }).waitFor();
    await screen("02-tree");
  });

  await t.test(
    "a box with a 113-character title and a place named by one 300-letter word fit",
    async () => {
      await go(`#/place/${ids.box}`);
      await heading(names.box).waitFor();
      await main().locator(".things li").first().waitFor();
      await screen("03-box");
      await go(`#/place/${ids.word}`);
      await heading(names.word).waitFor();
      await screen("04-word-place");
    },
  );

  await t.test(
    "a thing page, its move list holding those titles, fits",
    async () => {
      await go(`#/thing/${ids.longThing}`);
      await heading(names.word).waitFor();
      await page.getByText("Переложить в").waitFor();
      await screen("05-thing");
    },
  );

  await t.test("search, tags, due list, account and labels fit", async () => {
    await go(`#/search/${encodeURIComponent("крестовая " + run)}`);
    await main().locator(".things li").first().waitFor();
    await screen("06-search");
    await go("#/tags");
    await main().locator(".chip").first().waitFor();
    await screen("07-tags");
    await go("#/due");
    await main().getByRole("link", { name: names.word }).first().waitFor();
    await screen("08-due");
    await go("#/account");
    await heading(/./).waitFor();
    await screen("09-account");
    await go(`#/labels/${ids.box},${ids.word}`);
    await main().locator(".label").nth(1).waitFor();
    await screen("10-labels");
  });

  await t.test("no script errors on the way", () => {
    assert.deepEqual(problems, []);
  });
});
