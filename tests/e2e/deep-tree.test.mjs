// The web client over a place tree as deep as it is long. The service must already hold the chain
// "level 1" ⊃ "level 2" ⊃ … ⊃ "level N" with ids 1..N, N given in NOOKERY_E2E_DEEP_TREE (the API
// tests write it straight into the table). Prints how long the tree page takes; speed is judged
// elsewhere.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  PHONE,
  baseUrl,
  launch,
  password,
  skipReason,
  user,
} from "./helpers.mjs";

const depth = Number(process.env.NOOKERY_E2E_DEEP_TREE ?? 0);
const skip =
  skipReason ||
  (depth > 0
    ? false
    : "NOOKERY_E2E_DEEP_TREE names no depth: the service holds no deep tree");
const api = (path) =>
  new URL(`api/v1/${path}`, baseUrl.replace(/#.*$/, "")).toString();
let browser;
let context;
let page;
const problems = [];

before(async () => {
  if (skip) return;
  const login = await fetch(api("auth/login"), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ username: user, password }),
  });
  assert.equal(login.status, 200, "sign-in for the deep tree run");
  const { token } = await login.json();
  browser = await launch();
  context = await browser.newContext({ viewport: PHONE, locale: "en-GB" });
  await context.addInitScript(
    (tk) => sessionStorage.setItem("nookery.token", JSON.stringify({ token: tk, expires: null })),
    token,
  );
  page = await context.newPage();
  page.setDefaultTimeout(120_000);
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("crash", () => problems.push("the page crashed"));
  page.on(
    "console",
    (m) => m.type() === "error" && problems.push(`console: ${m.text()}`),
  );
});

after(async () => {
  await browser?.close();
});

const main = () => page.locator("main");
const rows = () => main().locator(".tree-rows > li");
const since = (t0) => `${((performance.now() - t0) / 1000).toFixed(1)} s`;

test(`a tree ${depth} levels deep`, { skip }, async (t) => {
  await t.test("the tree page shows the top place, collapsed", async () => {
    const t0 = performance.now();
    await page.goto(baseUrl);
    await main().getByRole("link", { name: "level 1", exact: true }).waitFor();
    console.log(
      `tree page with ${depth} levels: top place shown after ${since(t0)}`,
    );
    assert.equal(await rows().count(), 1);
  });

  await t.test("opening one place shows the next level only", async () => {
    await page
      .getByRole("button", { name: "Expand level 1", exact: true })
      .click();
    await main().getByRole("link", { name: "level 2", exact: true }).waitFor();
    assert.equal(await rows().count(), 2);
    assert.equal(await rows().nth(1).getAttribute("aria-level"), "2");
  });

  await t.test(
    "expand all lists every level as one flat list, a thousand rows at a time",
    async () => {
      const t0 = performance.now();
      await page.getByRole("button", { name: "Expand all" }).click();
      await rows().nth(999).waitFor({ state: "attached" });
      console.log(
        `tree page with ${depth} levels: all open, first 1000 rows shown after ${since(t0)}`,
      );
      assert.equal(await rows().count(), Math.min(depth, 1000));
      const more = page.getByRole("button", {
        name: /^Show \d+ more places?$/,
      });
      let clicks = 0;
      while ((await more.count()) > 0) {
        await more.click();
        clicks++;
        await rows()
          .nth(Math.min(depth, 1000 * (clicks + 1)) - 1)
          .waitFor({ state: "attached" });
      }
      assert.equal(clicks, Math.ceil(depth / 1000) - 1);
      console.log(
        `tree page with ${depth} levels: every row shown after ${since(t0)}`,
      );
      assert.equal(await rows().count(), depth);
      assert.equal(
        await rows().last().getAttribute("aria-level"),
        String(depth),
      );
      const bottom = main().getByRole("link", {
        name: `level ${depth}`,
        exact: true,
      });
      await bottom.scrollIntoViewIfNeeded();
      assert.ok(await bottom.isVisible(), "the deepest place can be reached");
      const indent = await rows()
        .last()
        .evaluate((li) => parseFloat(getComputedStyle(li).paddingLeft));
      assert.ok(
        indent < PHONE.width / 2,
        `the deepest row keeps room for its title (indent ${indent}px)`,
      );
      await page.getByRole("button", { name: "Collapse all" }).click();
      await rows().nth(1).waitFor({ state: "detached" });
    },
  );

  await t.test(
    "the deepest place page shows a short trail and a flat move picker",
    async () => {
      await page.goto(new URL(`#/place/${depth}`, baseUrl).toString());
      await page
        .getByRole("heading", { level: 1, name: `level ${depth}` })
        .waitFor();
      const crumbs = page.getByRole("navigation", { name: "Where you are" });
      const text = await crumbs.innerText();
      assert.match(
        text,
        new RegExp(
          `level 1[\\s\\S]*level 2[\\s\\S]*…[\\s\\S]*level ${depth - 1}[\\s\\S]*level ${depth}`,
        ),
      );
      assert.equal(await crumbs.getByRole("link").count(), 1 + 2 + 3);
      await page.getByText("Place actions", { exact: true }).click();
      await page.getByRole("button", { name: "Move", exact: true }).click();
      const picker = page.getByRole("group", { name: "Put this place into" });
      const entries = picker.locator("label.pick");
      await entries.first().waitFor();
      // "(top level)" and the first places; the rest are counted and found by typing.
      const listed = (await entries.count()) - 1;
      const more = Number(
        (await picker.getByText(/^\d+ more places?: type to narrow the list\.$/).innerText()).match(/^\d+/)[0],
      );
      // Every place but the place itself.
      assert.equal(listed + more, depth - 1);
      await picker
        .getByRole("searchbox", { name: "Type part of a name or path" })
        .fill(`level ${depth - 1}`);
      const deep = picker.locator("label.pick", {
        has: page.locator(".pick-title", { hasText: new RegExp(`^level ${depth - 1}$`) }),
      });
      await deep.waitFor();
      const path = await deep.locator(".pick-path").innerText();
      assert.ok(
        path.endsWith(`… / level ${depth - 5} / level ${depth - 4} / level ${depth - 3} / level ${depth - 2}`) &&
          path.startsWith("level 1 / level 2 / "),
        path,
      );
      assert.ok(
        path.length < 80,
        `a deep entry stays short: ${path.length} characters`,
      );
    },
  );

  await t.test("no script errors on the way", () => {
    assert.deepEqual(problems, []);
  });
});
