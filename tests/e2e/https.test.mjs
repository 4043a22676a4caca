// The client at a non-loopback address, from a browser in a network namespace of its own: over
// https:// (the test CA trusted in the profile's NSS database) the page is a secure context and
// its service worker registers; over plain HTTP it is not, and the page says once, with links,
// where the camera, the offline copy and installing work.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { chromium } from 'playwright-core';
import { password, until, user } from './helpers.mjs';

const secureUrl = process.env.NOOKERY_E2E_HTTPS_URL ?? '';
const plainUrl = process.env.NOOKERY_E2E_PLAIN_URL ?? '';
const home = process.env.NOOKERY_E2E_HOME ?? '';
const skip =
  secureUrl && plainUrl && home && user && password
    ? false
    : 'NOOKERY_E2E_HTTPS_URL, NOOKERY_E2E_PLAIN_URL, NOOKERY_E2E_HOME (whose .pki/nssdb trusts the test CA) and the account are not set';

async function launch() {
  // Chromium reads the certificates it trusts beyond its own from $HOME/.pki/nssdb.
  return chromium.launch({
    executablePath: process.env.NOOKERY_E2E_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    env: { ...process.env, HOME: home },
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

async function signIn(page) {
  await page.getByLabel('Name').fill(user);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('heading', { name: 'Places' }).waitFor();
}

test('over https:// at a LAN address the page is a secure context and its service worker registers', { skip }, async () => {
  const browser = await launch();
  try {
    const page = await browser.newPage();
    const res = await page.goto(secureUrl);
    assert.equal(res.status(), 200);
    assert.deepEqual(
      await page.evaluate(() => [window.isSecureContext, 'serviceWorker' in navigator, !!navigator.mediaDevices]),
      [true, true, true],
    );
    await until(page, async () => !!(await navigator.serviceWorker.getRegistration())?.active, null, 'the service worker is active');
    await signIn(page);
    assert.equal(await page.getByRole('note').count(), 0, 'nothing to say at the secure address');
  } finally {
    await browser.close();
  }
});

test('over plain HTTP at the same address the page is not, and says once where to go', { skip }, async () => {
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await page.goto(plainUrl);
    assert.deepEqual(await page.evaluate(() => [window.isSecureContext, 'serviceWorker' in navigator]), [false, false]);
    await signIn(page);
    const note = page.getByRole('note');
    await note.waitFor();
    assert.match(await note.innerText(), /camera, the offline copy and installing/);
    assert.equal(await note.getByRole('link', { name: secureUrl }).getAttribute('href'), secureUrl);
    const trust = await note.getByRole('link', { name: 'how to trust it' }).getAttribute('href');
    assert.equal(new URL(trust, plainUrl).toString(), new URL('/trust', plainUrl).toString());
    await note.getByRole('button', { name: 'Got it' }).click();
    await note.waitFor({ state: 'detached' });
    await page.reload();
    await page.getByRole('heading', { name: 'Places' }).waitFor();
    assert.equal(await page.getByRole('note').count(), 0, 'said once');
  } finally {
    await browser.close();
  }
});
