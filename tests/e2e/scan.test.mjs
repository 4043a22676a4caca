// Scanning a label on a phone: the camera (Chromium's fake device playing a picture of a label
// this client printed), a picture chosen from the gallery, foreign codes, and no camera at all.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { PHONE, artifacts, baseUrl, launch, password, skipReason, user, watchPolicy, apiClient, apiUrl, signIn } from './helpers.mjs';

// The client's own QR generator, to write codes the client did not print itself.
const qrcode = createRequire(new URL('../../web/app/package.json', import.meta.url))('qrcode-generator');

const run = Date.now().toString(36);
const dir = join(tmpdir(), `nookery-scan-${run}`);
const api = apiUrl;
let token;
const { call } = apiClient(() => token);

const ids = {};
const browsers = [];
const problems = [];
const box = `Scan box ${run}`;
const drill = `Drill ${run}`;
const FOREIGN = 'https://shop.example/coupon?id=42';

/** A phone page, signed in, that records every camera stream it is given. */
async function phonePage(browser) {
  const context = await browser.newContext({
    viewport: PHONE,
    hasTouch: true,
    isMobile: true,
    locale: 'en-GB',
  });
  await context.addInitScript(
    ([tk, name]) => {
      localStorage.setItem('nookery.token', JSON.stringify({ token: tk, expires: null }));
      localStorage.setItem('nookery.user', name);
      window.__streams = [];
      const media = navigator.mediaDevices;
      if (media?.getUserMedia) {
        const real = media.getUserMedia.bind(media);
        media.getUserMedia = async (c) => {
          const s = await real(c);
          window.__streams.push(s);
          return s;
        };
      }
    },
    [token, user],
  );
  const page = await context.newPage();
  page.setDefaultTimeout(20_000);
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await watchPolicy(page, problems);
  return page;
}

const go = (page, hash) => page.goto(new URL(hash, baseUrl).toString());
const liveTracks = (page) =>
  page.evaluate(() => window.__streams.flatMap((s) => s.getTracks()).filter((t) => t.readyState !== 'ended').length);
const streams = (page) => page.evaluate(() => window.__streams.length);

/** A QR code of `text` as a PNG, drawn by the browser from the generator's SVG. */
async function qrPng(page, text, file) {
  const qr = qrcode(0, 'M');
  qr.addData(text, 'Byte');
  qr.make();
  await page.setContent(`<body style="margin:0;background:#fff">${qr.createSvgTag({ cellSize: 8, margin: 4, scalable: false })}</body>`);
  await page.locator('svg').screenshot({ path: file });
  return file;
}

/** A 640×480 still video (YUV4MPEG2, 4:2:0) of a picture, for Chromium's fake camera. */
function y4m(png, file) {
  const script = `
import sys
from PIL import Image
src, out = sys.argv[1], sys.argv[2]
frame = Image.new('RGB', (640, 480), (235, 230, 220))
pic = Image.open(src).convert('RGB')
pic.thumbnail((400, 400))
frame.paste(pic, ((640 - pic.width) // 2, (480 - pic.height) // 2))
y, u, v = frame.convert('YCbCr').split()
u, v = u.resize((320, 240)), v.resize((320, 240))
with open(out, 'wb') as f:
    f.write(b'YUV4MPEG2 W640 H480 F10:1 Ip A1:1 C420jpeg\\n')
    for _ in range(3):
        f.write(b'FRAME\\n' + y.tobytes() + u.tobytes() + v.tobytes())
`;
  execFileSync('/usr/bin/python3', ['-c', script, png, file]);
  return file;
}

function cameraBrowser(video) {
  return chromium.launch({
    executablePath: process.env.NOOKERY_E2E_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--disable-gpu',
      '--no-first-run',
      '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream',
      `--use-file-for-fake-video-capture=${video}`,
    ],
  });
}

const files = {};
let plain;

before(async () => {
  if (skipReason) return;
  mkdirSync(dir, { recursive: true });
  token = await signIn();
  ids.box = (await call('POST', 'places', { title: box, parent_id: null })).id;
  ids.drill = (
    await call('POST', 'things', {
      place_id: ids.box,
      title: drill,
      description: '',
    })
  ).id;

  plain = await launch();
  browsers.push(plain);
  const page = await phonePage(plain);
  // The label exactly as the client prints it.
  await go(page, `#/labels/${ids.box}`);
  files.label = join(artifacts, 'scan-label.png');
  mkdirSync(artifacts, { recursive: true });
  // Drawn at the size a phone's camera sees it; the preview on a phone screen is smaller than print.
  const printed = page.locator('svg.qr').first();
  await printed.evaluate((svg) => {
    svg.style.width = svg.style.height = '300px';
    document.querySelector('.main-nav').style.display = 'none'; // the menu floats over the page's foot
  });
  await printed.screenshot({ path: files.label });
  // A thing's address printed under another host, port and path prefix.
  files.elsewhere = await qrPng(page, `http://old-name.example:9000/nook/#/thing/${ids.drill}`, join(dir, 'elsewhere.png'));
  files.foreign = await qrPng(page, FOREIGN, join(dir, 'foreign.png'));
  await page.setContent('<body style="margin:0;width:300px;height:200px;background:linear-gradient(#abc,#fed)"></body>');
  files.blank = join(dir, 'blank.png');
  await page.screenshot({
    path: files.blank,
    clip: { x: 0, y: 0, width: 300, height: 200 },
  });
  files.notPicture = join(dir, 'notes.png');
  writeFileSync(files.notPicture, 'not a picture at all');
  await page.context().close();
});

