// Shared pieces of the browser tests: Debian's Chromium, screenshots, test pictures.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const baseUrl = process.env.NOOKERY_E2E_URL ?? '';
export const user = process.env.NOOKERY_E2E_USER ?? '';
export const password = process.env.NOOKERY_E2E_PASSWORD ?? '';
export const skipReason = baseUrl
  ? user && password
    ? false
    : 'NOOKERY_E2E_USER and NOOKERY_E2E_PASSWORD must name an account of the service at NOOKERY_E2E_URL'
  : 'NOOKERY_E2E_URL is not set: start the service and point NOOKERY_E2E_URL (with NOOKERY_E2E_USER, NOOKERY_E2E_PASSWORD) at it';

const here = dirname(fileURLToPath(import.meta.url));
export const artifacts = join(here, '..', 'artifacts');

/** The address of an API path on the service under test. */
export const apiUrl = (path) => new URL(`api/v1/${path}`, baseUrl.replace(/#.*$/, '')).toString();

/** Signs in as the test account (or the one named); answers its token. */
export async function signIn(name = user, pass = password) {
  const res = await fetch(apiUrl('auth/login'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: name, password: pass }),
  });
  assert.equal(res.status, 200, `sign-in as ${name}`);
  return (await res.json()).token;
}

/**
 * API calls with the token `token()` gives at the time of each call, times in `zone`: `send`
 * answers the status and the parsed body, `call` insists on 200 and answers the body.
 */
export function apiClient(token, zone = 'UTC') {
  const send = async (method, path, body) => {
    const res = await fetch(apiUrl(path), {
      method,
      // A form (an upload) goes as the browser encodes it, anything else as JSON.
      headers: {
        Authorization: `Bearer ${token()}`,
        ...(body instanceof FormData ? {} : { 'Content-Type': 'application/json' }),
        Timezone: zone,
      },
      body: body === undefined || body instanceof FormData ? body : JSON.stringify(body),
    });
    const text = await res.text();
    return { status: res.status, body: text ? JSON.parse(text) : null, text };
  };
  const call = async (method, path, body) => {
    const r = await send(method, path, body);
    assert.equal(r.status, 200, `${method} ${path}: ${r.status} ${r.text}`);
    return r.body;
  };
  return { send, call };
}

export const PHONE = { width: 375, height: 812 };
export const DESKTOP = { width: 1280, height: 800 };
export const REQUEST_LIMIT = 4 * 1024 * 1024;

export async function launch() {
  // Never a downloaded browser: the one Debian ships.
  return chromium.launch({
    executablePath: process.env.NOOKERY_E2E_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/** Screenshots of the page as it stands, at phone and at desktop size. */
export async function shoot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  const files = [];
  for (const [kind, size] of [
    ['phone', PHONE],
    ['desktop', DESKTOP],
  ]) {
    await page.setViewportSize(size);
    await page.evaluate(() => scrollTo(0, 0));
    const file = join(artifacts, `${name}-${kind}.png`);
    await page.screenshot({ path: file, fullPage: true });
    files.push(file);
  }
  await page.setViewportSize(PHONE);
  return files;
}

/**
 * A camera-like JPEG: a landscape picture of `width`×`height` noisy pixels stored with
 * EXIF orientation 6 (turn 90° clockwise to view), so it should end up portrait.
 */
export function makeCameraJpeg(path, width = 4000, height = 3000) {
  const script = `
import sys, random
from PIL import Image
w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
random.seed(7)
img = Image.frombytes('RGB', (w, h), random.randbytes(w * h * 3))
# A dark band along the stored top edge tells orientation apart from any rotation.
img.paste((0, 0, 0), (0, 0, w, h // 10))
exif = Image.Exif()
exif[0x0112] = 6
img.save(out, 'JPEG', quality=92, exif=exif.tobytes())
`;
  execFileSync('/usr/bin/python3', ['-c', script, String(width), String(height), path]);
}

/** Dimensions of a JPEG from its frame header, and whether it carries EXIF. */
export function jpegInfo(buf) {
  if (buf[0] !== 0xff || buf[1] !== 0xd8) throw new Error('not a JPEG');
  let exif = false;
  for (let i = 2; i < buf.length;) {
    if (buf[i] !== 0xff) throw new Error(`bad marker at ${i}`);
    const marker = buf[i + 1];
    const len = buf.readUInt16BE(i + 2);
    if (marker === 0xe1 && buf.subarray(i + 4, i + 8).toString('latin1') === 'Exif') exif = true;
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { height: buf.readUInt16BE(i + 5), width: buf.readUInt16BE(i + 7), exif };
    }
    i += 2 + len;
  }
  throw new Error('no frame header');
}

/** The parts of a multipart/form-data body. */
export function multipartParts(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/.exec(contentType);
  if (!m) throw new Error(`no boundary in ${contentType}`);
  const boundary = Buffer.from(`--${m[1] ?? m[2]}`);
  const parts = [];
  let pos = body.indexOf(boundary);
  while (pos >= 0) {
    const start = pos + boundary.length;
    if (body.subarray(start, start + 2).toString() === '--') break;
    const next = body.indexOf(boundary, start);
    if (next < 0) break;
    const part = body.subarray(start + 2, next - 2);
    const split = part.indexOf('\r\n\r\n');
    const head = part.subarray(0, split).toString();
    parts.push({
      name: /name="([^"]*)"/.exec(head)?.[1],
      filename: /filename="([^"]*)"/.exec(head)?.[1],
      body: part.subarray(split + 4),
    });
    pos = next;
  }
  return parts;
}

