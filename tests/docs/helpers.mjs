// Shared pieces of the /docs/ and /metrics browser tests: the service under test and
// Debian's Chromium (never a downloaded browser).
import { chromium } from 'playwright-core';

export const baseUrl = (process.env.NOOKERY_DOCS_URL ?? '').replace(/\/+$/, '');
export const token = process.env.NOOKERY_DOCS_TOKEN ?? '';
export const metricsUser = process.env.NOOKERY_METRICS_USER ?? '';
export const metricsPassword = process.env.NOOKERY_METRICS_PASSWORD ?? '';

if (!baseUrl) {
  throw new Error('NOOKERY_DOCS_URL is not set: these tests run against a started service (tests/api/test_docs.py starts one)');
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.NOOKERY_E2E_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// Polls fn until it returns a truthy value; the error names what never happened.
export async function until(what, fn, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`gave up waiting: ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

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
