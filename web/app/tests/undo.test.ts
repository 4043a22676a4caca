import { describe, expect, it } from 'vitest';
import { flatten, indexTree } from '../src/places';
import { withoutPlaces } from '../src/undo';
import { house } from './fixtures';

const titles = (tree: ReturnType<typeof house>) => flatten(tree).map((f) => `${'-'.repeat(f.depth)}${f.place.title}`);

describe('withoutPlaces', () => {
  it.each([
    ['a place at the top', [5], ['House', '-Kitchen', '-Room', '--Shelf', '---Box']],
    ['a place deep inside', [6], ['Garage', 'House', '-Kitchen', '-Room', '--Shelf']],
    ['two places under different parents', [2, 6], ['Garage', 'House', '-Room', '--Shelf']],
    ['places the tree does not hold', [99], ['Garage', 'House', '-Kitchen', '-Room', '--Shelf', '---Box']],
  ])('leaves out %s, and only that', (_name, ids, want) => {
    const tree = house();
    const before = JSON.stringify(tree);
    const out = withoutPlaces(tree, indexTree(tree), new Set(ids));
    expect(titles(out)).toEqual(want);
    expect(JSON.stringify(tree)).toBe(before);
  });

  it('shares the branches it leaves alone', () => {
    const tree = house();
    const out = withoutPlaces(tree, indexTree(tree), new Set([2]));
    expect(out[0]).toBe(tree[0]);
    expect(out[1].nested?.[0]).toBe(tree[1].nested?.[1]);
  });
});
