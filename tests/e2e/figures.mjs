// Prints the phone figures of the web client against a running service (not part of make test):
//   NOOKERY_E2E_URL=http://127.0.0.1:PORT/ NOOKERY_E2E_USER=name NOOKERY_E2E_PASSWORD=secret node tests/e2e/figures.mjs
// the width of a thing page whose box has a 113-character title, and of pages named by a
// 300-letter word, at 375 × 812; the first render of a place holding 1,000 things with the CPU
// four times slower (median of five). It makes its own places and deletes them afterwards.
import { PHONE, baseUrl, launch, password, user } from './helpers.mjs';

const api = (p) => new URL(`api/v1/${p}`, baseUrl).toString();
const login = await fetch(api('auth/login'), {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ username: user, password }),
});
const { token } = await login.json();
async function call(method, path, body) {
  const r = await fetch(api(path), {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', Timezone: 'UTC' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  if (r.status !== 200) throw new Error(`${method} ${path}: ${r.status} ${text}`);
  return JSON.parse(text);
}
// Signed in as the client of either kind keeps it: this tab's storage, or the shared one.
const signIn = (context) =>
  context.addInitScript((tk) => {
    sessionStorage.setItem('nookery.token', tk);
    localStorage.setItem('nookery.token', JSON.stringify({ token: tk, expires: null }));
  }, token);

const run = Date.now().toString(36);
const made = [];
const place = async (title, parent) => {
  const id = (await call('POST', 'places', { title, parent_id: parent })).id;
  made.push(id);
  return id;
};
const browser = await launch();
try {
  const room = await place(`Room ${run}`, null);
  const long = `Коробка с зимними вещами и ёлочными игрушками, подписанная маркером на крышке, верхняя полка, у окна ${run}`
    .padEnd(113, 'x')
    .slice(0, 113);
  const box = await place(long, room);
  const thing = (await call('POST', 'things', { place_id: box, title: `Drill ${run}`, description: '' })).id;

  const context = await browser.newContext({ viewport: PHONE, hasTouch: true, isMobile: true });
  await signIn(context);
  const page = await context.newPage();
  const width = async (hash) => {
    await page.goto(new URL(hash, baseUrl).toString());
    await page.reload(); // the tree as it stands now
    await page.locator('h1').first().waitFor();
    await page.waitForTimeout(700);
    return page.evaluate(() => document.documentElement.scrollWidth);
  };
  console.log(`thing page width, box title of 113 characters: ${await width(`#/thing/${thing}`)} px`);
  const word = await place('Ё'.repeat(300), room);
  console.log(`thing page width, with a place named by a 300-letter word: ${await width(`#/thing/${thing}`)} px`);
  console.log(`page width of that place: ${await width(`#/place/${word}`)} px`);
  await context.close();

  const big = await place(`Big ${run}`, null);
  let next = 0;
  await Promise.all(
    Array.from({ length: 8 }, async () => {
      while (next < 1000) {
        const i = next++;
        await call('POST', 'things', { place_id: big, title: `Thing ${String(i).padStart(4, '0')}`, description: 'timing run' });
      }
    }),
  );
  const runs = [];
  for (let k = 0; k < 5; k++) {
    const c = await browser.newContext({ viewport: PHONE });
    await signIn(c);
    const p = await c.newPage();
    await (await c.newCDPSession(p)).send('Emulation.setCPUThrottlingRate', { rate: 4 });
    await p.goto(new URL(`#/place/${big}`, baseUrl).toString());
    await p.waitForFunction(() => performance.getEntriesByName('nookery:place-things-rendered').length > 0, null, { timeout: 60_000 });
    runs.push(
      await p.evaluate(() => {
        const mark = performance.getEntriesByName('nookery:place-things-rendered')[0].startTime;
        // The client's own part: from the listing's arrival to the list on screen.
        const listing = performance.getEntriesByType('resource').find((e) => /\/things\/place\/\d+$/.test(e.name));
        return {
          ms: Math.round(mark),
          client: Math.round(mark - (listing?.responseEnd ?? 0)),
          elements: document.getElementsByTagName('*').length,
        };
      }),
    );
    await c.close();
  }
  const median = (key) => runs.map((r) => r[key]).sort((a, b) => a - b)[2];
  console.log(
    `1,000-thing place, CPU 4× slower: list on screen ${median('ms')} ms after navigation start ` +
      `(runs ${runs.map((r) => r.ms).join(', ')}), of which ${median('client')} ms after the listing arrived ` +
      `(runs ${runs.map((r) => r.client).join(', ')}); ${runs[0].elements} elements`,
  );
} finally {
  await browser.close();
  for (const id of made.reverse()) await fetch(api(`places/${id}`), { method: 'DELETE', headers: { Authorization: `Bearer ${token}` } });
}
