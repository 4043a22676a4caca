// The service worker: the client opens without a network, showing the last answers it saw.
// Built by plugins/pwa.ts into sw.js (unhashed, so that the browser finds each new build).
import { COPIED_AT, DATA_CACHE, MAX_FILES, classify, keepable, shellCache, staleCaches } from './policy';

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
// Raised when the account's copy is cleared: an answer arriving after that, to a request sent
// before it, is not kept.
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

async function clearCopy(): Promise<void> {
  generation++;
  await caches.delete(DATA_CACHE);
}

sw.addEventListener('message', (e) => {
  if (e.data === 'skipWaiting') e.waitUntil(sw.skipWaiting());
  else if (e.data === 'clear') e.waitUntil(clearCopy());
});

const isFile = (url: string) => classify('GET', url, scope, false) === 'file';

async function keep(req: Request, res: Response, gen: number, stamp: boolean): Promise<void> {
  const body = await res.arrayBuffer();
  if (gen !== generation) return;
  const headers = new Headers(res.headers);
  if (stamp) headers.set(COPIED_AT, String(Date.now()));
  const cache = await caches.open(DATA_CACHE);
  if (gen !== generation) return;
  await cache.put(req.url, new Response(body, { status: res.status, statusText: res.statusText, headers }));
  if (!stamp) {
    const files = (await cache.keys()).filter((k) => isFile(k.url));
    for (const old of files.slice(0, Math.max(0, files.length - MAX_FILES))) await cache.delete(old);
  }
}

async function fromCache(cacheName: string, key: string): Promise<Response | undefined> {
  return (await caches.open(cacheName)).match(key, { ignoreSearch: false, ignoreVary: true });
}

/** An API read: the network's answer, kept; the kept copy when the network fails. */
async function apiRead(e: FetchEvent): Promise<Response> {
  const gen = generation;
  let res: Response;
  try {
    res = await fetch(e.request);
  } catch (err) {
    // The copy answers only the signed-in client, which sends its token with every read.
    const copy = e.request.headers.has('Authorization') ? await fromCache(DATA_CACHE, e.request.url) : undefined;
    if (copy) return copy;
    throw err;
  }
  // A refused token: this account's copy is no longer to be shown to whoever holds the phone.
  if (res.status === 403) e.waitUntil(clearCopy());
  else if ((keepable(res) || (res.status === 404 && res.type === 'basic')) && gen === generation) {
    e.waitUntil(keep(e.request, res.clone(), gen, true));
  }
  return res;
}

/** A photograph: never changed under its name, so the copy first. */
async function file(e: FetchEvent): Promise<Response> {
  const copy = await fromCache(DATA_CACHE, e.request.url);
  if (copy) return copy;
  const gen = generation;
  const res = await fetch(e.request);
  if (keepable(res)) e.waitUntil(keep(e.request, res.clone(), gen, false));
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
