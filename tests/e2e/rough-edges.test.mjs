// The rough edges of the phone client (375×812, touch), in Russian and in English: words that fit
// their tabs and are never cut mid-word, a place page with its things close under the title,
// fingertip-sized links, printed labels that keep a long title's start, a CSV file saved in
// Windows-1251, the import report's counts, and a change of password that asks for the current
// one and signs out every other device.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
  PHONE,
  apiClient,
  apiUrl,
  artifacts,
  baseUrl,
  launch,
  signIn,
  skipReason,
  watchPolicy,
} from "./helpers.mjs";

const run = Date.now().toString(36);
const LONG = `Коробка с новогодними игрушками, гирляндами и мишурой с антресоли в коридоре, верхний ряд у окна ${run}`;
let token;
const { call } = apiClient(() => token);
const ids = {};
const made = [];
const madeTags = [];
let browser;
const problems = [];

const TEXTS = {
  ru: {
    actions: "Действия с местом",
    rename: "Переименовать",
    newTitle: "Новое название",
    readAs: "Файл не в UTF-8: прочитан как Windows-1251.",
    whatComes: "Показать места и вещи",
    start: "Импортировать",
    made: "Создано: 1 место, 1 вещь, 0 меток, 0 напоминаний.",
    newTag: "Новая метка",
    add: /Добавить вещь/,
    select: "Выбрать",
  },
  en: {
    actions: "Place actions",
    rename: "Rename",
    newTitle: "New title",
    readAs: "The file is not UTF-8: read as Windows-1251.",
    whatComes: "Show the places and things",
    start: "Import",
    made: "Made: 1 place, 1 thing, 0 tags, 0 reminders.",
    newTag: "New tag",
    add: /Add a thing/,
    select: "Select",
  },
};

async function addPlace(title, parentId) {
  const id = (await call("POST", "places", { title, parent_id: parentId })).id;
  made.push(id);
  return id;
}

before(async () => {
  if (skipReason) return;
  token = await signIn();
  ids.room = await addPlace(`Комната ${run}`, null);
  // Short titles make the narrowest links.
  for (const title of ["Ко", "Шкаф", "Ящик у окна"])
    await addPlace(`${title}`, ids.room);
  ids.long = await addPlace(LONG, ids.room);
  const knife = (
    await call("POST", "things", {
      place_id: ids.room,
      title: "Нож",
      description: "",
    })
  ).id;
  for (let i = 0; i < 4; i++)
    await call("POST", "things", {
      place_id: ids.room,
      title: `Вещь ${i}`,
      description: "",
    });
  const tag = await call("POST", "tags", {
    title: `кухня-${run}`,
    style: "#16a34a",
  });
  madeTags.push(tag.id);
  await call("POST", `tags/${tag.id}/thing/${knife}`);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  if (!token) return;
  for (const id of made.reverse())
    await fetch(apiUrl(`places/${id}`), {
      method: "DELETE",
      headers: { Authorization: `Bearer ${token}` },
    });
  for (const id of madeTags)
    await fetch(apiUrl(`tags/${id}`), {
      method: "DELETE",
      headers: { Authorization: `Bearer ${token}` },
    });
});

/** A phone signed in with `tok` as `name`, in `lang`. */
async function phone(lang, tok = token, name = process.env.NOOKERY_E2E_USER) {
  const context = await browser.newContext({
    viewport: PHONE,
    hasTouch: true,
    isMobile: true,
    locale: lang === "ru" ? "ru-RU" : "en-US",
    serviceWorkers: "block",
  });
  await context.addInitScript(
    ([tk, user, lg]) => {
      if (sessionStorage.getItem("edges.seeded")) return;
      sessionStorage.setItem("edges.seeded", "1");
      localStorage.setItem(
        "nookery.token",
        JSON.stringify({ token: tk, expires: null }),
      );
      localStorage.setItem("nookery.user", user);
      localStorage.setItem("nookery.lang", lg);
    },
    [tok, name, lang],
  );
  const page = await context.newPage();
  page.setDefaultTimeout(20_000);
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  await watchPolicy(page, problems);
  return page;
}

const go = (page, hash) => page.goto(new URL(hash, baseUrl).toString());

async function shot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  await page.evaluate(() => scrollTo(0, 0));
  await page.screenshot({
    path: join(artifacts, `edges-${name}.png`),
    fullPage: true,
  });
}

