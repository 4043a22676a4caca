// A CSV file's bytes as text. Spreadsheets on Russian systems often save in Windows-1251 (older
// ones in KOI8-R or DOS 866), which read as UTF-8 gives "�������". A byte-order mark names the
// encoding; bytes that are valid UTF-8 are read as UTF-8; anything else is read as the Cyrillic
// single-byte encoding that gives the more likely text. The user may name another.

export const ENCODINGS = ['utf-8', 'windows-1251', 'koi8-r', 'ibm866', 'windows-1252', 'utf-16le', 'utf-16be'] as const;
export type Encoding = (typeof ENCODINGS)[number];

export interface Decoded {
  text: string;
  encoding: Encoding;
  /** How the encoding was found: named by the user, by a byte-order mark, valid UTF-8, or guessed. */
  by: 'chosen' | 'bom' | 'valid' | 'guess';
}

const decode = (bytes: Uint8Array, enc: Encoding) => new TextDecoder(enc).decode(bytes);

// Text in a wrong Cyrillic single-byte encoding swaps letter case (KOI8-R against Windows-1251)
// or turns letters into box drawing (866): the likely reading has the most lower-case letters.
function lowerCyrillic(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if ((c >= 0x430 && c <= 0x44f) || c === 0x451) n++;
  }
  return n;
}

export function decodeText(bytes: Uint8Array, chosen: Encoding | 'auto' = 'auto'): Decoded {
  if (chosen !== 'auto') return { text: decode(bytes, chosen), encoding: chosen, by: 'chosen' };
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return { text: decode(bytes, 'utf-8'), encoding: 'utf-8', by: 'bom' };
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return { text: decode(bytes, 'utf-16le'), encoding: 'utf-16le', by: 'bom' };
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return { text: decode(bytes, 'utf-16be'), encoding: 'utf-16be', by: 'bom' };
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), encoding: 'utf-8', by: 'valid' };
  } catch {
    // not UTF-8: one of the single-byte encodings below
  }
  let best: Decoded | null = null;
  let bestScore = -1;
  for (const encoding of ['windows-1251', 'koi8-r', 'ibm866'] as const) {
    const text = decode(bytes, encoding);
    const score = lowerCyrillic(text);
    if (score > bestScore) ((best = { text, encoding, by: 'guess' }), (bestScore = score));
  }
  return best!;
}
