import type { Place, PlaceTree, Tag, ThingExt } from '../src/types';

const T = '2024-05-01 09:00:00';

export function place(id: number, title: string, parent: number | null = null): Place {
  return { id, parent_id: parent, title, created_at: T, updated_at: T };
}

export function node(p: Place, ...nested: PlaceTree[]): PlaceTree {
  return { place: p, nested: nested.length ? nested : null };
}

export function tag(id: number, title: string, style = '#2563eb'): Tag {
  return { id, title, style, created_at: T, updated_at: T };
}

export function thing(id: number, placeId: number, title: string, tags: Tag[] | null = null, description = ''): ThingExt {
  return { id, place_id: placeId, title, description, created_at: T, updated_at: T, tags };
}

/** House > (Kitchen, Room > Shelf > Box), plus a garage at the top. */
export function house(): PlaceTree[] {
  return [
    node(place(5, 'Garage')),
    node(place(1, 'House'), node(place(2, 'Kitchen', 1)), node(place(3, 'Room', 1), node(place(4, 'Shelf', 3), node(place(6, 'Box', 4))))),
  ];
}
