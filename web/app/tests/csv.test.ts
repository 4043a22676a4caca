import { describe, expect, it } from 'vitest';
import { CSV_HEADER, csvField, inventoryCsv } from '../src/csv';
import { readCsv } from '../src/csvRead';
import { readRecords } from '../src/importPlan';
import { house, tag, thing } from './fixtures';

/** A small RFC 4180 reader, so the tests look at fields rather than at quoting. */
function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') {
      row.push(field);
      field = '';
    } else if (c === '\r' && text[i + 1] === '\n') {
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
      i++;
    } else field += c;
  }
  if (field !== '' || row.length) rows.push([...row, field]);
  return rows;
}

describe('csvField', () => {
  it.each([
    ['plain', 'plain'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['=SUM(A1:A3)', "'=SUM(A1:A3)"],
    ['+7 999', "'+7 999"],
    ['-5 screws', "'-5 screws"],
    ['@home', "'@home"],
    ['=1,2', `"'=1,2"`],
    ['Ящик', 'Ящик'],
    ['', ''],
  ])('%j → %j', (v, out) => expect(csvField(v)).toBe(out));

  it('writes numbers and missing values as they are', () => {
    expect(csvField(-3)).toBe('-3');
    expect(csvField(null)).toBe('');
  });
});

describe('inventoryCsv', () => {
  const red = tag(1, 'red', '#dc2626');
  const tools = tag(2, 'tools');
  const things = [
    thing(10, 6, 'Screws, small', [red, tools], 'M3 "pan" head'),
    thing(11, 2, 'Kettle'),
    thing(12, 6, 'Bolts', null, 'line one\nline two'),
    thing(10, 6, 'Screws, small', [red, tools], 'M3 "pan" head'), // listed under two top places
  ];
  const csv = inventoryCsv(house(), things, new Map([[12, '2024-06-01 09:00:00']]));
  const rows = parseCsv(csv.replace(/^\uFEFF/, ''));

  it('starts with a byte-order mark and the header, and ends lines with CRLF', () => {
    expect(csv.startsWith('\uFEFF' + CSV_HEADER.join(',') + '\r\n')).toBe(true);
    expect(csv.endsWith('\r\n')).toBe(true);
    expect(rows[0]).toEqual([...CSV_HEADER]);
  });

  it('lists places in tree order with their full paths', () => {
    const places = rows.filter((r) => r[0] === 'place').map((r) => [r[1], r[4], r[5]]);
    expect(places).toEqual([
      ['5', 'Garage', ''],
      ['1', 'House', ''],
      ['2', 'House / Kitchen', '1'],
      ['3', 'House / Room', '1'],
      ['4', 'House / Room / Shelf', '3'],
      ['6', 'House / Room / Shelf / Box', '4'],
    ]);
  });

  it('lists each thing once, by place path then title, with tags and reminder', () => {
    const th = rows.filter((r) => r[0] === 'thing');
    expect(th.map((r) => r[2])).toEqual(['Kettle', 'Bolts', 'Screws, small']);
    const screws = th[2];
    expect(screws).toEqual([
      'thing',
      '10',
      'Screws, small',
      'M3 "pan" head',
      'House / Room / Shelf / Box',
      '6',
      'red; tools',
      '',
      '2024-05-01 09:00:00',
      '',
      '',
      '',
    ]);
    expect(th[1][3]).toBe('line one\nline two');
    expect(th[1][7]).toBe('2024-06-01 09:00:00');
  });

  it('gives a counted thing its quantity, unit and threshold, and the others blank cells', () => {
    const stock = (id: number, count: number, unit: string | null, low_at: number | null) => ({
      thing_id: id,
      count,
      unit,
      low_at,
      low: false,
      updated_at: '2024-05-01 09:00:00',
    });
    const counted = inventoryCsv(
      house(),
      things,
      new Map(),
      [],
      new Map([
        [10, stock(10, 1.5, 'kg', 0.25)],
        [11, stock(11, 0, null, null)],
      ]),
    );
    const th = parseCsv(counted.replace(/^\uFEFF/, '')).filter((r) => r[0] === 'thing');
    expect(th.map((r) => [r[2], ...r.slice(9)])).toEqual([
      ['Kettle', '0', '', ''],
      ['Bolts', '', '', ''],
      ['Screws, small', '1.5', 'kg', '0.25'],
    ]);
  });

  it('an empty inventory is the header alone', () => {
    expect(inventoryCsv([], [], new Map())).toBe('\uFEFF' + CSV_HEADER.join(',') + '\r\n');
  });
});

describe('cells a spreadsheet splits at "," or at ";"', () => {
  const TRICKY = [
    'Cable box;=1+1',
    'Cable box,=1+1',
    '=1+1',
    '+7',
    '-5 screws',
    '@home',
    '\tTab',
    '\rCR',
    "'quoted",
    "''two",
    "'=x",
    'say "hi"; ok',
  ];

  it.each([',', ';'] as const)('under %j each cell holding either separator is quoted, none starts a formula', (sep) => {
    for (const title of TRICKY) {
      const cell = csvField(title);
      if (/[,;]/.test(title)) expect(cell.startsWith('"'), `${JSON.stringify(title)} → ${cell}`).toBe(true);
      const read = readCsv(`a${sep}${cell}${sep}b`, 10);
      expect(read.ok && read.rows[0].length, `${JSON.stringify(title)} → ${cell}`).toBe(3);
      const field = read.ok ? read.rows[0][1] : '';
      expect(/^[=+\-@\t\r]/.test(field), `${JSON.stringify(title)} → ${JSON.stringify(field)}`).toBe(false);
    }
  });

  it.each([',', ';'] as const)('under %j the import reads every title back unchanged', (sep) => {
    const things = TRICKY.map((title, i) => thing(100 + i, 2, title));
    const text = inventoryCsv(house(), things, new Map(), [], new Map(), sep);
    const read = readCsv(text, 100);
    expect(read.ok && read.separator).toBe(sep);
    if (!read.ok) return;
    const cols = readRecords(read.rows, read.lines);
    expect(cols.ok).toBe(true);
    if (!cols.ok) return;
    const titles = cols.records.filter((r) => r.type === 'thing').map((r) => r.title);
    expect(titles.sort()).toEqual([...TRICKY].sort());
  });
});
