import { describe, expect, it } from 'vitest';
import {
  canMovePlace,
  choiceLabel,
  flatten,
  INDENT_MAX,
  indexTree,
  parentChoices,
  PATH_HEAD,
  PATH_MAX,
  PATH_TAIL,
  pathText,
  shortPath,
  shortPathBelow,
  shortPathText,
  subtreeIds,
  visibleRows,
} from '../src/places';
import type { PlaceTree } from '../src/types';
import { house, node, place } from './fixtures';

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

/** A chain of `depth` places, each inside the one before, built without recursion. */
function chain(depth: number): PlaceTree[] {
  const top = node(place(1, 'level 1'));
  let at = top;
  for (let i = 2; i <= depth; i++) {
    const next = node(place(i, `level ${i}`, i - 1));
    at.nested = [next];
    at = next;
  }
  return [top];
}

describe('a tree 100,000 levels deep', () => {
  const depth = 100_000;
  const tree = chain(depth);
  const index = indexTree(tree);

  it('is indexed and flattened to its full depth', () => {
    expect(index.size).toBe(depth);
    expect(index.get(depth)?.depth).toBe(depth - 1);
    expect(index.get(depth)?.parent?.place.id).toBe(depth - 1);
    const flat = flatten(tree);
    expect(flat.length).toBe(depth);
    expect(flat.every((e, i) => e.place.id === i + 1 && e.depth === i && e.parent?.id === (i === 0 ? undefined : i))).toBe(true);
  });

  it('gives short paths', () => {
    expect(pathText(index, depth)).toBe('level 1 / level 2 / … / level 99997 / level 99998 / level 99999 / level 100000');
    expect(shortPath(index, depth).skipped).toBe(depth - PATH_HEAD - PATH_TAIL);
    expect(pathText(index, PATH_MAX)).toBe('level 1 / level 2 / level 3 / level 4 / level 5 / level 6 / level 7');
    expect(pathText(index, PATH_MAX + 1)).toBe('level 1 / level 2 / … / level 5 / level 6 / level 7 / level 8');
    const below = shortPathBelow(index, 1, depth)!;
    expect(shortPathText(below)).toBe('level 2 / level 3 / … / level 99997 / level 99998 / level 99999 / level 100000');
    expect(shortPathText(shortPathBelow(index, depth - 3, depth)!)).toBe('level 99998 / level 99999 / level 100000');
    expect(shortPathBelow(index, depth, 1)).toBeNull();
  });

  it('finds subtrees and refuses a move inside one', () => {
    expect(subtreeIds(index, 1).size).toBe(depth);
    expect(subtreeIds(index, depth - 9).size).toBe(10);
    expect(parentChoices(tree, depth - 9).map((e) => e.place.id)).toEqual(Array.from({ length: depth - 10 }, (_, i) => i + 1));
    expect(canMovePlace(index, 1, depth)).toBe(false);
    expect(canMovePlace(index, depth, 1)).toBe(true);
    expect(canMovePlace(index, 50_000, 50_001)).toBe(false);
  });

  it('labels picker entries within a bounded length', () => {
    const labels = flatten(tree).map(choiceLabel);
    expect(labels[1]).toBe('\u00a0\u00a0└ level 2');
    expect(labels[INDENT_MAX]).toBe(`${'\u00a0\u00a0'.repeat(INDENT_MAX)}└ level ${INDENT_MAX + 1}`);
    expect(labels[depth - 1]).toBe(`${'\u00a0\u00a0'.repeat(INDENT_MAX)}└ … / level 99999 / level 100000`);
    expect(Math.max(...labels.map((l) => l.length))).toBeLessThan(60);
  });

  it('shows as many rows as are open', () => {
    expect(visibleRows(tree, new Set()).map((r) => r.node.place.id)).toEqual([1]);
    const rows = visibleRows(tree, new Set(index.keys()));
    expect(rows.length).toBe(depth);
    expect(rows.every((r, i) => r.level === i + 1 && r.pos === 1 && r.of === 1)).toBe(true);
    expect(visibleRows(tree, new Set([1, 2, 4])).map((r) => r.node.place.id)).toEqual([1, 2, 3]);
  });
});

