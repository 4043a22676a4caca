// The service worker: the client opens without a network, showing the last answers it saw.
// Built by plugins/pwa.ts into sw.js (unhashed, so that the browser finds each new build).
import { tokenExpiry } from '../session';
import {
  COPIED_AT,
  DATA_PREFIX,
  MAX_FILES,
  bearer,
  classify,
  copyExpired,
  copyName,
  filesToEvict,
  keepable,
  parseCopy,
  shellCache,
  staleCaches,
  type Copy,
} from './policy';

declare const __BUILD__: string;
/** The files of this build, relative to the scope; "./" is the page. */
declare const __SHELL__: string[];

interface ExtendableEvent extends Event {
  waitUntil(p: Promise<unknown>): void;
}
interface FetchEvent extends ExtendableEvent {
  readonly request: Request;
  respondWith(r: Promise<Response>): void;
}
interface MessageEvt extends ExtendableEvent {
  readonly data: unknown;
  readonly ports: readonly MessagePort[];
}
interface Scope {
  readonly registration: { readonly scope: string };
  skipWaiting(): Promise<void>;
  readonly clients: { claim(): Promise<void> };
  addEventListener(type: 'install' | 'activate', fn: (e: ExtendableEvent) => void): void;
  addEventListener(type: 'fetch', fn: (e: FetchEvent) => void): void;
  addEventListener(type: 'message', fn: (e: MessageEvt) => void): void;
}

const sw = self as unknown as Scope;
const scope = sw.registration.scope;
const SHELL = shellCache(__BUILD__);
const PAGE = new URL('./', scope).href;
// Raised whenever the copy is deleted or passes to another sign-in: an answer arriving after
// that, to a request sent before it, is not kept.
let generation = 0;

sw.addEventListener('install', (e) => {
  // The browser's HTTP cache is bypassed: the files must be this build's.
  const requests = __SHELL__.map((p) => new Request(new URL(p, scope).href, { cache: 'reload' }));
  e.waitUntil(caches.open(SHELL).then((c) => c.addAll(requests)));
  // No skipWaiting here: open pages keep the build they were loaded with (and its lazy
  // chunks) until the user accepts the reload the page offers.
});

sw.addEventListener('activate', (e) => {
  e.waitUntil(
    (async () => {
      for (const name of staleCaches(await caches.keys(), __BUILD__)) await caches.delete(name);
      await sw.clients.claim();
    })(),
  );
});

// The copy belongs to one sign-in, named by the hash of its token: a request with any other
// token (made up, or another sign-in's) finds no copy. Changes of who owns it go one at a time.
let turn: Promise<unknown> = Promise.resolve();
function inTurn<T>(fn: () => Promise<T>): Promise<T> {
  const next = turn.then(fn);
  turn = next.catch(() => undefined);
  return next;
}

async function tokenHash(token: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(token));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

async function dropCopies(): Promise<void> {
  generation++;
  for (const name of await caches.keys()) if (name.startsWith(DATA_PREFIX)) await caches.delete(name);
}

/** The copy there is, unless its sign-in has expired: then it is deleted. */
async function currentCopy(): Promise<Copy | null> {
  const found = (await caches.keys()).map(parseCopy).filter((c): c is Copy => c !== null);
  if (found.length !== 1 || copyExpired(found[0], Date.now())) {
    if (found.length > 0) await dropCopies();
    return null;
  }
  return found[0];
}

/**
 * The copy of the sign-in of `token`, or null. With `take`, a token still valid takes the copy
 * when nobody holds it (a tab signed in while another tab's load, without a sign-in, deleted it).
 */
function copyOf(token: string, take: boolean): Promise<Copy | null> {
  return inTurn(async () => {
    const [copy, hash] = await Promise.all([currentCopy(), tokenHash(token)]);
    if (copy) return copy.hash === hash ? copy : null;
    const exp = tokenExpiry(token);
    if (!take || copyExpired({ exp }, Date.now())) return null;
    const name = copyName(hash, exp);
    await caches.open(name);
    return { name, hash, exp };
  });
}

/**
 * The page's word: this is the sign-in now (null: there is none). Any other's copy goes, and
 * this one holds the copy from now on, so that another tab's sign-in does not take it back.
 */
function signedIn(token: string | null): Promise<void> {
  return inTurn(async () => {
    // Also without a copy: a read sent before the sign-out must not make one afterwards.
    if (token === null) return dropCopies();
    const copy = await currentCopy();
    const hash = await tokenHash(token);
    if (copy?.hash === hash) return;
    if (copy) await dropCopies();
    const exp = tokenExpiry(token);
    if (!copyExpired({ exp }, Date.now())) await caches.open(copyName(hash, exp));
  });
}

