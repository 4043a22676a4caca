// What the service worker keeps, and under which names. Shared by the worker and the page.

/** Every cache of this client starts so; others on the origin are not ours to delete. */
export const PREFIX = 'nookery-';
/** The page, scripts, styles and icons of one build: a new build gets a new cache. */
export const shellCache = (build: string) => `${PREFIX}shell-${build}`;
/**
 * The last answers seen by one sign-in (API reads, photographs), kept in a cache of its own whose
 * name carries a hash of its token and the token's expiry. Not tied to a build, so an upgrade
 * keeps the offline copy; only that token is answered from it, and it goes when the sign-in ends.
 */
export const DATA_PREFIX = `${PREFIX}data-`;
const COPY = `${DATA_PREFIX}v2-`;
/** Photographs kept for offline use at most; the oldest go first. */
export const MAX_FILES = 400;
/** The header a copy served from the cache carries: when it was fetched, in ms since the epoch. */
export const COPIED_AT = 'X-Nookery-Copied-At';

/** The offline copy of one sign-in: its cache, the token's hash, its expiry (s since the epoch). */
export interface Copy {
  name: string;
  hash: string;
  exp: number | null;
}

/** An "exp" in whole seconds (a fraction ends the copy at the second before), as the name holds it. */
export function copyName(hash: string, exp: number | null): string {
  return `${COPY}${hash}-${exp === null ? 'none' : Math.min(Math.max(Math.floor(exp), 0), 999_999_999_999_999)}`;
}

/** The copy a cache name stands for; null for any other cache. */
export function parseCopy(name: string): Copy | null {
  const m = /^nookery-data-v2-([0-9a-f]{64})-(\d{1,15}|none)$/.exec(name);
  if (!m) return null;
  return { name, hash: m[1], exp: m[2] === 'none' ? null : Number(m[2]) };
}

/** Whether the sign-in the copy belongs to has ended by its own expiry at `nowMs`. */
export const copyExpired = (c: Pick<Copy, 'exp'>, nowMs: number): boolean => c.exp !== null && c.exp * 1000 <= nowMs;

/** The token of an Authorization header ("Bearer <token>"); null without one. */
export function bearer(header: string | null): string | null {
  const m = /^Bearer +(\S+)$/.exec(header ?? '');
  return m ? m[1] : null;
}

/** The photographs to let go, of those kept in the order they were kept: the oldest past `max`. */
export function filesToEvict<T>(kept: readonly T[], max: number): T[] {
  return kept.slice(0, Math.max(0, kept.length - max));
}

/** The caches an activating worker of `build` deletes: ours, of other builds or kinds. */
export function staleCaches(names: readonly string[], build: string): string[] {
  return names.filter((n) => n.startsWith(PREFIX) && n !== shellCache(build) && parseCopy(n) === null);
}

export type Kind =
  /** Not touched by the worker: goes to the network as if there were none. */
  | 'pass'
  /** The page itself: the network first, the copy when offline. */
  | 'page'
  /** A file of the build (hashed name): the copy first. */
  | 'shell'
  /** An API read: the network first, the copy when offline. */
  | 'api'
  /** A photograph (never renamed, never changed): the copy first. */
  | 'file';

/**
 * How the worker handles a request. Only GET is ever kept; sign-in and token checks
 * (api/v1/auth/) never are, nor anything of another origin or outside the client's scope.
 */
export function classify(method: string, url: string, scope: string, navigate: boolean): Kind {
  if (method !== 'GET') return 'pass';
  let u: URL, s: URL;
  try {
    u = new URL(url);
    s = new URL(scope);
  } catch {
    return 'pass';
  }
  if (u.origin !== s.origin || !u.pathname.startsWith(s.pathname)) return 'pass';
  const rest = u.pathname.slice(s.pathname.length);
  // Only the client's own page is opened from the copy, never an API address typed in.
  if (navigate) return rest === '' || rest === 'index.html' ? 'page' : 'pass';
  if (rest.startsWith('api/')) {
    if (!rest.startsWith('api/v1/') || rest.startsWith('api/v1/auth/')) return 'pass';
    return u.search === '' ? 'api' : 'pass';
  }
  if (rest.startsWith('files/')) return 'file';
  if (rest.startsWith('assets/') || rest.startsWith('icons/') || rest === 'manifest.webmanifest') return 'shell';
  return 'pass';
}

/** Whether an answer is worth keeping: complete, successful, and not a redirect or opaque. */
export function keepable(res: { status: number; type: string }): boolean {
  return res.status === 200 && res.type === 'basic';
}

/**
 * The oldest copy time among what the page was shown while offline: what it shows is at
 * least that old. Null while everything came from the network.
 */
export function copyTime(previous: number | null, stamp: string | null): number | null {
  if (stamp === null) return previous;
  const at = Number(stamp);
  if (!Number.isFinite(at) || at <= 0) return previous;
  return previous === null ? at : Math.min(previous, at);
}