describe('a tree 100,000 places wide', () => {
  const width = 100_000;
  const tree = [node(place(0, 'top'), ...Array.from({ length: width }, (_, i) => node(place(i + 1, `p${i + 1}`, 0))))];
  it('is walked the same way', () => {
    const index = indexTree(tree);
    expect(index.size).toBe(width + 1);
    expect(pathText(index, width)).toBe(`top / p${width}`);
    expect(flatten(tree).length).toBe(width + 1);
    const rows = visibleRows(tree, new Set([0]));
    expect(rows.length).toBe(width + 1);
    expect(rows[width]).toMatchObject({ level: 2, pos: width, of: width });
  });
});

// The walks as they were written before, one call per level, for trees of ordinary depth.
function refFlatten(tree: readonly PlaceTree[]): { id: number; depth: number }[] {
  const out: { id: number; depth: number }[] = [];
  const walk = (nodes: readonly PlaceTree[], d: number) => {
    for (const n of nodes) {
      out.push({ id: n.place.id, depth: d });
      walk(n.nested ?? [], d + 1);
    }
  };
  walk(tree, 0);
  return out;
}
function refPaths(tree: readonly PlaceTree[]): Map<number, string> {
  const out = new Map<number, string>();
  const walk = (nodes: readonly PlaceTree[], parents: string[]) => {
    for (const n of nodes) {
      const path = [...parents, n.place.title];
      out.set(n.place.id, path.join(' / '));
      walk(n.nested ?? [], path);
    }
  };
  walk(tree, []);
  return out;
}
function refRows(tree: readonly PlaceTree[], open: ReadonlySet<number>): string[] {
  const out: string[] = [];
  const walk = (nodes: readonly PlaceTree[], level: number) => {
    nodes.forEach((n, i) => {
      out.push(`${n.place.id}@${level}:${i + 1}/${nodes.length}`);
      if (open.has(n.place.id)) walk(n.nested ?? [], level + 1);
    });
  };
  walk(tree, 1);
  return out;
}

describe('the walks agree with the recursive ones on random trees', () => {
  let seed = 1;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  for (let round = 0; round < 50; round++) {
    it(`round ${round}`, () => {
      // Parents drawn among earlier places, shallow enough that no path is shortened.
      const count = 1 + Math.floor(random() * 200);
      const nodes: PlaceTree[] = [];
      const depthOf: number[] = [];
      const tree: PlaceTree[] = [];
      for (let i = 0; i < count; i++) {
        const candidates = nodes.map((_, k) => k).filter((k) => depthOf[k] < PATH_MAX - 1);
        const parent = i === 0 || random() < 0.15 || candidates.length === 0 ? -1 : candidates[Math.floor(random() * candidates.length)];
        const n = node(place(i + 1, `t${Math.floor(random() * 5)}`, parent < 0 ? null : parent + 1));
        nodes.push(n);
        depthOf.push(parent < 0 ? 0 : depthOf[parent] + 1);
        if (parent < 0) tree.push(n);
        else (nodes[parent].nested ??= []).push(n);
      }
      const index = indexTree(tree);
      expect(flatten(tree).map((e) => ({ id: e.place.id, depth: e.depth }))).toEqual(refFlatten(tree));
      for (const [id, text] of refPaths(tree)) expect(pathText(index, id)).toBe(text);
      const open = new Set([...index.keys()].filter(() => random() < 0.6));
      expect(visibleRows(tree, open).map((r) => `${r.node.place.id}@${r.level}:${r.pos}/${r.of}`)).toEqual(refRows(tree, open));
    });
  }
});
