// The page's side of the service worker: registering it, the offer to reload into a new
// build, the mark of an offline copy, and telling the worker whose sign-in the copy is.
import { useEffect, useState } from 'preact/hooks';
import { DATA_PREFIX, copyTime, parseCopy } from './policy';

export interface OfflineState {
  /** When the oldest copy shown since the network went away was made; null when online. */
  copiedAt: number | null;
  /** A new build is installed and waits for the user to reload. */
  update: boolean;
}

let state: OfflineState = { copiedAt: null, update: false };
const listeners = new Set<() => void>();
let waiting: ServiceWorker | null = null;
let reloadAsked = false;
const takeovers = new Set<() => void>();

/**
 * Called when a first worker takes over this page: the reads made before it are not in the
 * copy yet, and are worth making again. Returns the unsubscription.
 */
export function onFirstWorker(fn: () => void): () => void {
  takeovers.add(fn);
  return () => void takeovers.delete(fn);
}

function set(next: Partial<OfflineState>): void {
  const merged = { ...state, ...next };
  if (merged.copiedAt === state.copiedAt && merged.update === state.update) return;
  state = merged;
  listeners.forEach((fn) => fn());
}

export function useOffline(): OfflineState {
  const [s, setS] = useState(state);
  useEffect(() => {
    const on = () => setS(state);
    listeners.add(on);
    on();
    return () => void listeners.delete(on);
  }, []);
  return s;
}

/** Every API answer passes here with its copy stamp (null: it came from the network). */
export function noteAnswer(stamp: string | null): void {
  set({ copiedAt: stamp === null ? null : copyTime(state.copiedAt, stamp) });
}

/** Whether a change now would meet no network. */
export function offlineNow(): boolean {
  return state.copiedAt !== null || (typeof navigator !== 'undefined' && navigator.onLine === false);
}

// A worker of an earlier build does not answer the word of a sign-in: the reads wait no longer.
const SIGN_IN_ANSWER_MS = 1000;

/**
 * Tells the worker the sign-in of this page (null: none). The copy belongs to one sign-in: any
 * other's goes, so a page opened without one (a tab-only sign-in's tab was closed, the token
 * expired) leaves nothing behind, and neither does another account signing in. Resolves when
 * the worker has done it, so that reads sent after it are kept in the new sign-in's copy.
 */
export function offlineSignIn(token: string | null): Promise<void> {
  const sw = typeof navigator === 'undefined' ? undefined : navigator.serviceWorker;
  const msg = { signedIn: token };
  // Without a worker to hear it (none yet, or a load that bypassed it) the page deletes it.
  if (token === null && typeof caches !== 'undefined') {
    void caches
      .keys()
      .then((names) => Promise.all(names.filter((n) => n.startsWith(DATA_PREFIX)).map((n) => caches.delete(n))))
      .catch(() => undefined);
  }
  if (!sw?.controller) {
    void sw?.getRegistration().then(
      (r) => r?.active?.postMessage(msg),
      () => undefined,
    );
    return Promise.resolve();
  }
  const channel = new MessageChannel();
  const done = new Promise<void>((resolve) => {
    channel.port1.onmessage = () => resolve();
    setTimeout(resolve, SIGN_IN_ANSWER_MS);
  });
  sw.controller.postMessage(msg, [channel.port2]);
  return done;
}

/** Forgets the offline copy (sign-out, refused token). */
export function clearOfflineCopy(): void {
  void offlineSignIn(null);
}

/** The user accepted the new build: let it take over, then load the page again. */
export function applyUpdate(): void {
  reloadAsked = true;
  if (waiting) waiting.postMessage('skipWaiting');
  else location.reload();
}

// A phone keeps a tab open for days: look for a new build when it comes back to the front.
const RECHECK_MS = 60_000;

export function startOffline(): void {
  const sw = navigator.serviceWorker;
  if (!sw || !import.meta.env.PROD) return;
  const hadWorker = sw.controller !== null;
  sw.addEventListener('controllerchange', () => {
    if (reloadAsked) location.reload();
    // The first worker taking over changes nothing the user sees.
    else if (!hadWorker) takeovers.forEach((fn) => fn());
  });
  addEventListener('load', async () => {
    const reg = await sw.register('sw.js', { scope: './', updateViaCache: 'none' }).catch(() => null);
    if (!reg) return;
    const watch = (w: ServiceWorker | null) => {
      if (!w) return;
      const check = () => {
        if (w.state === 'installed' && sw.controller) {
          waiting = w;
          set({ update: true });
        }
      };
      check();
      w.addEventListener('statechange', check);
    };
    watch(reg.waiting);
    watch(reg.installing);
    reg.addEventListener('updatefound', () => watch(reg.installing));
    let checked = Date.now();
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState !== 'visible' || Date.now() - checked < RECHECK_MS) return;
      checked = Date.now();
      void reg.update().catch(() => undefined);
    });
  });
}

/**
 * Drops answers a change made untrue (full URLs of API reads) from the offline copy: offline,
 * the page then says it has no copy rather than show what is gone. Read again online, they
 * are kept anew.
 */
export async function forgetInCopy(urls: readonly string[]): Promise<void> {
  if (typeof caches === 'undefined' || urls.length === 0) return;
  try {
    for (const name of await caches.keys()) {
      if (parseCopy(name) === null) continue;
      const cache = await caches.open(name);
      await Promise.all(urls.map((u) => cache.delete(u)));
    }
  } catch {
    // No copy to mend (storage refused): nothing is shown from it either.
  }
}
