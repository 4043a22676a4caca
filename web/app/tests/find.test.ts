import { describe, expect, it } from 'vitest';
import { checkFind, forgetSearches, markWords, queryWords, recentSearches, rememberSearch, RECENT_MAX } from '../src/find';

describe('checkFind takes any words within the service limits', () => {
  it.each([
    ['WD-40', { ok: true, text: 'WD-40' }],
    ['  crème brûlée ', { ok: true, text: 'crème brûlée' }],
    ['AA', { ok: true, text: 'AA' }],
    ['50%', { ok: true, text: '50%' }],
    ['', { ok: false, reason: 'empty' }],
    ['  %_\\ ', { ok: false, reason: 'empty' }],
    ['я'.repeat(200), { ok: true, text: 'я'.repeat(200) }],
    ['я'.repeat(201), { ok: false, reason: 'long' }],
    [Array(10).fill('ab').join(' '), { ok: true, text: Array(10).fill('ab').join(' ') }],
    [Array(11).fill('ab').join('-'), { ok: false, reason: 'words' }],
  ])('%j', (input, want) => {
    expect(checkFind(input)).toEqual(want);
  });

  it('splits words at anything but letters and digits', () => {
    expect(queryWords('USB-C, M4/M5 «ёлка»')).toEqual(['USB', 'C', 'M4', 'M5', 'ёлка']);
  });
});

const marked = (text: string, q: string) =>
  markWords(text, q)
    .map((p) => (p.mark ? `[${p.text}]` : p.text))
    .join('');

describe('markWords marks the words that start with a query word', () => {
  it.each([
    ['Spray WD-40', 'wd 40', 'Spray [WD]-[40]'],
    ['Отвёртка крестовая', 'отвер', '[Отвёртка] крестовая'],
    ['Crème brûlée', 'creme BRU', '[Crème] [brûlée]'],
    ['Ёлочные игрушки', 'елоч', '[Ёлочные] игрушки'],
    ['AA batteries, Aardvark', 'AA', '[AA] batteries, Aardvark'],
    ['AA batteries, Aardvark', 'aa bat', '[AA] [batteries], [Aardvark]'],
    ['nothing here', 'box', 'nothing here'],
    ['', 'box', ''],
  ])('%j for %j', (text, q, want) => {
    expect(marked(text, q)).toBe(want);
  });
});

describe('recent searches stay on the device, newest first, each once', () => {
  const memory = () => {
    const m = new Map<string, string>();
    return {
      getItem: (k: string) => m.get(k) ?? null,
      setItem: (k: string, v: string) => void m.set(k, v),
      removeItem: (k: string) => void m.delete(k),
    };
  };

  it('keeps the newest first, folds repeats and stops at the limit', () => {
    const store = memory();
    rememberSearch(store, 'drill');
    rememberSearch(store, 'WD-40');
    expect(rememberSearch(store, ' wd 40 ')).toEqual(['wd 40', 'drill']);
    for (let i = 0; i < RECENT_MAX + 3; i++) rememberSearch(store, `box ${i}`);
    const kept = recentSearches(store);
    expect(kept.length).toBe(RECENT_MAX);
    expect(kept[0]).toBe(`box ${RECENT_MAX + 2}`);
    forgetSearches(store);
    expect(recentSearches(store)).toEqual([]);
  });

  it('reads a damaged list as none', () => {
    const store = memory();
    store.setItem('nookery.recentSearches', '{not json');
    expect(recentSearches(store)).toEqual([]);
    store.setItem('nookery.recentSearches', '[1, "ok", null]');
    expect(recentSearches(store)).toEqual(['ok']);
  });
});
