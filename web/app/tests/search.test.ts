import { describe, expect, it } from 'vitest';
import { indexTree } from '../src/places';
import { findPlaces, fold, matches, pickChoices } from '../src/search';
import { node, place } from './fixtures';

describe('fold makes е and ё one letter and ignores case', () => {
  it.each([
    ['Отвёртка', 'отвертка'],
    ['ЁЛКА', 'елка'],
    ['Box  12', 'box 12'],
    ['ёЁеЕ', 'ееее'],
  ])('%j folds to %j', (input, folded) => {
    expect(fold(input)).toBe(folded);
  });

  it.each([
    ['Отвёртка крестовая', 'отвертка', true],
    ['Отвертка', fold('отвёртка'), true],
    ['Зелёная ель', fold('ЗЕЛЕНАЯ'), true],
    ['Лампа', fold('лампы'), false],
  ])('%j contains %j: %s', (text, folded, yes) => {
    expect(matches(text, folded)).toBe(yes);
  });
});

describe('findPlaces looks in the tree the client already has', () => {
  const index = indexTree([
    node(place(1, 'Кладовая'), node(place(2, 'Ёмкость', 1)), node(place(3, 'Полка с емкостями', 1))),
    node(place(4, 'Garage')),
  ]);
  it('finds titles with е or ё, in tree order', () => {
    expect(findPlaces(index, 'ёмк').map((n) => n.place.id)).toEqual([2, 3]);
    expect(findPlaces(index, 'ЕМК').map((n) => n.place.id)).toEqual([2, 3]);
  });
  it('takes any text, even short or with punctuation, and stops at the limit', () => {
    expect(findPlaces(index, 'ga').map((n) => n.place.id)).toEqual([4]);
    expect(findPlaces(index, 'а', 2)).toHaveLength(2);
    expect(findPlaces(index, '   ')).toEqual([]);
  });
});

describe('pickChoices filters a place picker by title or path', () => {
  const tree = [
    node(place(1, 'Кладовая'), node(place(2, 'Полка', 1), node(place(3, 'Коробка', 2))), node(place(4, 'Ёлочная коробка', 1))),
    node(place(5, 'Гараж'), node(place(6, 'Коробка', 5))),
  ];
  const index = indexTree(tree);
  const all = [...index.values()].map((n) => n.place);
  const ids = (r: { items: { id: number }[] }) => r.items.map((p) => p.id);

  it('lists everything for an empty filter, and matches title or path, е and ё alike', () => {
    expect(ids(pickChoices(index, all, '', null, 40))).toEqual([1, 2, 3, 4, 5, 6]);
    expect(ids(pickChoices(index, all, 'коробка', null, 40))).toEqual([3, 4, 6]);
    expect(ids(pickChoices(index, all, 'гараж', null, 40))).toEqual([5, 6]);
    expect(ids(pickChoices(index, all, 'ЕЛОЧ', null, 40))).toEqual([4]);
    expect(ids(pickChoices(index, all, 'полка / коробка', null, 40))).toEqual([3]);
  });

  it('keeps the current choice in view and counts what the limit leaves out', () => {
    expect(ids(pickChoices(index, all, 'гараж', 2, 40))).toEqual([2, 5, 6]);
    expect(pickChoices(index, all, '', null, 2)).toMatchObject({ more: 4 });
    expect(ids(pickChoices(index, all, '', 6, 2))).toEqual([1, 2, 6]);
  });
});
