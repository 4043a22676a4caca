import { en, type MessageKey } from './locales/en';
import { ru } from './locales/ru';

export type Lang = 'en' | 'ru';
export const LANGS: readonly Lang[] = ['en', 'ru'];

const dictionaries: Record<Lang, Record<MessageKey, string>> = { en, ru };

let current: Lang = 'en';

/** First supported language among the browser's preferences; English otherwise. */
export function pickLang(saved: string | null, preferred: readonly string[]): Lang {
  if (saved === 'en' || saved === 'ru') return saved;
  for (const tag of preferred) {
    const base = tag.toLowerCase().split(/[-_]/)[0];
    if (base === 'ru' || base === 'en') return base;
  }
  return 'en';
}

export function setLang(lang: Lang): void {
  current = lang;
  if (typeof document !== 'undefined') document.documentElement.lang = lang;
}

export function getLang(): Lang {
  return current;
}

/** Index of the plural form: English has two, Russian three (one, few, many). */
export function pluralIndex(lang: Lang, n: number): number {
  const a = Math.abs(Math.trunc(n));
  if (lang === 'ru') {
    const d10 = a % 10;
    const d100 = a % 100;
    if (d10 === 1 && d100 !== 11) return 0;
    if (d10 >= 2 && d10 <= 4 && (d100 < 12 || d100 > 14)) return 1;
    return 2;
  }
  return a === 1 ? 0 : 1;
}

function fill(text: string, params?: Record<string, string | number>): string {
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (m, name: string) => (name in params ? String(params[name]) : m));
}

/**
 * Looks a text up in the current language. Texts with "|" hold plural forms,
 * chosen by the parameter n.
 */
export function translate(lang: Lang, key: MessageKey, params?: Record<string, string | number>): string {
  let text = dictionaries[lang][key] ?? en[key] ?? key;
  if (text.includes('|')) {
    const forms = text.split('|');
    const n = typeof params?.n === 'number' ? params.n : Number(params?.n ?? 0);
    text = forms[Math.min(pluralIndex(lang, n), forms.length - 1)];
  }
  return fill(text, params);
}

export function t(key: MessageKey, params?: Record<string, string | number>): string {
  return translate(current, key, params);
}

export function allKeys(lang: Lang): string[] {
  return Object.keys(dictionaries[lang]);
}

export type { MessageKey };
