import { describe, expect, it } from 'vitest';
import { inventoryCsv } from '../src/csv';
import { rowOrder } from '../src/importRun';
import { readCsv } from '../src/csvRead';
import {
  parseReminder,
  planImport,
  readRecords,
  splitPath,
  splitTags,
  type Existing,
  type ImportPlan,
  type PlaceRef,
} from '../src/importPlan';
import { inputToRfc3339 } from '../src/time';
import { house, node, place, tag, thing } from './fixtures';

const EMPTY: Existing = { tree: [], things: [], tags: [] };

function plan(text: string, existing: Existing = EMPTY, mode: 'skip' | 'create' = 'skip'): ImportPlan {
  const read = readCsv(text, 1000);
  if (!read.ok) throw new Error('unreadable');
  const cols = readRecords(read.rows, read.lines);
  if (!cols.ok) throw new Error(`missing ${cols.missing}`);
  return planImport(cols, existing, mode);
}

/** The planned place as a path of titles; existing places as "#id". */
function pathOf(p: ImportPlan, ref: PlaceRef): string {
  const parts: string[] = [];
  for (let r = ref; r !== null;) {
    if ('existing' in r) {
      parts.push(`#${r.existing}`);
      break;
    }
    parts.push(p.places[r.planned].title);
    r = p.places[r.planned].parent;
  }
  return parts.reverse().join('/');
}

describe('paths and tag lists', () => {
  it.each([
    ['Room/Cupboard/Shelf/Box', ['Room', 'Cupboard', 'Shelf', 'Box']],
    [' House / Kitchen ', ['House', 'Kitchen']],
    ['Garage/1\\/2 inch bits', ['Garage', '1/2 inch bits']],
    ['C:\\\\/Temp', ['C:\\', 'Temp']],
    ['Room//Box/', ['Room', 'Box']],
    ['', []],
  ])('%j', (cell, parts) => expect(splitPath(cell)).toEqual(parts));

  it('splits tags at ";" with the same escape', () => {
    expect(splitTags('red; tools ;; a\\;b')).toEqual(['red', 'tools', 'a;b']);
  });
});

describe('parseReminder', () => {
  it.each([
    ['', null],
    ['2025-03-01 09:30:00', inputToRfc3339('2025-03-01T09:30:00')],
    ['2025-03-01 09:30', inputToRfc3339('2025-03-01T09:30')],
    ['2025-03-01T18:05', inputToRfc3339('2025-03-01T18:05')],
    ['2025-03-01', inputToRfc3339('2025-03-01T09:00')],
    ['1.3.2025', inputToRfc3339('2025-03-01T09:00')],
    ['01.03.2025 07:15', inputToRfc3339('2025-03-01T07:15')],
    ['2025-03-01T09:30:00Z', '2025-03-01T09:30:00Z'],
    ['2025-03-01T09:30:00+03:00', '2025-03-01T09:30:00+03:00'],
    ['2025-02-30', 'bad'],
    ['2025-13-01 10:00', 'bad'],
    ['31.04.2025', 'bad'],
    ['tomorrow', 'bad'],
    ['2025-03-01T25:00:00Z', 'bad'],
  ])('%j', (cell, want) => expect(parseReminder(cell)).toBe(want));
});

