import type { Place, PlaceTree } from './types';

export interface PlaceNode {
  place: Place;
  children: PlaceTree[];
  depth: number;
  /** From the top-level place down to this one. */
  path: Place[];
}

export type PlaceIndex = Map<number, PlaceNode>;

/** Every place of the tree by id, with its path and depth. */
export function indexTree(tree: readonly PlaceTree[]): PlaceIndex {
  const index: PlaceIndex = new Map();
  const walk = (nodes: readonly PlaceTree[], parents: Place[]) => {
    for (const n of nodes) {
      const path = [...parents, n.place];
      index.set(n.place.id, { place: n.place, children: n.nested ?? [], depth: parents.length, path });
      walk(n.nested ?? [], path);
    }
  };
  walk(tree, []);
  return index;
}

export function pathText(index: PlaceIndex, id: number, sep = ' / '): string {
  const node = index.get(id);
  return node ? node.path.map((p) => p.title).join(sep) : '';
}

/** Depth-first order, as the tree is shown. */
export function flatten(tree: readonly PlaceTree[]): { place: Place; depth: number }[] {
  const out: { place: Place; depth: number }[] = [];
  const walk = (nodes: readonly PlaceTree[], depth: number) => {
    for (const n of nodes) {
      out.push({ place: n.place, depth });
      walk(n.nested ?? [], depth + 1);
    }
  };
  walk(tree, 0);
  return out;
}

/** The place and every place below it. */
export function subtreeIds(index: PlaceIndex, id: number): Set<number> {
  const ids = new Set<number>();
  const walk = (nodeId: number) => {
    if (ids.has(nodeId)) return;
    ids.add(nodeId);
    for (const c of index.get(nodeId)?.children ?? []) walk(c.place.id);
  };
  walk(id);
  return ids;
}

/**
 * Places that may become the new parent of `placeId`. The service itself accepts any
 * parent, and a place moved into its own subtree would vanish from the tree, so the
 * place, everything below it and its current parent are left out.
 */
export function parentChoices(tree: readonly PlaceTree[], placeId: number): { place: Place; depth: number }[] {
  const index = indexTree(tree);
  const excluded = subtreeIds(index, placeId);
  return flatten(tree).filter((e) => !excluded.has(e.place.id));
}

export function canMovePlace(index: PlaceIndex, placeId: number, newParentId: number | null): boolean {
  if (newParentId === null) return true;
  if (!index.has(newParentId)) return false;
  return !subtreeIds(index, placeId).has(newParentId);
}
