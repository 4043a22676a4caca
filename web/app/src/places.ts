import type { Place, PlaceTree } from './types';

// The tree is as deep as the data, and a script can make it 100,000 levels deep: every walk below
// keeps a stack of its own (never one call per level), and nothing holds a whole path per place,
// which would grow with the square of the depth.

export interface PlaceNode {
  place: Place;
  children: PlaceTree[];
  depth: number;
  /** The place this one lies in, null at the top. */
  parent: PlaceNode | null;
  /** The first places of the path from the top, at most PATH_HEAD of them; shared along a branch. */
  head: readonly Place[];
}

export type PlaceIndex = Map<number, PlaceNode>;

/** A path longer than this many places is shown as its first PATH_HEAD, "…", and its last PATH_TAIL. */
export const PATH_MAX = 7;
export const PATH_HEAD = 2;
export const PATH_TAIL = 4;
/** Indentation of picker entries stops growing below this depth. */
export const INDENT_MAX = 8;
/** The tree view indents by more per level and stops sooner, so a deep row still fits a phone. */
export const TREE_INDENT_MAX = 4;

/** Every place of the tree by id, with its depth and the place it lies in. */
export function indexTree(tree: readonly PlaceTree[]): PlaceIndex {
  const index: PlaceIndex = new Map();
  const pending: { n: PlaceTree; parent: PlaceNode | null }[] = [];
  for (let i = tree.length - 1; i >= 0; i--) pending.push({ n: tree[i], parent: null });
  while (pending.length > 0) {
    const { n, parent } = pending.pop()!;
    const depth = parent ? parent.depth + 1 : 0;
    const head = !parent ? [n.place] : depth < PATH_HEAD ? [...parent.head, n.place] : parent.head;
    const node: PlaceNode = { place: n.place, children: n.nested ?? [], depth, parent, head };
    index.set(n.place.id, node);
    for (let i = node.children.length - 1; i >= 0; i--) pending.push({ n: node.children[i], parent: node });
  }
  return index;
}

/** A path with its middle left out: `skipped` places lie between `head` and `tail`. */
export interface ShortPath {
  head: Place[];
  skipped: number;
  tail: Place[];
}

/** The path from the top down to the place, shortened beyond PATH_MAX places; empty when unknown. */
export function shortPath(index: PlaceIndex, id: number): ShortPath {
  const node = index.get(id);
  if (!node) return { head: [], skipped: 0, tail: [] };
  const length = node.depth + 1;
  const tail: Place[] = [];
  const take = length <= PATH_MAX ? length : PATH_TAIL;
  for (let n: PlaceNode | null = node; n && tail.length < take; n = n.parent) tail.push(n.place);
  tail.reverse();
  if (length <= PATH_MAX) return { head: [], skipped: 0, tail };
  return { head: node.head.slice(0, PATH_HEAD), skipped: length - PATH_HEAD - PATH_TAIL, tail };
}

/**
 * The places between `fromId` (not included) and `id` (included), shortened like shortPath;
 * null when `id` does not lie below `fromId`.
 */
export function shortPathBelow(index: PlaceIndex, fromId: number, id: number): ShortPath | null {
  const seen: Place[] = [];
  const top: Place[] = []; // the last PATH_HEAD places met on the way up
  let count = 0;
  for (let n = index.get(id) ?? null; n; n = n.parent) {
    if (n.place.id === fromId) {
      const length = count;
      if (length <= PATH_MAX) return { head: [], skipped: 0, tail: seen.reverse() };
      return { head: top.reverse(), skipped: length - PATH_HEAD - PATH_TAIL, tail: seen.slice(0, PATH_TAIL).reverse() };
    }
    count++;
    if (seen.length < PATH_MAX) seen.push(n.place);
    top.push(n.place);
    if (top.length > PATH_HEAD) top.shift();
  }
  return null;
}

