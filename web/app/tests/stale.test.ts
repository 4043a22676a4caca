import { describe, expect, it } from 'vitest';
import { indexTree } from '../src/places';
import { readsOfDeletedPlace, readsOfThings } from '../src/stale';
import { Deletions } from '../src/undo';
import { house } from './fixtures';

// House(1) > Room(3) > Shelf(4) > Box(6); House > Kitchen(2); Garage(5).
describe('what a change makes untrue', () => {
  const index = indexTree(house());

  it('a deleted place: the tree, the place, its things, and the lists of every place around it', () => {
    const reads = readsOfDeletedPlace(index, 6, [40, 41]);
    for (const path of ['places/tree', 'places', 'places/6', 'things/40', 'things/41', 'tags/thing/41', 'things/notifications/expired'])
      expect(reads).toContain(path);
    for (const id of [6, 4, 3, 1]) {
      expect(reads).toContain(`things/place/${id}`);
      expect(reads).toContain(`images/place/${id}`);
    }
    expect(reads).not.toContain('things/place/2');
    expect(reads).not.toContain('things/place/5');
  });

  it('a moved thing: the lists of both its places and those around them, each once', () => {
    const reads = readsOfThings(index, [{ id: 9, place_id: 2 }], [5]);
    const lists = reads.filter((r) => r.startsWith('things/place/')).sort();
    expect(lists).toEqual(['things/place/1', 'things/place/2', 'things/place/5']);
    expect(reads).toContain('things/9');
  });
});

describe('a place being deleted hides the things in it', () => {
  it('while it waits, once it is done, and not after an undo', async () => {
    let deleted = () => {};
    const gone = new Promise<void>((r) => (deleted = r));
    const d = new Deletions(
      () => async () => {},
      () => deleted(),
      60_000,
    );
    const inBox = { id: 40, place_id: 6 };
    const elsewhere = { id: 41, place_id: 4 };
    d.schedule({ kind: 'place', id: 6, title: 'Box', things: 1, photos: 0, page: '#/place/4', thingIds: [40] });
    expect(d.hidesThing(inBox)).toBe(true);
    expect(d.hidesThing(elsewhere)).toBe(false);
    expect(d.done()).toBe(0);
    d.undo(d.list()[0].key);
    expect(d.hidesThing(inBox)).toBe(false);

    d.schedule({ kind: 'place', id: 6, title: 'Box', things: 1, photos: 0, page: '#/place/4', thingIds: [40] });
    d.flush(false);
    await gone;
    expect(d.list()).toEqual([]);
    expect(d.hidesThing(inBox)).toBe(true);
    expect(d.done()).toBe(1);
  });
});