/** Words of the page's text drawn on more than one line: a word cut in two. */
function brokenWords(page) {
  return page.evaluate(() => {
    const out = [];
    const walker = document.createTreeWalker(
      document.body,
      NodeFilter.SHOW_TEXT,
    );
    for (let n; (n = walker.nextNode());) {
      for (const m of n.data.matchAll(/[\p{L}\p{N}]+/gu)) {
        const r = document.createRange();
        r.setStart(n, m.index);
        r.setEnd(n, m.index + m[0].length);
        const lines = new Set(
          [...r.getClientRects()]
            .filter((x) => x.width > 0)
            .map((x) => Math.round(x.top)),
        );
        if (lines.size > 1) out.push(m[0]);
      }
    }
    return out;
  });
}

/** Links and buttons of the main part narrower or lower than a fingertip (44 px). */
function smallTargets(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("main a[href], main button, main summary")]
      .map((el) => [el, el.getBoundingClientRect()])
      .filter(
        ([el, r]) =>
          r.width > 0 &&
          el.checkVisibility({ visibilityProperty: true }) &&
          (r.width < 43.5 || r.height < 43.5),
      )
      .map(
        ([el, r]) =>
          `${el.tagName.toLowerCase()} "${el.textContent.trim().slice(0, 20)}" ${Math.round(r.width)}×${Math.round(r.height)}`,
      ),
  );
}

