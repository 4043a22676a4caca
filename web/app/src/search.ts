import { pathText, type PlaceIndex, type PlaceNode } from './places';
import type { Place } from './types';

// Filtering the place tree the client already has, as the place pickers and labels do.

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
