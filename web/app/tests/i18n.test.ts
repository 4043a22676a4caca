import { describe, expect, it } from 'vitest';
import { en } from '../src/locales/en';
import { ru } from '../src/locales/ru';
import { LANGS, allKeys, pickLang, pluralIndex, translate, type Lang } from '../src/i18n';
import { planImport, readRecords } from '../src/importPlan';
import { importMadeText, type ImportCounts } from '../src/importRun';

describe('language choice', () => {
  it.each<[string | null, string[], string]>([
    [null, ['ru-RU', 'en-US'], 'ru'],
    [null, ['de-DE', 'ru'], 'ru'],
    [null, ['en-GB', 'ru'], 'en'],
    [null, ['de-DE', 'fr'], 'en'],
    [null, [], 'en'],
    ['en', ['ru-RU'], 'en'],
    ['ru', ['en-US'], 'ru'],
    ['xx', ['ru_RU'], 'ru'],
  ])('saved %j with preferences %j gives %s', (saved, prefs, lang) => {
    expect(pickLang(saved, prefs)).toBe(lang);
  });
});

describe('texts', () => {
  it('Russian has every English key and nothing else', () => {
    expect(allKeys('ru').sort()).toEqual(allKeys('en').sort());
  });

  it('every text names the same parameters in both languages, and plural forms agree in count', () => {
    for (const key of Object.keys(en) as (keyof typeof en)[]) {
      const params = (s: string) => [...new Set(s.match(/\{\w+\}/g) ?? [])].sort();
      expect(params(ru[key]), key).toEqual(params(en[key]));
      const enForms = en[key].split('|').length;
      const ruForms = ru[key].split('|').length;
      if (enForms > 1) {
        expect(enForms, key).toBe(2);
        expect(ruForms, key).toBe(3);
      } else {
        expect(ruForms, key).toBe(1);
      }
    }
  });

  it.each([
    ['en', 1, 0],
    ['en', 0, 1],
    ['en', 2, 1],
    ['ru', 1, 0],
    ['ru', 21, 0],
    ['ru', 11, 2],
    ['ru', 2, 1],
    ['ru', 4, 1],
    ['ru', 22, 1],
    ['ru', 12, 2],
    ['ru', 14, 2],
    ['ru', 5, 2],
    ['ru', 0, 2],
    ['ru', 111, 2],
    ['ru', 101, 0],
  ] as const)('%s plural form of %d is #%d', (lang, n, idx) => {
    expect(pluralIndex(lang, n)).toBe(idx);
  });

  it.each([
    ['en', 'search.found', { n: 1 }, '1 thing found.'],
    ['en', 'search.found', { n: 3 }, '3 things found.'],
    ['ru', 'search.found', { n: 1 }, 'Найдена 1 вещь.'],
    ['ru', 'search.found', { n: 3 }, 'Найдено 3 вещи.'],
    ['ru', 'search.found', { n: 25 }, 'Найдено 25 вещей.'],
    ['en', 'error.required', { field: 'Title' }, 'Title is required.'],
    ['ru', 'login.submit', undefined, 'Войти'],
    ['en', 'account.signedInAs', {}, 'Signed in as {name}.'],
  ] as const)('%s %s %o → %j', (lang, key, params, text) => {
    expect(translate(lang, key, params)).toBe(text);
  });
});

describe('one name per concept', () => {
  it.each([
    ['nav.account', 'account.title'],
    ['nav.tags', 'tags.title'],
    ['nav.places', 'home.title'],
    ['thing.photos', 'place.photos'],
  ] as const)('the menu or section %s is named as its page %s, in both languages', (a, b) => {
    expect(en[a]).toBe(en[b]);
    expect(ru[a]).toBe(ru[b]);
  });

  it('Russian calls the due list by its title, not "urgent"', () => {
    expect(ru['nav.due']).toBe(ru['due.title']);
  });
});

describe('counts read as the language says them', () => {
  // A count before a plural noun in a text with no plural forms reads "1 places".
  it('no text puts a count before a plural noun without plural forms', () => {
    const bare = Object.entries(en).filter(([, s]) => !s.includes('|') && /\{\w+\} (places|things|tags|reminders|rows|photos)\b/.test(s));
    expect(bare.map(([k]) => k)).toEqual([]);
  });

  it.each<[Lang, ImportCounts, string]>([
    ['en', { places: 1, things: 1, tags: 1, reminders: 1 }, '1 place, 1 thing, 1 tag, 1 reminder'],
    ['en', { places: 0, things: 2, tags: 21, reminders: 11 }, '0 places, 2 things, 21 tags, 11 reminders'],
    ['ru', { places: 1, things: 1, tags: 1, reminders: 1 }, '1 место, 1 вещь, 1 метка, 1 напоминание'],
    ['ru', { places: 2, things: 3, tags: 4, reminders: 22 }, '2 места, 3 вещи, 4 метки, 22 напоминания'],
    ['ru', { places: 5, things: 11, tags: 12, reminders: 21 }, '5 мест, 11 вещей, 12 меток, 21 напоминание'],
  ])('the import report in %s for %j', (lang, counts, words) => {
    expect(importMadeText(lang, counts)).toContain(words);
  });
});

describe('the import hint says what the reader does', () => {
  it.each(LANGS)('%s: "\\/" is named for the path column, where it is read, and the title column keeps it', (lang) => {
    const hint = translate(lang, 'import.pathHint');
    const sentence = hint.split(/(?<=\.) /).find((s) => s.includes('\\/')) ?? '';
    expect(sentence).toMatch(/\bpath\b/);
    expect(sentence).toMatch(/\btitle\b/);
    const cols = readRecords(
      [
        ['path', 'title'],
        ['Room\\/Hall / Shelf', '1\\/2 inch'],
      ],
      [1, 2],
    );
    expect(cols.ok).toBe(true);
    if (!cols.ok) return;
    const plan = planImport(cols, { tree: [], things: [], tags: [] }, 'skip');
    expect(plan.places.map((p) => p.title)).toEqual(['Room/Hall', 'Shelf']);
    expect(plan.things.map((th) => th.title)).toEqual(['1\\/2 inch']);
  });
});