for (const lang of ["ru", "en"]) {
  test(`rough edges on a phone (${lang})`, { skip: skipReason }, async (t) => {
    const L = TEXTS[lang];
    const page = await phone(lang);
    await go(page, `#/place/${ids.room}`);
    await page
      .getByRole("heading", { level: 1, name: `Комната ${run}` })
      .waitFor();
    await page.locator(".things li").first().waitFor();

    await t.test(
      "every tab of the menu holds its word on one line",
      async () => {
        const tabs = await page.evaluate(() =>
          [...document.querySelectorAll(".main-nav a, .main-nav button")].map(
            (a) => {
              const label = a.querySelector(".nav-label");
              const r = a.getBoundingClientRect();
              const l = label.getBoundingClientRect();
              return {
                word: label.textContent,
                left: r.left,
                right: r.right,
                labelLeft: l.left,
                labelRight: l.right,
                lines: label.getClientRects().length,
              };
            },
          ),
        );
        for (const [i, tab] of tabs.entries()) {
          assert.equal(tab.lines, 1, `«${tab.word}» is on one line`);
          assert.ok(
            tab.labelLeft >= tab.left - 0.5 &&
              tab.labelRight <= tab.right + 0.5,
            `«${tab.word}» (${Math.round(tab.labelRight - tab.labelLeft)} px) fits its tab of ${Math.round(tab.right - tab.left)} px`,
          );
          if (i > 0)
            assert.ok(
              tab.left >= tabs[i - 1].right - 0.5,
              `«${tab.word}» does not overlap «${tabs[i - 1].word}»`,
            );
        }
        assert.ok(
          tabs.at(-1).right <= PHONE.width + 0.5,
          "the last tab ends on the screen",
        );
      },
    );

    await t.test(
      "a place page: the things come right under the title, the place actions in one menu",
      async () => {
        const m = await page.evaluate(() => {
          const h1 = document.querySelector("h1").getBoundingClientRect();
          const things = document
            .getElementById("things-h")
            .getBoundingClientRect();
          // Controls between the title and the things: the menu and the links to the places inside.
          const between = [
            ...document.querySelectorAll(
              "main button, main summary, main input, main a.button",
            ),
          ].filter((el) => {
            const r = el.getBoundingClientRect();
            return (
              r.height > 0 &&
              el.checkVisibility() &&
              r.top > h1.bottom &&
              r.bottom < things.top
            );
          });
          return {
            thingsTop: things.top + scrollY,
            between: between.map((el) => el.textContent.trim()),
          };
        });
        assert.deepEqual(
          m.between,
          [L.actions],
          "one control stands between the title and the things",
        );
        // On the first screen, above the menu at its bottom (60 px) and the add button over the list.
        assert.ok(
          m.thingsTop <= PHONE.height - 60 - 120,
          `the things begin on the first screen: at ${Math.round(m.thingsTop)} px`,
        );
        await shot(page, `place-${lang}`);
        await page.getByText(L.actions, { exact: true }).tap();
        const menu = page.locator(".place-menu");
        assert.equal(
          await menu.locator("button, a").count(),
          5,
          "rename, move, the label, the label sheet and delete",
        );
        await shot(page, `place-menu-${lang}`);
        await menu.getByRole("button", { name: L.rename }).tap();
        await page.getByLabel(L.newTitle).waitFor();
        assert.equal(
          await menu.evaluate((d) => d.open),
          false,
          "choosing an action closes the menu",
        );
      },
    );

    await t.test(
      "no word of the app is cut in two, in the list tools or the selection bar",
      async () => {
        await go(page, `#/place/${ids.long}`);
        await go(page, `#/place/${ids.room}`);
        await page.locator(".things li").first().waitFor();
        assert.deepEqual(await brokenWords(page), []);
        await page.getByRole("button", { name: L.select, exact: true }).tap();
        await page.locator(".bulk-buttons").waitFor();
        await page
          .locator(".things li .select-box, .things li input[type=checkbox]")
          .first()
          .tap();
        assert.deepEqual(await brokenWords(page), []);
        await shot(page, `select-${lang}`);
      },
    );

    await t.test(
      "links on the room and tags pages are at least 44×44 px",
      async () => {
        await go(page, `#/`);
        await go(page, `#/place/${ids.room}`);
        await page.locator(".things li").first().waitFor();
        assert.deepEqual(await smallTargets(page), [], "room page");
        await go(page, "#/tags");
        await page
          .getByRole("link", { name: "Нож", exact: true })
          .first()
          .waitFor();
        assert.deepEqual(await smallTargets(page), [], "tags page");
        await shot(page, `tags-${lang}`);
      },
    );

    await t.test(
      'the "New tag" label starts its own line below the tag chips',
      async () => {
        await go(page, `#/place/${ids.room}`);
        await page.getByRole("button", { name: L.add }).tap();
        const label = page.locator("label", {
          hasText: new RegExp(`^${L.newTag}$`),
        });
        await label.waitFor();
        const m = await label.evaluate((el) => {
          const set = el.closest("fieldset") ?? el.parentElement;
          const chips = [...set.querySelectorAll("button")].filter(
            (b) =>
              b.getBoundingClientRect().bottom <=
                el.getBoundingClientRect().bottom + 200 &&
              b.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING,
          );
          return {
            top: el.getBoundingClientRect().top,
            chipsBottom: Math.max(
              0,
              ...chips.map((c) => c.getBoundingClientRect().bottom),
            ),
            lines: el.getClientRects().length,
          };
        });
        assert.equal(m.lines, 1, `«${L.newTag}» is on one line`);
        assert.ok(
          m.top >= m.chipsBottom - 0.5,
          `«${L.newTag}» (top ${m.top}) sits below the chips (bottom ${m.chipsBottom})`,
        );
        await page.keyboard.press("Escape");
      },
    );

    await t.test(
      "a printed label keeps the start of a long title: two lines, then an ellipsis",
      async () => {
        await go(page, `#/labels/${ids.long}`);
        await page.locator(".label").first().waitFor();
        await page.emulateMedia({ media: "print" });
        try {
          const m = await page.evaluate(() => {
            const label = document.querySelector(".print-label");
            const title = label.querySelector(".label-title");
            const l = label.getBoundingClientRect();
            const r = title.getBoundingClientRect();
            const s = getComputedStyle(title);
            return {
              label: [l.top, l.bottom],
              title: [r.top, r.bottom],
              lineHeight:
                parseFloat(s.lineHeight) || parseFloat(s.fontSize) * 1.2,
              clamp: s.webkitLineClamp,
              overflow: s.overflow,
              textStart: title.textContent.slice(0, 10),
            };
          });
          assert.ok(
            m.title[0] >= m.label[0] - 0.5,
            `the title starts inside the label (${m.title[0]} ≥ ${m.label[0]})`,
          );
          assert.ok(
            m.title[1] <= m.label[1] + 0.5,
            `the title ends inside the label (${m.title[1]} ≤ ${m.label[1]})`,
          );
          assert.ok(
            m.title[1] - m.title[0] <= 2 * m.lineHeight + 1,
            `two lines at most: ${m.title[1] - m.title[0]} px at ${m.lineHeight} px a line`,
          );
          assert.equal(
            m.clamp,
            "2",
            "cut after two lines, where the ellipsis goes",
          );
          assert.equal(m.textStart, LONG.slice(0, 10));
          mkdirSync(artifacts, { recursive: true });
          await page
            .locator(".print-label")
            .first()
            .screenshot({
              path: join(artifacts, `edges-label-print-${lang}.png`),
            });
        } finally {
          await page.emulateMedia({ media: "screen" });
        }
      },
    );

    await t.test(
      "a CSV saved in Windows-1251 previews in Cyrillic, says so, and reports its counts as the language says them",
      async () => {
        await go(page, "#/import");
        const place = `Кладовая ${lang} ${run}`;
        const csv = `path;title\r\n${place};Ёлочные игрушки\r\n`;
        await page
          .locator("#import-file")
          .setInputFiles({
            name: "win.csv",
            mimeType: "text/csv",
            buffer: win1251(csv),
          });
        await page
          .getByTestId("import-encoding")
          .filter({ hasText: L.readAs })
          .waitFor();
        await page.getByText(L.whatComes).tap();
        await page
          .locator(".import-list li", { hasText: "Ёлочные игрушки" })
          .waitFor();
        assert.equal(
          await page.locator("main").getByText("\uFFFD").count(),
          0,
          "no replacement characters",
        );
        await shot(page, `import-1251-${lang}`);
        await page.getByRole("button", { name: L.start, exact: true }).tap();
        const report = page.getByTestId("import-report");
        await report.waitFor();
        assert.ok(
          (await report.innerText()).includes(L.made),
          await report.innerText(),
        );
        const top = (await call("GET", "places")).places.find(
          (p) => p.title === place,
        );
        assert.ok(top, "the place came with its Cyrillic title");
        made.push(top.id);
      },
    );

    await page.context().close();
  });
}

