import type { PlaceIndex } from './places';

// The reads a change makes untrue, as API paths: each is read again or dropped from the
// offline copy, so that no list shows what is gone or where it no longer is.

/** A place and every place around it: the listing of each holds the things of its subtree. */
function placeAndAbove(index: PlaceIndex, placeId: number): number[] {
  const out: number[] = [];
  const node = index.get(placeId);
  if (!node) return [placeId];
  for (let n: typeof node | null = node; n; n = n.parent) out.push(n.place.id);
  return out;
}

function listsOf(index: PlaceIndex, placeIds: readonly number[]): string[] {
  const ids = new Set(placeIds.flatMap((id) => placeAndAbove(index, id)));
  return [...ids].flatMap((id) => [`things/place/${id}`, `images/place/${id}`]);
}

/** A thing changed, moved or deleted: its own reads, the due list, and the lists of its places. */
export function readsOfThings(
  index: PlaceIndex,
  things: readonly { id: number; place_id: number }[],
  alsoPlaces: readonly number[] = [],
): string[] {
  const own = things.flatMap((th) => [`things/${th.id}`, `tags/thing/${th.id}`, `images/thing/${th.id}`, `things/notifications/${th.id}`]);
  return [...own, 'things/notifications/expired', ...listsOf(index, [...things.map((th) => th.place_id), ...alsoPlaces])];
}

/** A place deleted with the things in it: the tree, the place, and every list that held them. */
export function readsOfDeletedPlace(index: PlaceIndex, placeId: number, thingIds: readonly number[]): string[] {
  return [
    'places/tree',
    'places',
    `places/${placeId}`,
    ...readsOfThings(
      index,
      thingIds.map((id) => ({ id, place_id: placeId })),
      [placeId],
    ),
  ];
}
