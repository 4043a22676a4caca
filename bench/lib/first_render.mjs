// The place page on a slow phone network: Chromium (Debian's, through the browser tests'
// launcher) at 1.6 Mbit/s and 150 ms round trip, CDP Network.emulateNetworkConditions.
// For each run: a fresh browser context (cold cache) opens the page, then a second page of the
// same context opens it again (warm cache). Prints one line per run:
//   NK_RESULT cold_ms=… cold_bytes=… cold_body=… cold_files=… warm_ms=… (the same for warm)
// ms: the list of things rendered ('nookery:place-things-rendered', from navigation start);
// bytes: everything received (headers and bodies as sent); body: the bodies once decoded;
// files: the bytes of the client's own files (all but /api/).
// Usage: node bench/lib/first_render.mjs BASE-URL TOKEN PLACE-ID RUNS
import { PHONE, launch } from '../../tests/e2e/helpers.mjs';

const [base, token, placeId, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 1);
const bitsPerSecond = 1.6e6;
const network = {
  offline: false,
  latency: 150,
  downloadThroughput: bitsPerSecond / 8,
  uploadThroughput: bitsPerSecond / 8,
};

async function open(context) {
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', network);
  let bytes = 0;
  let body = 0;
  let files = 0; // of that, the client's own files: everything but the API's answers
  const api = new Set();
  cdp.on('Network.requestWillBeSent', (e) => {
    if (new URL(e.request.url).pathname.startsWith('/api/')) api.add(e.requestId);
  });
  cdp.on('Network.loadingFinished', (e) => {
    bytes += e.encodedDataLength;
    if (!api.has(e.requestId)) files += e.encodedDataLength;
  });
  cdp.on('Network.dataReceived', (e) => (body += e.dataLength));
  await page.goto(new URL(`#/place/${placeId}`, base).toString());
  await page.waitForFunction(() => performance.getEntriesByName('nookery:place-things-rendered').length > 0, null, {
    timeout: 120_000,
  });
  const ms = await page.evaluate(() => performance.getEntriesByName('nookery:place-things-rendered')[0].startTime);
  // Whatever the page still fetches after the list is there counts too.
  await page.waitForLoadState('networkidle', { timeout: 60_000 }).catch(() => {});
  await page.close();
  return { ms, bytes, body, files };
}

const browser = await launch();
try {
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext({ viewport: PHONE, hasTouch: true, isMobile: true });
    await context.addInitScript(
      (tk) => localStorage.setItem('nookery.token', JSON.stringify({ token: tk, expires: null })),
      token,
    );
    const cold = await open(context);
    const warm = await open(context);
    await context.close();
    console.log(
      `NK_RESULT cold_ms=${cold.ms.toFixed(1)} cold_bytes=${cold.bytes} cold_body=${cold.body} ` +
        `cold_files=${cold.files} warm_ms=${warm.ms.toFixed(1)} warm_bytes=${warm.bytes} warm_body=${warm.body} ` +
        `warm_files=${warm.files}`,
    );
  }
} finally {
  await browser.close();
}
