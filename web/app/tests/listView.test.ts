import { describe, expect, it } from 'vitest';
import { fold } from '../src/search';
import {
  DEFAULT_VIEW,
  filterThings,
  needsReminders,
  sortThings,
  thingsByTag,
  viewFromText,
  viewToText,
  type ListView,
} from '../src/listView';
import type { ThingExt } from '../src/types';
import { tag, thing } from './fixtures';

const tools = tag(1, 'tools');
const red = tag(2, 'red');
const garden = tag(3, 'garden');
function changed(th: ThingExt, at: string): ThingExt {
  return { ...th, updated_at: at };
}
const things = [
  changed(thing(1, 9, 'Saw', [red, tools]), '2024-05-03 10:00:00'),
  changed(thing(2, 9, 'drill', [tools]), '2024-05-04 08:00:00'),
  changed(thing(3, 9, 'Ёлочные игрушки', null, 'box of red balls'), '2024-04-01 00:00:00'),
  changed(thing(4, 9, 'Rake', [garden, red]), '2024-05-03 10:00:00'),
  changed(thing(5, 9, 'аптечка'), '2024-01-01 12:00:00'),
  changed(thing(6, 9, 'Box 10'), '2024-02-01 12:00:00'),
  changed(thing(7, 9, 'Box 9'), '2024-02-01 12:00:01'),
];
const folded = things.map((th) => fold(`${th.title} ${th.description} ${(th.tags ?? []).map((t) => t.title).join(' ')}`));
const reminders = new Map<number, string | null>([
  [1, '2025-01-10 09:00:00'],
  [2, null],
  [4, '2024-12-31 23:00:00'],
  [5, '2025-01-10 09:00:00'],
]);
const ids = (list: ThingExt[]) => list.map((th) => th.id);

describe('which things a view shows', () => {
  it.each([
    ['nothing chosen: all', '', [], false, [1, 2, 3, 4, 5, 6, 7]],
    ['one tag', '', [2], false, [1, 4]],
    ['two tags: things carrying both', '', [1, 2], false, [1]],
    ['a tag nothing carries', '', [99], false, []],
    ['with a reminder (unknown and none are out)', '', [], true, [1, 4, 5]],
    ['tag and reminder', '', [1], true, [1]],
    ['text with tag: the text may be in a description', 'red', [], false, [1, 3, 4]],
    ['text, tag and reminder together', 'r', [2], true, [1, 4]],
  ])('%s', (_, text, tags, reminder, want) => {
    expect(ids(filterThings(things, folded, fold(text), { tags, reminder }, reminders))).toEqual(want);
  });
});

describe('orders of a place’s things', () => {
  it('by title as a person reads them: case aside, numbers as numbers, Latin before Cyrillic in English', () => {
    expect(sortThings(things, 'title', reminders, 'en').map((th) => th.title)).toEqual([
      'Box 9',
      'Box 10',
      'drill',
      'Rake',
      'Saw',
      'аптечка',
      'Ёлочные игрушки',
    ]);
  });
  it('by title in Russian puts Ё with Е, after А', () => {
    const ru = sortThings(things, 'title', reminders, 'ru').map((th) => th.title);
    expect(ru.indexOf('аптечка')).toBeLessThan(ru.indexOf('Ёлочные игрушки'));
    const words = ['жук', 'Ёж', 'еда', 'Яблоко', 'арбуз'].map((w, i) => thing(i + 1, 1, w));
    expect(sortThings(words, 'title', new Map(), 'ru').map((th) => th.title)).toEqual(['арбуз', 'еда', 'Ёж', 'жук', 'Яблоко']);
  });
  it('by change: the latest first, equal times by the newer id', () => {
    expect(ids(sortThings(things, 'changed', reminders, 'en'))).toEqual([2, 4, 1, 3, 7, 6, 5]);
  });
  it('by reminder: the soonest first, equal dates by title, things without one last', () => {
    expect(ids(sortThings(things, 'reminder', reminders, 'en'))).toEqual([4, 1, 5, 7, 6, 2, 3]);
  });
  it('leaves the given list as it was', () => {
    const before = ids(things);
    sortThings(things, 'title', reminders, 'en');
    expect(ids(things)).toEqual(before);
  });
});

describe('the view kept for Back', () => {
  it('comes back as it was stored', () => {
    const v: ListView = { text: 'дрель', tags: [3, 1], reminder: true, sort: 'reminder' };
    expect(viewFromText(viewToText(v))).toEqual(v);
  });
  it.each([
    ['nothing stored', null],
    ['not JSON', '{oops'],
    ['not an object', '"title"'],
    ['null', 'null'],
  ])('%s gives the default', (_, text) => {
    expect(viewFromText(text)).toEqual(DEFAULT_VIEW);
  });
  it('drops what is out of shape, field by field', () => {
    expect(viewFromText(JSON.stringify({ text: 5, tags: [1, 'x', -2, 2.5, 7], reminder: 'yes', sort: 'price' }))).toEqual({
      text: '',
      tags: [1, 7],
      reminder: false,
      sort: 'changed',
    });
  });
  it('needs the reminders only to filter or sort by them', () => {
    expect(needsReminders(DEFAULT_VIEW)).toBe(false);
    expect(needsReminders({ ...DEFAULT_VIEW, reminder: true })).toBe(true);
    expect(needsReminders({ ...DEFAULT_VIEW, sort: 'reminder' })).toBe(true);
    expect(needsReminders({ ...DEFAULT_VIEW, sort: 'title', tags: [1] })).toBe(false);
  });
});

describe('the things of each tag', () => {
  it('lists a thing under every tag it carries, each list by title, untagged things nowhere', () => {
    const byTag = thingsByTag(things, 'en');
    expect([...byTag.keys()].sort()).toEqual([1, 2, 3]);
    expect(byTag.get(1)!.map((th) => th.title)).toEqual(['drill', 'Saw']);
    expect(ids(byTag.get(2)!)).toEqual([4, 1]);
    expect(ids(byTag.get(3)!)).toEqual([4]);
  });
  it('is empty for no things', () => {
    expect(thingsByTag([], 'ru').size).toBe(0);
  });
});