/** The service refused `token`: if the copy is its sign-in's, nobody is shown it any more. */
function refused(token: string | null): Promise<void> {
  return inTurn(async () => {
    const copy = await currentCopy();
    if (copy && token !== null && copy.hash === (await tokenHash(token))) await dropCopies();
  });
}

sw.addEventListener('message', (e) => {
  const msg = e.data as { signedIn?: string | null } | string;
  if (msg === 'skipWaiting') e.waitUntil(sw.skipWaiting());
  // "clear": a page of an earlier build signing out.
  else if (msg === 'clear') e.waitUntil(signedIn(null));
  else if (typeof msg === 'object' && msg !== null && 'signedIn' in msg) {
    // The page's reads wait for the answer.
    const done = signedIn(typeof msg.signedIn === 'string' ? msg.signedIn : null);
    e.waitUntil(done.finally(() => e.ports[0]?.postMessage('done')));
  }
});

const isFile = (url: string) => classify('GET', url, scope, false) === 'file';

/** Keeps an answer in the copy of the request's sign-in (a photograph: in the copy there is). */
async function keep(req: Request, res: Response, gen: number, token: string | null): Promise<void> {
  const body = await res.arrayBuffer();
  if (gen !== generation) return;
  const copy = token !== null ? await copyOf(token, true) : await inTurn(currentCopy);
  if (!copy || gen !== generation) return;
  const headers = new Headers(res.headers);
  if (token !== null) headers.set(COPIED_AT, String(Date.now()));
  const cache = await caches.open(copy.name);
  if (gen !== generation) return;
  await cache.put(req.url, new Response(body, { status: res.status, statusText: res.statusText, headers }));
  if (token === null) {
    for (const old of filesToEvict(
      (await cache.keys()).filter((k) => isFile(k.url)),
      MAX_FILES,
    ))
      await cache.delete(old);
  }
}

// Never opens the cache: a copy deleted meanwhile is not made again, empty, by a read.
function fromCache(cacheName: string, key: string): Promise<Response | undefined> {
  return caches.match(key, { cacheName, ignoreSearch: false, ignoreVary: true });
}

/** An API read: the network's answer, kept; the kept copy when the network fails. */
async function apiRead(e: FetchEvent): Promise<Response> {
  const gen = generation;
  // The client sends its token with every read; only that sign-in's copy answers it.
  const token = bearer(e.request.headers.get('Authorization'));
  let res: Response;
  try {
    res = await fetch(e.request);
  } catch (err) {
    const copy = token !== null ? await copyOf(token, false) : null;
    const hit = copy ? await fromCache(copy.name, e.request.url) : undefined;
    if (hit) return hit;
    throw err;
  }
  // A refused token: its copy is no longer to be shown to whoever holds the phone.
  if (res.status === 403) e.waitUntil(refused(token));
  else if (token !== null && (keepable(res) || (res.status === 404 && res.type === 'basic')) && gen === generation) {
    e.waitUntil(keep(e.request, res.clone(), gen, token));
  }
  return res;
}

/** A photograph: never changed under its name, so the copy first. */
async function file(e: FetchEvent): Promise<Response> {
  const gen = generation;
  const copy = await inTurn(currentCopy);
  const hit = copy ? await fromCache(copy.name, e.request.url) : undefined;
  if (hit) return hit;
  const res = await fetch(e.request);
  if (keepable(res)) e.waitUntil(keep(e.request, res.clone(), gen, null));
  return res;
}

/** The page: always the network's when there is one, so an upgrade is never hidden. */
async function page(e: FetchEvent): Promise<Response> {
  try {
    return await fetch(e.request);
  } catch (err) {
    const copy = await fromCache(SHELL, PAGE);
    if (copy) return copy;
    throw err;
  }
}

async function shell(e: FetchEvent): Promise<Response> {
  return (await fromCache(SHELL, e.request.url)) ?? fetch(e.request);
}

sw.addEventListener('fetch', (e) => {
  const kind = classify(e.request.method, e.request.url, scope, e.request.mode === 'navigate');
  if (kind === 'api') e.respondWith(apiRead(e));
  else if (kind === 'file') e.respondWith(file(e));
  else if (kind === 'page') e.respondWith(page(e));
  else if (kind === 'shell') e.respondWith(shell(e));
});
