import { describe, expect, it } from 'vitest';
import { readCsv } from '../src/csvRead';
import { decodeText, ENCODINGS } from '../src/textDecode';

// A sheet as a Russian spreadsheet saves it: Windows-1251 from its code table (А–я at
// 0xC0–0xFF, Ё 0xA8, ё 0xB8); the other single-byte encodings from that, letter by letter.
const CSV = 'path;title\r\nКухня / Шкаф;Ёлочные игрушки\r\nКладовая;Щётка для обуви\r\n';
const WIN1251 = Uint8Array.from(
  [...CSV].map((ch) => {
    const c = ch.charCodeAt(0);
    if (c < 0x80) return c;
    if (c >= 0x410 && c <= 0x44f) return c - 0x410 + 0xc0;
    if (c === 0x401) return 0xa8;
    if (c === 0x451) return 0xb8;
    throw new Error(ch);
  }),
);
const reencode = (bytes: Uint8Array, to: string) => {
  // Byte by byte through the 1251 table and back out of `to`'s table: both are single-byte.
  const table = new Map<string, number>();
  const dec = new TextDecoder(to);
  for (let b = 0; b < 256; b++) table.set(dec.decode(Uint8Array.of(b)), b);
  return Uint8Array.from([...new TextDecoder('windows-1251').decode(bytes)].map((ch) => table.get(ch)!));
};

describe('decodeText', () => {
  it.each([
    ['windows-1251', WIN1251],
    ['koi8-r', reencode(WIN1251, 'koi8-r')],
    ['ibm866', reencode(WIN1251, 'ibm866')],
  ] as const)('a file in %s is read as it, without "�"', (enc, bytes) => {
    const d = decodeText(bytes);
    expect(d).toEqual({ text: CSV, encoding: enc, by: 'guess' });
    const read = readCsv(d.text, 10);
    expect(read.ok && read.rows[1]).toEqual(['Кухня / Шкаф', 'Ёлочные игрушки']);
  });

  it('UTF-8 is read as UTF-8, with or without a byte-order mark; UTF-16 by its mark', () => {
    const utf8 = new TextEncoder().encode(CSV);
    expect(decodeText(utf8)).toEqual({ text: CSV, encoding: 'utf-8', by: 'valid' });
    const bom = Uint8Array.from([0xef, 0xbb, 0xbf, ...utf8]);
    expect(decodeText(bom)).toMatchObject({ text: CSV, encoding: 'utf-8', by: 'bom' });
    const le = new Uint8Array(2 + CSV.length * 2);
    le.set([0xff, 0xfe]);
    for (let i = 0; i < CSV.length; i++) ((le[2 + 2 * i] = CSV.charCodeAt(i) & 0xff), (le[3 + 2 * i] = CSV.charCodeAt(i) >> 8));
    expect(decodeText(le)).toMatchObject({ text: CSV, encoding: 'utf-16le', by: 'bom' });
  });

  it('the encoding the user names wins, and every one offered can be read', () => {
    expect(decodeText(WIN1251, 'koi8-r')).toMatchObject({ encoding: 'koi8-r', by: 'chosen' });
    expect(decodeText(WIN1251, 'koi8-r').text).not.toBe(CSV);
    for (const enc of ENCODINGS) expect(() => decodeText(WIN1251, enc)).not.toThrow();
  });
});
