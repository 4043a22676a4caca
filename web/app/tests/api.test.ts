import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { Api, ApiError, NetworkError, OfflineError, apiBaseFor, errorFromBody, fileUrlFor, parseRetryAfter } from '../src/api';
import { errorText, worthRetrying } from '../src/errors';
import { setLang } from '../src/i18n';

// A real HTTP server on loopback answers as the service does for each case.
interface Seen {
  method: string;
  url: string;
  headers: IncomingMessage['headers'];
  body: string;
}
type Answer = { status: number; body: string; type?: string; headers?: Record<string, string> };

let server: Server;
let base: string;
let seen: Seen[] = [];
let answers = new Map<string, Answer>();

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      seen.push({ method: req.method!, url: req.url!, headers: req.headers, body });
      const a = answers.get(`${req.method} ${req.url}`) ?? { status: 404, body: `{"error":"Cannot ${req.method} ${req.url}"}` };
      res.writeHead(a.status, { 'Content-Type': a.type ?? 'application/json', ...a.headers });
      res.end(a.body);
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/prefix/api/v1/`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));
beforeEach(() => {
  seen = [];
  answers = new Map();
  setLang('en');
});

function client(token: string | null = 'tok.en.x') {
  const state = { signedOut: 0 };
  const api = new Api({ baseUrl: base, getToken: () => token, onSignedOut: () => state.signedOut++, timeZone: () => 'Europe/Berlin' });
  return { api, state };
}

describe('requests', () => {
  it('send the bearer token and the time zone, and JSON bodies', async () => {
    answers.set('POST /prefix/api/v1/places', {
      status: 200,
      body: '{"id":3,"parent_id":1,"title":"Shelf","created_at":"x","updated_at":"x"}',
    });
    const { api } = client();
    const p = await api.addPlace('Shelf', 1);
    expect(p.id).toBe(3);
    expect(seen[0].headers.authorization).toBe('Bearer tok.en.x');
    expect(seen[0].headers.timezone).toBe('Europe/Berlin');
    expect(seen[0].headers['content-type']).toBe('application/json');
    expect(JSON.parse(seen[0].body)).toEqual({ title: 'Shelf', parent_id: 1 });
  });

  it('login sends no token and returns the one it gets', async () => {
    answers.set('POST /prefix/api/v1/auth/login', { status: 200, body: '{"token":"abc"}' });
    const { api } = client('stale');
    expect(await api.login('anna', 'pw')).toBe('abc');
    expect(seen[0].headers.authorization).toBeUndefined();
    expect(JSON.parse(seen[0].body)).toEqual({ username: 'anna', password: 'pw' });
  });

  it.each([
    ['дрель', 0, '/prefix/api/v1/find?q=%D0%B4%D1%80%D0%B5%D0%BB%D1%8C&limit=30&offset=0'],
    ['WD-40 & 50%', 60, '/prefix/api/v1/find?q=WD-40+%26+50%25&limit=30&offset=60'],
  ])('find %j from %d asks %s', async (q, offset, url) => {
    const page = { things: [], places: [], total_things: 0, total_places: 0, fuzzy: false };
    answers.set(`GET ${url}`, { status: 200, body: JSON.stringify(page) });
    expect(await client().api.find(q, offset, 30)).toEqual(page);
    expect(seen[0].url).toBe(url);
  });

  it('an empty tree (places null) reads as no places', async () => {
    answers.set('GET /prefix/api/v1/places/tree', { status: 200, body: '{"places":null}' });
    expect(await client().api.placeTree()).toEqual([]);
  });

  it('a thing without a reminder (404 {}) reads as null; other failures still throw', async () => {
    answers.set('GET /prefix/api/v1/things/notifications/5', { status: 404, body: '{}' });
    answers.set('GET /prefix/api/v1/things/notifications/6', { status: 500, body: '{"error":"db down"}' });
    const { api } = client();
    expect(await api.reminder(5)).toBeNull();
    await expect(api.reminder(6)).rejects.toMatchObject({ status: 500, serverMessage: 'db down' });
  });

  it.each([
    [{ id: 4, image: '/files/a.jpg', place_id: null, thing_id: 9, created_at: '' }, 'DELETE /prefix/api/v1/images/thing/4'],
    [{ id: 4, image: '/files/a.jpg', place_id: 2, thing_id: null, created_at: '' }, 'DELETE /prefix/api/v1/images/place/4'],
  ])('deletes a photo through the route of its kind', async (img, route) => {
    answers.set(route, { status: 200, body: '{}' });
    await client().api.deleteImage(img);
    expect(`${seen[0].method} ${seen[0].url}`).toBe(route);
  });
});

describe('failures', () => {
  it('a 403 on a guarded call signs out; on login it is a wrong password', async () => {
    answers.set('GET /prefix/api/v1/places', { status: 403, body: '{"error":"Token is expired"}' });
    answers.set('POST /prefix/api/v1/auth/login', { status: 403, body: '{}' });
    const { api, state } = client();
    await expect(api.places()).rejects.toMatchObject({ status: 403, serverMessage: 'Token is expired' });
    expect(state.signedOut).toBe(1);
    await expect(api.login('a', 'b')).rejects.toMatchObject({ status: 403, serverMessage: '' });
    expect(state.signedOut).toBe(1);
  });

  it('a 403 reports the token the request was sent with, and why', async () => {
    answers.set('GET /prefix/api/v1/tags', { status: 403, body: '{"error":"Token is revoked"}' });
    const reports: [string, string | null][] = [];
    const api = new Api({
      baseUrl: base,
      getToken: () => 'old.to.ken',
      onSignedOut: (e, sentWith) => reports.push([e.serverMessage, sentWith]),
    });
    const err = await api.tags().catch((e) => e);
    expect(reports).toEqual([['Token is revoked', 'old.to.ken']]);
    expect(errorText(err)).toBe('This sign-in has ended: the account was renamed, removed or signed out. Please sign in again.');
  });

  it('a throttled login says how long to wait, and signs nobody out', async () => {
    answers.set('POST /prefix/api/v1/auth/login', {
      status: 429,
      body: '{"error":"Too Many Requests"}',
      headers: { 'Retry-After': '42' },
    });
    const { api, state } = client();
    const err = await api.login('anna', 'guess').catch((e) => e);
    expect(err).toMatchObject({ status: 429, serverMessage: 'Too Many Requests', retryAfter: 42 });
    expect(errorText(err)).toBe('Too many failed attempts. Try again in 42 s.');
    setLang('ru');
    expect(errorText(err)).toBe('Слишком много неудачных попыток. Попробуйте снова через 42 с.');
    expect(state.signedOut).toBe(0);
  });

  it.each<[string | null, number | null]>([
    ['60', 60],
    [' 7 ', 7],
    ['0', 0],
    ['Wed, 21 Oct 2015 07:28:00 GMT', null],
    ['-3', null],
    ['1.5', null],
    ['', null],
    [null, null],
  ])('Retry-After %j reads as %j', (value, seconds) => {
    expect(parseRetryAfter(value)).toBe(seconds);
  });

  it('a validation report becomes field messages', async () => {
    answers.set('POST /prefix/api/v1/things', {
      status: 400,
      body: '[{"field":"AddThingRequest.PlaceID","tag":"required","value":""},{"field":"AddThingRequest.Title","tag":"required","value":""}]',
    });
    const err = await client()
      .api.addThing(0, '', '')
      .catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err.report).toHaveLength(2);
    expect(errorText(err)).toBe('Place is required. Title is required.');
  });

  it('a refused connection is a network error', async () => {
    const api = new Api({ baseUrl: 'http://127.0.0.1:1/api/v1/', getToken: () => 't', onSignedOut: () => undefined });
    const err = await api.places().catch((e) => e);
    expect(err).toBeInstanceOf(NetworkError);
    expect(errorText(err)).toMatch(/cannot be reached/);
  });

  it('a non-JSON success body is reported, not returned', async () => {
    answers.set('GET /prefix/api/v1/tags', { status: 200, body: '<html>', type: 'text/html' });
    await expect(client().api.tags()).rejects.toBeInstanceOf(ApiError);
  });
});

describe('error bodies and messages', () => {
  const refused = 'The service did not accept this. Check what you entered and try again.';
  const failed = 'The service ran into a problem and could not do this. Try again in a moment.';
  it.each([
    [400, '{}', '', null, refused],
    [404, '{}', '', null, 'Not found. It may have been deleted.'],
    [500, '{"error":"image: unknown format"}', 'image: unknown format', null, 'The service could not read this picture.'],
    [
      413,
      '{"error":"Request Entity Too Large"}',
      'Request Entity Too Large',
      null,
      'Too large for the service (4 MiB at most per request).',
    ],
    [
      400,
      '{"error":"a place cannot be moved inside itself"}',
      'a place cannot be moved inside itself',
      null,
      'A place cannot go inside itself or a place within it.',
    ],
    [
      400,
      '{"error":"a password may be at most 72 bytes long"}',
      'a password may be at most 72 bytes long',
      null,
      'This password is too long: at most 72 bytes, that is 72 Latin letters, digits or signs, or 36 Cyrillic letters.',
    ],
    // Texts about the service's insides stay out of sight.
    [400, '{"error":"sql: no rows in result set"}', 'sql: no rows in result set', null, refused],
    [
      400,
      '{"error":"json: cannot unmarshal string into field AddThingRequest.place_id"}',
      'json: cannot unmarshal string into field AddThingRequest.place_id',
      null,
      refused,
    ],
    [
      500,
      '{"error":"connection to server at \\"127.0.0.1\\", port 5432 failed: Connection refused"}',
      'connection to server at "127.0.0.1", port 5432 failed: Connection refused',
      null,
      failed,
    ],
    // Bodies that are not the service's JSON (a proxy's page, plain text) are dropped.
    [400, 'Invalid http method', '', null, refused],
    [
      502,
      '<html><head><title>502 Bad Gateway</title></head><body><center>nginx</center></body></html>',
      '',
      null,
      'The service is not answering right now. Try again in a moment.',
    ],
    [504, '<html>Gateway Time-out</html>', '', null, 'The service took too long to answer. Try again in a moment.'],
    [503, '', '', null, 'The service is busy right now. Try again in a moment.'],
    [400, '[{"field":"AddTagRequest.Style","tag":"required","value":""}]', '', 1, 'Colour is required.'],
    [403, '{}', '', null, 'Your session has ended. Please sign in again.'],
    [403, '{"error":"Token is expired"}', 'Token is expired', null, 'Your session has ended. Please sign in again.'],
    [429, '{"error":"Too Many Requests"}', 'Too Many Requests', null, 'Too many failed attempts. Try again in 60 s.'],
  ])('%d %s', (status, body, message, reportLength, text) => {
    const e = errorFromBody(status, body);
    expect(e.status).toBe(status);
    expect(e.serverMessage).toBe(message);
    expect(e.report?.length ?? null).toBe(reportLength);
    expect(errorText(e)).toBe(text);
  });

  it.each([
    [new NetworkError('x'), true],
    [errorFromBody(500, '{}'), true],
    [errorFromBody(502, ''), true],
    [errorFromBody(400, '{}'), false],
    [errorFromBody(404, '{}'), false],
    [errorFromBody(413, '{}'), false],
  ])('trying %o again may help: %s', (e, yes) => {
    expect(worthRetrying(e)).toBe(yes);
  });

  it('messages follow the interface language', () => {
    setLang('ru');
    expect(errorText(errorFromBody(400, '[{"field":"AddPlaceRequest.Title","tag":"required","value":""}]'))).toBe(
      'Поле «Название» обязательно.',
    );
  });
});

describe('addresses next to the page', () => {
  it.each([
    ['https://h.example/#/place/3', 'https://h.example/api/v1/', 'https://h.example/files/a.jpg'],
    ['https://h.example/nook/#/place/3', 'https://h.example/nook/api/v1/', 'https://h.example/nook/files/a.jpg'],
    ['https://h.example/nook/index.html?x=1#/', 'https://h.example/nook/api/v1/', 'https://h.example/nook/files/a.jpg'],
  ])('%s', (page, api, file) => {
    expect(apiBaseFor(page)).toBe(api);
    expect(fileUrlFor(page, '/files/a.jpg')).toBe(file);
  });
});

describe('offline', () => {
  // A port nothing listens on: the request meets no network.
  const deadBase = 'http://127.0.0.1:9/api/v1/';

  it('a change that meets no network while offline is refused in so many words; a read is a network failure', async () => {
    for (const [offline, method, kind] of [
      [true, 'POST', OfflineError],
      [true, 'PUT', OfflineError],
      [true, 'DELETE', OfflineError],
      [true, 'GET', NetworkError],
      [false, 'POST', NetworkError],
    ] as const) {
      const api = new Api({ baseUrl: deadBase, getToken: () => 't', onSignedOut: () => undefined, offline: () => offline });
      const e = await api.request(method, 'places', method === 'GET' ? undefined : { title: 'x' }).catch((x: unknown) => x);
      expect(e, `${offline} ${method}`).toBeInstanceOf(kind);
    }
    expect(errorText(new OfflineError())).toBe('You are offline: this change was not saved. Try again when the connection is back.');
  });

  it('tells of every answer whether it was an offline copy', async () => {
    answers.set('GET /prefix/api/v1/tags', { status: 200, body: '{"tags":[]}', headers: { 'X-Nookery-Copied-At': '1700000000000' } });
    answers.set('GET /prefix/api/v1/places', { status: 200, body: '{"places":[]}' });
    const stamps: (string | null)[] = [];
    const api = new Api({ baseUrl: base, getToken: () => 't', onSignedOut: () => undefined, onAnswer: (s) => stamps.push(s) });
    await api.tags();
    await api.places();
    expect(stamps).toEqual(['1700000000000', null]);
  });
});
