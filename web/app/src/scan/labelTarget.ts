import type { Route } from '../router';

/** What a scanned code means to this client. */
export type ScanResult = { kind: 'label'; route: Extract<Route, { name: 'place' | 'thing' }> } | { kind: 'foreign'; text: string };

const FRAGMENT = /^#\/(place|thing)\/([1-9]\d{0,15})\/?$/;
// A foreign code is shown as text, never followed; this much of it is enough to recognise it.
const SHOWN = 120;

/**
 * Reads a scanned code. Our labels hold an http(s) address ending in "#/place/N" (or
 * "#/thing/N"). The host and path before the fragment are not compared: labels outlive host
 * names, ports and proxy prefixes, and the code is never followed, only its place or thing is
 * opened here, so a label printed under another address (an old host name, another port, a
 * proxy's prefix) still finds its box.
 */
export function readScan(text: string): ScanResult {
  const trimmed = text.trim();
  const foreign = { kind: 'foreign' as const, text: trimmed.length > SHOWN ? `${trimmed.slice(0, SHOWN)}…` : trimmed };
  let u: URL;
  try {
    u = new URL(trimmed);
  } catch {
    return foreign;
  }
  if (u.protocol !== 'https:' && u.protocol !== 'http:') return foreign;
  const m = FRAGMENT.exec(u.hash);
  if (!m) return foreign;
  const id = Number(m[2]);
  if (!Number.isSafeInteger(id)) return foreign;
  return { kind: 'label', route: { name: m[1] as 'place' | 'thing', id } };
}