/**
 * Opens or closes the service's own database to new connections, ending the open ones when
 * closing: the service then meets a database it cannot reach. Null when the test run names
 * no database (NOOKERY_E2E_PG_*).
 */
export const serviceDatabase = process.env.NOOKERY_E2E_PG_DB
  ? {
      name: process.env.NOOKERY_E2E_PG_DB,
      set(open) {
        const db = this.name.replace(/"/g, '""');
        const statements = [`ALTER DATABASE "${db}" ALLOW_CONNECTIONS ${open ? 'true' : 'false'}`];
        if (!open)
          statements.push(
            `SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '${this.name.replace(/'/g, "''")}'`,
          );
        const e = process.env;
        execFileSync(
          'psql',
          [
            '-X',
            '-q',
            '-v',
            'ON_ERROR_STOP=1',
            '-h',
            e.NOOKERY_E2E_PG_HOST,
            '-p',
            e.NOOKERY_E2E_PG_PORT,
            '-U',
            e.NOOKERY_E2E_PG_USER,
            '-d',
            e.NOOKERY_E2E_PG_ADMIN_DB,
            ...statements.flatMap((st) => ['-c', st]),
          ],
          { env: { ...e, PGPASSWORD: e.NOOKERY_E2E_PG_PASSWORD ?? '' }, stdio: ['ignore', 'ignore', 'pipe'] },
        );
      },
    }
  : null;

/**
 * Records every Content-Security-Policy violation of the page's documents into `into`, so a
 * test can show the page works under its policy rather than beside it.
 */
export async function watchPolicy(page, into) {
  await page.exposeBinding('__reportPolicyViolation', (_source, v) => into.push(`policy: ${v}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__reportPolicyViolation(`${e.violatedDirective} blocked ${e.blockedURI || 'inline'} in ${e.sourceFile || e.documentURI}`),
    );
  });
}

/** The text of a QR code drawn as SVG in the page (jsQR must be loaded into the page). */
export function decodeQr(svgLocator) {
  return svgLocator.evaluate(async (svg) => {
    const img = new Image();
    img.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(new XMLSerializer().serializeToString(svg));
    await img.decode();
    const c = document.createElement('canvas');
    c.width = c.height = 400;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0, 400, 400);
    return globalThis.jsQR(ctx.getImageData(0, 0, 400, 400).data, 400, 400)?.data ?? null;
  });
}

/**
 * Waits, at most `ms`, until the async function `fn` run in the page with `arg` answers a true
 * value; fails with `what` if it never does. (waitForFunction takes a promise for a true value.)
 */
export async function until(page, fn, arg, what, ms = 10_000) {
  const ok = await page.evaluate(`(async (arg) => {
    const f = ${fn};
    const end = Date.now() + ${ms};
    for (;;) {
      if (await f(arg)) return true;
      if (Date.now() > end) return false;
      await new Promise((r) => setTimeout(r, 50));
    }
  })(${JSON.stringify(arg)})`);
  assert.ok(ok, `${what} (waited ${ms} ms)`);
}
