// The service searches only texts made of Latin and Cyrillic letters (no ё), digits and
// spaces, at least three characters once trimmed; anything else it refuses with 400 {}.
// Checking here first lets us say why.

const ALLOWED_CHAR = /^[A-Za-zА-Яа-я0-9 ]$/u;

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
