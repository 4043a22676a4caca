import { describe, expect, it } from 'vitest';
import { csvLine } from '../src/csv';
import { detectSeparator, readCsv } from '../src/csvRead';

describe('readCsv', () => {
  it.each([
    [
      'plain comma rows',
      'a,b\r\nc,d\r\n',
      [
        ['a', 'b'],
        ['c', 'd'],
      ],
    ],
    [
      'LF line ends and no final line end',
      'a,b\nc,d',
      [
        ['a', 'b'],
        ['c', 'd'],
      ],
    ],
    [
      'a byte-order mark',
      '\uFEFFtitle,path\nx,y',
      [
        ['title', 'path'],
        ['x', 'y'],
      ],
    ],
    ['quotes, doubled quotes and separators inside quotes', '"say ""hi""","a,b"\n', [['say "hi"', 'a,b']]],
    ['line breaks inside quotes, CRLF and LF', '"one\r\ntwo","three\nfour",5\r\n', [['one\r\ntwo', 'three\nfour', '5']]],
    [
      'semicolons from a spreadsheet with decimal commas',
      'title;path\n"1,5 m";Room\n',
      [
        ['title', 'path'],
        ['1,5 m', 'Room'],
      ],
    ],
    [
      'empty fields and blank lines',
      'a,,c\n\n\r\n,\n',
      [
        ['a', '', 'c'],
        ['', ''],
      ],
    ],
    ['Cyrillic text', 'Ящик;Кухня/Полка\n', [['Ящик', 'Кухня/Полка']]],
    ['a quote in the middle of a field stays as it is', 'a"b,c\n', [['a"b', 'c']]],
  ])('%s', (_name, text, rows) => {
    const read = readCsv(text, 100);
    expect(read.ok && read.rows).toEqual(rows);
  });

  // The same file with each kind of line end, inside quotes and out.
  it.each([
    ['LF', '\n'],
    ['CRLF', '\r\n'],
    ['CR', '\r'],
  ])('gives the line each row starts on, across quoted line breaks and blank lines: %s', (_name, end) => {
    const read = readCsv(['h1,h2', '"a', 'b",c', '', 'd,e', ''].join(end), 100);
    expect(read.ok && read.lines).toEqual([1, 2, 5]);
  });

  it.each([
    ['LF', '\n'],
    ['CRLF', '\r\n'],
    ['CR', '\r'],
  ])('names the line a quote left open starts on: %s', (_name, end) => {
    expect(readCsv(['a,b', '"x', 'y",z', 'c,"open', 'd,e', ''].join(end), 10)).toEqual({ ok: false, reason: 'quote', line: 4 });
  });

  it('reads back what the export writes', () => {
    const fields = ['=SUM(A1)', 'two\nlines, "quoted"', 'Ящик / Полка', ''];
    const read = readCsv(csvLine(fields) + '\r\n', 10);
    expect(read.ok && read.rows).toEqual([["'=SUM(A1)", 'two\nlines, "quoted"', 'Ящик / Полка', '']]);
  });

  it('refuses more rows than allowed, and a quote never closed', () => {
    const many = Array.from({ length: 12 }, (_, i) => `r${i}`).join('\n');
    expect(readCsv(many, 11)).toEqual({ ok: false, reason: 'rows', limit: 10 });
    expect(readCsv(many, 12).ok).toBe(true);
    expect(readCsv('a,b\nc,"open\nd,e\n', 10)).toEqual({ ok: false, reason: 'quote', line: 2 });
  });
});

describe('detectSeparator', () => {
  it.each([
    ['a,b,c', ','],
    ['a;b;c', ';'],
    ['"x;y;z",b', ','],
    ['title', ','],
    ['a;b\nc,d,e,f', ';'],
  ])('%j → %j', (line, sep) => expect(detectSeparator(line)).toBe(sep));
});