test(
  "changing the password asks for the current one and signs out every other device",
  { skip: skipReason },
  async () => {
    const name = `pw-${run}`;
    await call("POST", "users", { username: name, password: "first-pw" });
    const mine = await signIn(name, "first-pw");
    const laptop = await signIn(name, "first-pw");
    const page = await phone("ru", mine, name);
    await go(page, "#/account");
    await page.getByLabel("Текущий пароль").waitFor();
    await page.getByLabel("Текущий пароль").fill("not-it");
    await page.getByLabel("Новый пароль", { exact: true }).fill("second-pw");
    await page.getByLabel("Новый пароль ещё раз").fill("second-pw");
    await page.getByRole("button", { name: "Сохранить" }).last().tap();
    await page
      .getByRole("alert")
      .filter({ hasText: "Текущий пароль неверный." })
      .waitFor();
    // Still signed in, with what was typed kept.
    assert.equal(
      await page.getByLabel("Новый пароль", { exact: true }).inputValue(),
      "second-pw",
    );
    const still = await fetch(apiUrl("auth/check"), {
      headers: { Authorization: `Bearer ${laptop}` },
    });
    assert.equal(
      still.status,
      200,
      "a wrong current password signs nobody out",
    );
    await page.getByLabel("Текущий пароль").fill("first-pw");
    await page.getByRole("button", { name: "Сохранить" }).last().tap();
    await page
      .getByRole("status")
      .filter({ hasText: "Пароль изменён." })
      .waitFor();
    await shot(page, "password-ru");
    const gone = await fetch(apiUrl("auth/check"), {
      headers: { Authorization: `Bearer ${laptop}` },
    });
    assert.equal(gone.status, 403, "the other device is signed out");
    // This phone goes on, with the new token it was given.
    await go(page, "#/");
    await page.getByRole("heading", { level: 1, name: "Места" }).waitFor();
    const kept = await page.evaluate(
      () => JSON.parse(localStorage.getItem("nookery.token")).token,
    );
    assert.notEqual(kept, mine);
    assert.equal(
      (
        await fetch(apiUrl("auth/check"), {
          headers: { Authorization: `Bearer ${kept}` },
        })
      ).status,
      200,
    );
    assert.equal(
      (
        await fetch(apiUrl("auth/login"), {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ username: name, password: "second-pw" }),
        })
      ).status,
      200,
    );
    await page.context().close();
  },
);

test(
  "no script errors or policy violations on the way",
  { skip: skipReason },
  () => {
    assert.deepEqual(problems, []);
  },
);

/** The text in Windows-1251, as a Russian spreadsheet saves it (А–я at 0xC0–0xFF, Ё 0xA8, ё 0xB8). */
function win1251(text) {
  return Buffer.from(
    [...text].map((ch) => {
      const c = ch.codePointAt(0);
      if (c < 0x80) return c;
      if (c >= 0x410 && c <= 0x44f) return c - 0x410 + 0xc0;
      if (c === 0x401) return 0xa8;
      if (c === 0x451) return 0xb8;
      throw new Error(`no Windows-1251 byte for ${ch}`);
    }),
  );
}