after(async () => {
  for (const b of browsers) await b.close();
  if (token && ids.box)
    await fetch(api(`places/${ids.box}`), {
      method: 'DELETE',
      headers: { Authorization: `Bearer ${token}` },
    });
});

// The hash the scanner set; a same-document change, which waitForURL would wait on as a load.
const opened = (page, hash) => page.waitForFunction((h) => location.hash === h, hash);

async function openScanner(page) {
  await page.getByRole('button', { name: 'Scan' }).tap();
  const dialog = page.getByRole('dialog', { name: 'Scan a label' });
  await dialog.waitFor();
  return dialog;
}

test('scanning labels', { skip: skipReason }, async (t) => {
  await t.test('the camera reads a printed label and opens its place, then lets the camera go', async () => {
    const browser = await cameraBrowser(y4m(files.label, join(dir, 'label.y4m')));
    browsers.push(browser);
    const page = await phonePage(browser);
    await go(page, '#/');
    await page.getByRole('heading', { level: 1, name: 'Places' }).waitFor();
    await openScanner(page);
    await opened(page, `#/place/${ids.box}`);
    await page.getByRole('heading', { level: 1, name: box }).waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0, 'the scanner closed');
    assert.equal(await streams(page), 1);
    assert.equal(await liveTracks(page), 0, 'the camera is stopped once the label is read');
  });

  await t.test('the camera says plainly that a foreign code is no label, and stops when closed', async () => {
    const browser = await cameraBrowser(y4m(files.foreign, join(dir, 'foreign.y4m')));
    browsers.push(browser);
    const page = await phonePage(browser);
    await go(page, `#/place/${ids.box}`);
    await page.getByRole('heading', { level: 1, name: box }).waitFor();
    const dialog = await openScanner(page);
    await dialog
      .getByRole('alert')
      .filter({ hasText: `This code is not a Nookery label: “${FOREIGN}”.` })
      .waitFor();
    assert.ok((await liveTracks(page)) > 0, 'the camera runs while the scanner is open');
    assert.match(page.url(), new RegExp(`#/place/${ids.box}$`), 'a foreign code opens nothing');
    await dialog.getByRole('button', { name: 'Close' }).tap();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await liveTracks(page), 0, 'closing the scanner stops the camera');
    mkdirSync(artifacts, { recursive: true });
  });

  await t.test('without a camera the scanner says so and reads pictures from the gallery', async () => {
    const page = await phonePage(plain);
    await go(page, '#/');
    await page.getByRole('heading', { level: 1, name: 'Places' }).waitFor();
    let dialog = await openScanner(page);
    await dialog
      .getByRole('status')
      .filter({
        hasText: /^(No camera was found|The camera is not allowed for this site)\b.*choose a picture of the label/i,
      })
      .waitFor();
    await page.screenshot({
      path: join(artifacts, 'scan-no-camera-phone.png'),
    });
    const picture = () => dialog.locator('input[type=file]');
    const said = (text) => dialog.getByRole('alert').filter({ hasText: text }).waitFor();
    for (const [file, text] of [
      [files.foreign, `This code is not a Nookery label: “${FOREIGN}”.`],
      [files.blank, 'No QR code was found in this picture.'],
      [files.notPicture, 'This file could not be read as a picture.'],
    ]) {
      await picture().setInputFiles(file);
      await said(text);
    }
    assert.match(page.url(), /#\/$/, 'nothing was opened');
    // A label printed under another address still opens here, on this site.
    await picture().setInputFiles(files.elsewhere);
    await opened(page, `#/thing/${ids.drill}`);
    assert.equal(new URL(page.url()).origin, new URL(baseUrl).origin);
    await page.getByRole('heading', { level: 1, name: drill }).waitFor();
    dialog = await openScanner(page);
    await picture().setInputFiles(files.label);
    await opened(page, `#/place/${ids.box}`);
    await page.getByRole('heading', { level: 1, name: box }).waitFor();
    assert.equal(await streams(page), 0, 'no camera was ever handed over');
  });

  assert.deepEqual(problems, []);
});
