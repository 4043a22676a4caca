import { describe, expect, it } from 'vitest';
import { buildId, shellFiles } from '../plugins/pwa';
import {
  MAX_FILES,
  bearer,
  classify,
  copyExpired,
  copyName,
  copyTime,
  filesToEvict,
  keepable,
  parseCopy,
  shellCache,
  staleCaches,
} from '../src/offline/policy';

const SCOPE = 'https://home.example/nook/';

describe('classify', () => {
  it('keeps only GET reads of this scope, never sign-in, other origins or other paths', () => {
    const cases: [string, string, boolean, string][] = [
      ['GET', 'https://home.example/nook/api/v1/places/tree', false, 'api'],
      ['GET', 'https://home.example/nook/api/v1/places/tree', true, 'pass'],
      ['GET', 'https://home.example/nook/files/2026_ab.jpg', true, 'pass'],
      ['GET', 'https://home.example/nook/api/v1/things/place/4', false, 'api'],
      ['GET', 'https://home.example/nook/api/v1/auth/check', false, 'pass'],
      ['GET', 'https://home.example/nook/api/v1/auth/login', false, 'pass'],
      ['GET', 'https://home.example/nook/api/v1/things/search/x?y=1', false, 'pass'],
      ['GET', 'https://home.example/nook/api/v2/places', false, 'pass'],
      ['POST', 'https://home.example/nook/api/v1/places', false, 'pass'],
      ['PUT', 'https://home.example/nook/api/v1/places/3', false, 'pass'],
      ['DELETE', 'https://home.example/nook/api/v1/things/3', false, 'pass'],
      ['POST', 'https://home.example/nook/', true, 'pass'],
      ['GET', 'https://home.example/nook/', true, 'page'],
      ['GET', 'https://home.example/nook/index.html', true, 'page'],
      ['GET', 'https://home.example/nook/docs/', true, 'pass'],
      ['GET', 'https://home.example/nook/metrics', true, 'pass'],
      ['GET', 'https://home.example/nook/files/2026_ab.jpg', false, 'file'],
      ['GET', 'https://home.example/nook/assets/index-abc.js', false, 'shell'],
      ['GET', 'https://home.example/nook/icons/icon-192.png', false, 'shell'],
      ['GET', 'https://home.example/nook/manifest.webmanifest', false, 'shell'],
      ['GET', 'https://home.example/nook/sw.js', false, 'pass'],
      ['GET', 'https://home.example/other/api/v1/places', false, 'pass'],
      ['GET', 'https://elsewhere.example/nook/api/v1/places', false, 'pass'],
      ['GET', 'not a url', false, 'pass'],
    ];
    for (const [method, url, navigate, kind] of cases) expect(classify(method, url, SCOPE, navigate), `${method} ${url}`).toBe(kind);
  });

  it('keeps only complete answers of this origin', () => {
    expect(keepable({ status: 200, type: 'basic' })).toBe(true);
    for (const r of [
      { status: 206, type: 'basic' },
      { status: 304, type: 'basic' },
      { status: 403, type: 'basic' },
      { status: 500, type: 'basic' },
      { status: 0, type: 'opaque' },
      { status: 200, type: 'opaqueredirect' },
    ])
      expect(keepable(r), JSON.stringify(r)).toBe(false);
  });
});

describe('caches of builds', () => {
  it('an activating build deletes the caches of other builds and nothing else', () => {
    const copy = copyName('a'.repeat(64), 1_900_000_000);
    // The copy of before it was kept per sign-in belongs to nobody known: it goes.
    const names = [shellCache('old1'), shellCache('new2'), copy, 'nookery-data-v1', 'someone-elses-cache'];
    expect(staleCaches(names, 'new2')).toEqual([shellCache('old1'), 'nookery-data-v1']);
    expect(staleCaches([shellCache('new2'), copy], 'new2')).toEqual([]);
  });

  it('a changed bundle gets a new build name; the same bundle the same one', () => {
    const a = [
      { name: 'assets/index-1.js', content: 'console.log(1)' },
      { name: 'index.html', content: '<script src="./assets/index-1.js">' },
    ];
    expect(buildId(a)).toBe(buildId([...a].reverse()));
    expect(buildId(a)).not.toBe(buildId([{ ...a[0], content: 'console.log(2)' }, a[1]]));
    expect(buildId(a)).not.toBe(buildId([{ ...a[0], name: 'assets/index-2.js' }, a[1]]));
    expect(shellCache(buildId(a))).not.toBe(shellCache(buildId([a[0]])));
  });

  it('the shell of a build is the page and every built file but maps and the worker itself', () => {
    expect(shellFiles(['index.html', 'sw.js', 'assets/b.js', 'assets/b.js.map', 'assets/a.css', 'icons/i.png'])).toEqual([
      './',
      'assets/a.css',
      'assets/b.js',
      'icons/i.png',
    ]);
  });
});

describe('copyTime', () => {
  it('is the oldest copy shown while offline, and unknown stamps change nothing', () => {
    expect(copyTime(null, null)).toBe(null);
    expect(copyTime(null, '1000')).toBe(1000);
    expect(copyTime(1000, '5000')).toBe(1000);
    expect(copyTime(5000, '1000')).toBe(1000);
    for (const bad of ['', 'x', '-5', '0', 'NaN']) expect(copyTime(7, bad), bad).toBe(7);
  });
});

describe('the copy of one sign-in', () => {
  const hash = '0123456789abcdef'.repeat(4);

  it('is named by the token hash and the expiry, and read back from the name alone', () => {
    expect(parseCopy(copyName(hash, 1_900_000_000))).toEqual({ name: copyName(hash, 1_900_000_000), hash, exp: 1_900_000_000 });
    expect(parseCopy(copyName(hash, null))).toEqual({ name: copyName(hash, null), hash, exp: null });
    expect(parseCopy(copyName(hash, 1_900_000_000.9))?.exp).toBe(1_900_000_000);
    expect(parseCopy(copyName(hash, -5))?.exp).toBe(0);
    for (const other of [
      'nookery-data-v1',
      shellCache('b'),
      `nookery-data-v2-${hash.slice(1)}-5`,
      `nookery-data-v2-${hash}-`,
      `nookery-data-v2-${hash}-5x`,
    ])
      expect(parseCopy(other), other).toBe(null);
  });

  it('ends at the expiry of its token, to the second', () => {
    expect(copyExpired({ exp: 1000 }, 999_999)).toBe(false);
    expect(copyExpired({ exp: 1000 }, 1_000_000)).toBe(true);
    expect(copyExpired({ exp: null }, 1e15)).toBe(false);
  });

  it('is answered only to the token of a bearer header', () => {
    expect(bearer('Bearer abc.def.ghi')).toBe('abc.def.ghi');
    for (const h of [null, '', 'Bearer', 'Bearer ', 'Basic abc', 'abc.def.ghi', 'Bearer a b']) expect(bearer(h), String(h)).toBe(null);
  });

  // Kept photographs are listed oldest first; past the cap the oldest go and the newest stay.
  it.each([
    ['under the cap', 3, 5, []],
    ['at the cap', 5, 5, []],
    ['one past it', 6, 5, [0]],
    ['three past it', 8, 5, [0, 1, 2]],
    ['ten past the cap the worker keeps', MAX_FILES + 10, MAX_FILES, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
  ])('photographs %s: the oldest go', (_name, count, max, gone) => {
    const kept = Array.from({ length: count }, (_, i) => i);
    expect(filesToEvict(kept, max)).toEqual(gone);
  });
});