describe('planImport from a plain sheet', () => {
  const sheet = [
    'path;title;description;tags;reminder',
    'Дом/Кухня/Шкаф/Полка;Чайник;"Белый,\nэлектрический";"кухня; техника";2030-01-02',
    'дом / кухня / шкаф / полка;Кружка;;кухня;',
    'Дом/Кладовка;;no title;;',
    'Дом/Кладовка;Дрель;;;not a date',
    ';Nowhere;;;',
    'Garage/1\\/2 inch/Box;Bits;;tools;',
  ].join('\r\n');

  it('makes each place of a path once, parents first, matching titles without case', () => {
    const p = plan(sheet);
    expect(p.format).toBe('simple');
    expect(p.places.map((_pl, i) => pathOf(p, { planned: i }))).toEqual([
      'Дом',
      'Дом/Кухня',
      'Дом/Кухня/Шкаф',
      'Дом/Кухня/Шкаф/Полка',
      'Garage',
      'Garage/1/2 inch',
      'Garage/1/2 inch/Box',
    ]);
    for (const pl of p.places) if (pl.parent && 'planned' in pl.parent) expect(pl.parent.planned).toBeLessThan(p.places.indexOf(pl));
    expect(p.things.map((th) => [th.title, pathOf(p, th.place)])).toEqual([
      ['Чайник', 'Дом/Кухня/Шкаф/Полка'],
      ['Кружка', 'Дом/Кухня/Шкаф/Полка'],
      ['Bits', 'Garage/1/2 inch/Box'],
    ]);
    expect(p.things[0]).toMatchObject({
      description: 'Белый,\nэлектрический',
      tags: ['кухня', 'техника'],
      reminder: inputToRfc3339('2030-01-02T09:00'),
    });
    expect(p.reminders).toBe(1);
  });

  it('refuses rows with an empty title, a bad date or no place, by line', () => {
    expect(plan(sheet).refused).toEqual([
      { line: 5, title: '', reason: 'emptyTitle', cell: '' },
      { line: 6, title: 'Дрель', reason: 'badDate', cell: 'not a date' },
      { line: 7, title: 'Nowhere', reason: 'noPlace', cell: '' },
    ]);
  });

  it('makes the tags the service lacks, once each, and reuses the ones it has', () => {
    const p = plan(sheet, { tree: [], things: [], tags: [tag(1, 'Tools')] });
    expect(p.tags.map((tg) => tg.title)).toEqual(['кухня', 'техника']);
    expect(p.tags.every((tg) => /^#[0-9a-f]{6}$/.test(tg.style))).toBe(true);
  });

  const existing: Existing = {
    tree: [node(place(1, 'Дом'), node(place(2, 'Кухня', 1)))],
    things: [thing(9, 2, 'ЧАЙНИК ')],
    tags: [],
  };
  const small = 'path,title\nДом/Кухня,Чайник\nДом/Кухня,Кружка\nДом/Кухня/Шкаф,Тарелка\n';

  it('reports existing places and things, and skips them when asked', () => {
    const p = plan(small, existing, 'skip');
    expect(p.duplicates.map((d) => [d.kind, d.title, d.placeId])).toEqual([
      ['place', 'Дом', 1],
      ['place', 'Кухня', 2],
      ['thing', 'Чайник', 2],
    ]);
    expect(p.places.map((_pl, i) => pathOf(p, { planned: i }))).toEqual(['#2/Шкаф']);
    expect(p.things.map((th) => [th.title, pathOf(p, th.place)])).toEqual([
      ['Кружка', '#2'],
      ['Тарелка', '#2/Шкаф'],
    ]);
  });

  it('makes them again when asked', () => {
    const p = plan(small, existing, 'create');
    // The new "Дом" holds nothing yet, so only the top place is a duplicate.
    expect(p.duplicates.map((d) => d.kind)).toEqual(['place']);
    expect(p.places.map((_pl, i) => pathOf(p, { planned: i }))).toEqual(['Дом', 'Дом/Кухня', 'Дом/Кухня/Шкаф']);
    expect(p.things.map((th) => th.title)).toEqual(['Чайник', 'Кружка', 'Тарелка']);
  });

  it('names the missing columns', () => {
    const read = readCsv('name,colour\nx,y\n', 10);
    expect(read.ok && readRecords(read.rows, read.lines)).toEqual({ ok: false, missing: ['path'] });
  });
});

describe('planImport of the export', () => {
  const red = tag(1, 'red; hot', '#dc2626');
  const tools = tag(2, 'Tools', 'border #16a34a');
  const tree = [
    node(place(5, '=Garage')),
    node(
      place(1, 'House'),
      node(place(2, 'Kitchen', 1)),
      node(place(3, 'Room 1/2', 1), node(place(4, 'Shelf', 3), node(place(6, "'Box", 4), node(place(7, 'Box', 6))))),
    ),
  ];
  const things = [
    thing(10, 6, 'Screws, small', [red, tools], 'M3 "pan" head'),
    thing(11, 2, 'Kettle'),
    thing(12, 7, 'Bolts', null, 'line one\nline two'),
    thing(13, 7, '-5 °C', [tools]),
  ];
  const reminders = new Map([[12, '2031-06-01 09:00:00']]);
  const csv = inventoryCsv(tree, things, reminders, [red, tools, tag(3, 'unused', '#7c3aed')]);

  it('gives back the same tree, things, tags with styles and reminders', () => {
    const p = plan(csv);
    expect(p.format).toBe('export');
    expect(p.refused).toEqual([]);
    expect(p.places.map((_pl, i) => pathOf(p, { planned: i }))).toEqual([
      '=Garage',
      'House',
      'House/Kitchen',
      'House/Room 1/2',
      'House/Room 1/2/Shelf',
      "House/Room 1/2/Shelf/'Box",
      "House/Room 1/2/Shelf/'Box/Box",
    ]);
    const got = p.things.map((th) => [th.title, th.description, pathOf(p, th.place), th.tags, th.reminder]);
    expect(got).toEqual([
      ['Kettle', '', 'House/Kitchen', [], null],
      ['Screws, small', 'M3 "pan" head', "House/Room 1/2/Shelf/'Box", ['red; hot', 'Tools'], null],
      ['-5 °C', '', "House/Room 1/2/Shelf/'Box/Box", ['Tools'], null],
      ['Bolts', 'line one\nline two', "House/Room 1/2/Shelf/'Box/Box", [], inputToRfc3339('2031-06-01T09:00:00')],
    ]);
    expect(p.tags).toEqual([
      { title: 'red; hot', style: '#dc2626' },
      { title: 'Tools', style: 'border #16a34a' },
      { title: 'unused', style: '#7c3aed' },
    ]);
  });

  it('rebuilds a tree deeper than the shortened path column shows, by id', () => {
    let deep = node(place(100, 'L100', 99));
    for (let id = 99; id >= 1; id--) deep = node(place(id, `L${id}`, id === 1 ? null : id - 1), deep);
    const p = plan(inventoryCsv([deep], [thing(1, 100, 'Needle')], new Map()));
    expect(p.places).toHaveLength(100);
    expect(p.places[99].depth).toBe(99);
    expect(pathOf(p, p.things[0].place).split('/')).toEqual(Array.from({ length: 100 }, (_, i) => `L${i + 1}`));
  });

  it('refuses rows whose place is neither in the file nor readable from the path, and parent loops', () => {
    const text = [
      'type,id,title,description,path,place_id,tags,reminder,updated_at,style',
      'place,1,Top,,Top,,,,,',
      'place,2,Lost,,Gone / Lost,99,,,,',
      'place,3,A,,,4,,,,',
      'place,4,B,,,3,,,,',
      'thing,7,In lost,,… / Lost,2,,,,',
      'thing,8,By path,,Top / New,42,,,,',
      'widget,9,What,,,,,,,',
    ].join('\n');
    const p = plan(text);
    expect(p.refused.map((r) => [r.line, r.reason])).toEqual([
      [3, 'unknownPlace'],
      [4, 'unknownPlace'],
      [5, 'unknownPlace'],
      [6, 'unknownPlace'],
      [8, 'badType'],
    ]);
    expect(p.things.map((th) => [th.title, pathOf(p, th.place)])).toEqual([['By path', 'Top/New']]);
    expect(p.places.map((pl) => pl.title)).toEqual(['Top', 'New']);
  });

  it('into the house it came from, everything is a duplicate and nothing is made', () => {
    const p = plan(inventoryCsv(house(), [thing(10, 6, 'Screws')], new Map()), {
      tree: house(),
      things: [thing(10, 6, 'Screws')],
      tags: [],
    });
    expect(p.places).toEqual([]);
    expect(p.things).toEqual([]);
    expect(p.duplicates.filter((d) => d.kind === 'place')).toHaveLength(6);
    expect(p.duplicates.filter((d) => d.kind === 'thing')).toHaveLength(1);
  });
});

describe('stock columns', () => {
  const stock = (id: number, count: number, unit: string | null, low_at: number | null) => ({
    thing_id: id,
    count,
    unit,
    low_at,
    low: false,
    updated_at: '2024-05-01 09:00:00',
  });
  const tree = [node(place(1, 'Pantry'), node(place(2, 'Shelf', 1)))];
  const things = [thing(10, 2, 'Flour'), thing(11, 1, 'Batteries'), thing(12, 1, 'Kettle')];

  it('an export with stocks gives them back; a thing without one has none', () => {
    const csv = inventoryCsv(
      tree,
      things,
      new Map(),
      [],
      new Map([
        [10, stock(10, 1.5, 'kg', 0.5)],
        [11, stock(11, 8, 'pcs', null)],
      ]),
    );
    const p = plan(csv);
    expect(p.refused).toEqual([]);
    expect(p.things.map((th) => [th.title, th.stock])).toEqual([
      ['Batteries', { count: 8, unit: 'pcs', low_at: null }],
      ['Kettle', null],
      ['Flour', { count: 1.5, unit: 'kg', low_at: 0.5 }],
    ]);
  });

  it('an export written before the stock columns imports as it did', () => {
    const old = inventoryCsv(tree, things, new Map([[12, '2031-06-01 09:00:00']]))
      .split('\r\n')
      .map((line) => line.split(',').slice(0, 9).join(','))
      .join('\r\n');
    expect(old.startsWith('\uFEFFtype,id,title,description,path,place_id,tags,reminder,updated_at\r\n')).toBe(true);
    const p = plan(old);
    expect(p.refused).toEqual([]);
    expect(p.things.map((th) => [th.title, pathOf(p, th.place), th.reminder, th.stock])).toEqual([
      ['Batteries', 'Pantry', null, null],
      ['Kettle', 'Pantry', inputToRfc3339('2031-06-01T09:00:00'), null],
      ['Flour', 'Pantry/Shelf', null, null],
    ]);
  });

  it('reads Russian headers and decimal commas, and refuses what is no count', () => {
    const p = plan(
      'путь,название,количество,единица,мало при\nКладовка,Мука,"1,5",кг,"0,5"\nКладовка,Соль,-1,,\n' +
        'Кладовка,Сахар,,кг,\nКладовка,Рис,1.2345,,\nКладовка,Чай,,,\nКладовка,Перец,3,' +
        'ж'.repeat(21) +
        ',\n',
    );
    expect(p.things.map((th) => [th.title, th.stock])).toEqual([
      ['Мука', { count: 1.5, unit: 'кг', low_at: 0.5 }],
      ['Чай', null],
    ]);
    expect(p.refused.map((r) => [r.line, r.reason])).toEqual([
      [3, 'badQuantity'],
      [4, 'badQuantity'],
      [5, 'badQuantity'],
      [7, 'badQuantity'],
    ]);
  });
});

describe('rowOrder', () => {
  it('sends rows in file order, each place before what goes into it, even when the file names a parent later', () => {
    const text = [
      'type,id,title,description,path,place_id,tags,reminder,updated_at',
      'place,2,Child,,,1,,,,',
      'thing,8,Early,,,2,,,,',
      'place,1,Parent,,,,,,,',
      'place,3,Other,,,,,,,',
      'thing,9,Late,,,3,,,,',
    ].join('\n');
    const p = plan(text);
    const order = rowOrder(p).map((s) => (s.kind === 'place' ? p.places[s.i].title : p.things[s.i].title));
    expect(order).toEqual(['Parent', 'Child', 'Early', 'Other', 'Late']);
  });
});
