// The search made for people (GET find): what the box may send, the words to mark in the hits,
// and the searches kept on this device.

export const FIND_MAX_CHARS = 200;
export const FIND_MAX_WORDS = 10;
export const FIND_PAGE = 30;
/** How long typing must pause before the search is sent. */
export const FIND_DEBOUNCE_MS = 300;

/** Words as the service splits them: runs of letters and digits. */
const WORD = /[\p{L}\p{N}]+/gu;

export function queryWords(q: string): string[] {
  return q.match(WORD) ?? [];
}

export type FindCheck =
  | { ok: true; text: string }
  | { ok: false; reason: 'empty' | 'long' | 'words' };

/** The service's own limits, checked first so the box can say why at once. */
export function checkFind(input: string): FindCheck {
  const text = input.trim();
  if (queryWords(text).length === 0) return { ok: false, reason: 'empty' };
  if ([...text].length > FIND_MAX_CHARS) return { ok: false, reason: 'long' };
  if (queryWords(text).length > FIND_MAX_WORDS) return { ok: false, reason: 'words' };
  return { ok: true, text };
}

/** Lower case, no accents, ё as е: a word as the service compares it. */
export function foldWord(word: string): string {
  return word.toLowerCase().normalize('NFD').replace(/\p{M}/gu, '').replace(/ё/g, 'е').normalize('NFC');
}

export interface Piece {
  text: string;
  mark: boolean;
}

/**
 * The text in pieces, with every word that starts with one of the query's words marked. A
 * word of one or two characters marks only a whole word when it is the query's only word, as
 * the service matches it.
 */
export function markWords(text: string, q: string): Piece[] {
  const words = queryWords(q).map(foldWord);
  const whole = words.length === 1 && [...words[0]].length < 3;
  const out: Piece[] = [];
  let at = 0;
  for (const m of text.matchAll(WORD)) {
    const folded = foldWord(m[0]);
    const hit = words.some((w) => (whole ? folded === w : folded.startsWith(w)));
    if (!hit) continue;
    if (m.index! > at) out.push({ text: text.slice(at, m.index), mark: false });
    out.push({ text: m[0], mark: true });
    at = m.index! + m[0].length;
  }
  if (at < text.length || out.length === 0) out.push({ text: text.slice(at), mark: false });
  return out;
}

export const RECENT_KEY = 'nookery.recentSearches';
export const RECENT_MAX = 8;

/** The searches kept on this device, newest first. */
export function recentSearches(store: Pick<Storage, 'getItem'>): string[] {
  try {
    const v: unknown = JSON.parse(store.getItem(RECENT_KEY) ?? '[]');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string').slice(0, RECENT_MAX) : [];
  } catch {
    return [];
  }
}

/** Puts q first, once (case and accents aside), keeping at most RECENT_MAX. */
export function rememberSearch(store: Pick<Storage, 'getItem' | 'setItem'>, q: string): string[] {
  const key = queryWords(q).map(foldWord).join(' ');
  const kept = recentSearches(store).filter((x) => queryWords(x).map(foldWord).join(' ') !== key);
  const next = [q.trim(), ...kept].slice(0, RECENT_MAX);
  try {
    store.setItem(RECENT_KEY, JSON.stringify(next));
  } catch {
    // A full or refused storage only loses the list.
  }
  return next;
}

export function forgetSearches(store: Pick<Storage, 'removeItem'>): void {
  try {
    store.removeItem(RECENT_KEY);
  } catch {
    // nothing kept, nothing to forget
  }
}
