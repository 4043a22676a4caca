import { describe, expect, it } from 'vitest';
import { canMovePlace, flatten, indexTree, parentChoices, pathText, subtreeIds } from '../src/places';
import { house } from './fixtures';

describe('place tree helpers', () => {
  const tree = house();
  const index = indexTree(tree);

  it('indexes paths and depths', () => {
    expect(pathText(index, 6)).toBe('House / Room / Shelf / Box');
    expect(index.get(6)?.depth).toBe(3);
    expect(index.get(5)?.depth).toBe(0);
    expect(pathText(index, 99)).toBe('');
  });

  it('flattens depth first in the order given', () => {
    expect(flatten(tree).map((e) => `${e.depth}:${e.place.title}`)).toEqual([
      '0:Garage',
      '0:House',
      '1:Kitchen',
      '1:Room',
      '2:Shelf',
      '3:Box',
    ]);
  });

  it.each([
    [1, [1, 2, 3, 4, 6]],
    [3, [3, 4, 6]],
    [6, [6]],
    [5, [5]],
  ])('subtree of %d is %j', (id, ids) => {
    expect([...subtreeIds(index, id)].sort()).toEqual(ids.sort());
  });

  it.each([
    [3, ['Garage', 'House', 'Kitchen']],
    [1, ['Garage']],
    [6, ['Garage', 'House', 'Kitchen', 'Room', 'Shelf']],
  ])('a place %d may move only outside its own subtree: %j', (id, titles) => {
    expect(parentChoices(tree, id).map((e) => e.place.title)).toEqual(titles);
  });

  it.each([
    [3, null, true],
    [3, 2, true],
    [3, 3, false],
    [3, 6, false],
    [1, 4, false],
    [6, 5, true],
    [6, 404, false],
  ])('canMovePlace(%d → %s) is %s', (id, parent, ok) => {
    expect(canMovePlace(index, id, parent)).toBe(ok);
  });
});
