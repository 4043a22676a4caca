import { pathText, type PlaceIndex, type PlaceNode } from './places';
import type { Place } from './types';

// The service searches only texts made of Latin and Cyrillic letters (ё included), digits and
// spaces, at least three characters once trimmed; anything else it refuses with 400 {}.
// Checking here first lets us say why.

const ALLOWED_CHAR = /^[A-Za-zЁА-Яа-яё0-9 ]$/u;

export type SearchCheck =
  | { ok: true; text: string }
  | { ok: false; reason: 'empty' }
  | { ok: false; reason: 'short' }
  | { ok: false; reason: 'chars'; bad: string[] };

export const MIN_SEARCH_LENGTH = 3;

export function checkSearch(input: string): SearchCheck {
  if (input.length === 0) return { ok: false, reason: 'empty' };
  const bad: string[] = [];
  for (const ch of input) {
    if (!ALLOWED_CHAR.test(ch) && !bad.includes(ch)) bad.push(ch);
  }
  if (bad.length > 0) return { ok: false, reason: 'chars', bad };
  const text = input.trim();
  if (text.length === 0) return { ok: false, reason: 'empty' };
  if ([...text].length < MIN_SEARCH_LENGTH) return { ok: false, reason: 'short' };
  return { ok: true, text };
}

/** Shows invisible offenders (tabs, other spaces) readably in the refusal message. */
export function describeChar(ch: string): string {
  if (/\s/u.test(ch)) return `U+${ch.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}`;
  return ch;
}

/**
 * A text as the searches compare it: lower case, with ё written as е (Russian writes «е» for
 * «ё» as often as not), and runs of white space as one space.
 */
export function fold(text: string): string {
  return text.toLowerCase().replace(/ё/g, 'е').replace(/\s+/g, ' ');
}

/** Whether `text` contains `folded` (already folded), compared as `fold` does. */
export function matches(text: string, folded: string): boolean {
  return folded === '' || fold(text).includes(folded);
}

/** Places whose title contains the text, in tree order, at most `limit` of them. */
export function findPlaces(index: PlaceIndex, text: string, limit = 50): PlaceNode[] {
  const f = fold(text.trim());
  if (f === '') return [];
  const out: PlaceNode[] = [];
  for (const node of index.values()) {
    if (fold(node.place.title).includes(f)) {
      out.push(node);
      if (out.length >= limit) break;
    }
  }
  return out;
}

export const PICKER_LIMIT = 40;

/**
 * What a place picker lists for the filter text: the places whose title or path contains it,
 * in the order given, at most `limit`; the current choice always stays in the list, so the
 * picked radio never disappears while typing. `more` counts the matches left out.
 */
export function pickChoices(
  index: PlaceIndex,
  choices: readonly Place[],
  filter: string,
  current: number | null,
  limit: number,
): { items: Place[]; more: number } {
  const f = fold(filter.trim());
  const items: Place[] = [];
  let more = 0;
  for (const p of choices) {
    const hit = f === '' || fold(p.title).includes(f) || fold(pathText(index, p.id)).includes(f);
    if (!hit && p.id !== current) continue;
    if (items.length < limit || p.id === current) items.push(p);
    else more++;
  }
  return { items, more };
}