export function shortPathText(path: ShortPath, sep = ' / '): string {
  const parts = path.head.map((p) => p.title);
  if (path.skipped > 0) parts.push('…');
  for (const p of path.tail) parts.push(p.title);
  return parts.join(sep);
}

/** The path as text ("House / Room / Shelf"), shortened beyond PATH_MAX places; '' when unknown. */
export function pathText(index: PlaceIndex, id: number, sep = ' / '): string {
  return shortPathText(shortPath(index, id), sep);
}

export interface FlatPlace {
  place: Place;
  depth: number;
  parent: Place | null;
}

/** Depth-first order, as the tree is shown. */
export function flatten(tree: readonly PlaceTree[]): FlatPlace[] {
  const out: FlatPlace[] = [];
  const pending: { n: PlaceTree; depth: number; parent: Place | null }[] = [];
  for (let i = tree.length - 1; i >= 0; i--) pending.push({ n: tree[i], depth: 0, parent: null });
  while (pending.length > 0) {
    const { n, depth, parent } = pending.pop()!;
    out.push({ place: n.place, depth, parent });
    const kids = n.nested ?? [];
    for (let i = kids.length - 1; i >= 0; i--) pending.push({ n: kids[i], depth: depth + 1, parent: n.place });
  }
  return out;
}

/** The place and every place below it. */
export function subtreeIds(index: PlaceIndex, id: number): Set<number> {
  const ids = new Set<number>();
  const pending = [id];
  while (pending.length > 0) {
    const nodeId = pending.pop()!;
    if (ids.has(nodeId)) continue;
    ids.add(nodeId);
    for (const c of index.get(nodeId)?.children ?? []) pending.push(c.place.id);
  }
  return ids;
}

/**
 * Places that may become the new parent of `placeId`. The service itself accepts any
 * parent, and a place moved into its own subtree would vanish from the tree, so the
 * place, everything below it and its current parent are left out.
 */
export function parentChoices(tree: readonly PlaceTree[], placeId: number): FlatPlace[] {
  const excluded = subtreeIds(indexTree(tree), placeId);
  return flatten(tree).filter((e) => !excluded.has(e.place.id));
}

export function canMovePlace(index: PlaceIndex, placeId: number, newParentId: number | null): boolean {
  if (newParentId === null) return true;
  if (!index.has(newParentId)) return false;
  // Refused when the place is the new parent or one of the places it lies in.
  for (let n = index.get(newParentId) ?? null; n; n = n.parent) if (n.place.id === placeId) return false;
  return true;
}

/** The text of a place in a picker: indented by depth, up to INDENT_MAX levels, then "… / parent / title". */
export function choiceLabel(choice: FlatPlace): string {
  const { place, depth, parent } = choice;
  const indent = '\u00a0\u00a0'.repeat(Math.min(depth, INDENT_MAX)) + (depth > 0 ? '└ ' : '');
  if (depth <= INDENT_MAX || !parent) return indent + place.title;
  return `${indent}… / ${parent.title} / ${place.title}`;
}

export interface TreeRow {
  node: PlaceTree;
  /** 1 at the top, as aria-level counts. */
  level: number;
  /** Position among its siblings, from 1, and their number. */
  pos: number;
  of: number;
}

/** The rows the tree view shows: every place whose enclosing places are all open, depth first. */
export function visibleRows(tree: readonly PlaceTree[], open: ReadonlySet<number>): TreeRow[] {
  const rows: TreeRow[] = [];
  const pending: TreeRow[] = [];
  const push = (kids: readonly PlaceTree[], level: number) => {
    for (let i = kids.length - 1; i >= 0; i--) pending.push({ node: kids[i], level, pos: i + 1, of: kids.length });
  };
  push(tree, 1);
  while (pending.length > 0) {
    const row = pending.pop()!;
    rows.push(row);
    if (open.has(row.node.place.id)) push(row.node.nested ?? [], row.level + 1);
  }
  return rows;
}
