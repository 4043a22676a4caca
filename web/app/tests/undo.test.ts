import { describe, expect, it } from 'vitest';
import { flatten, indexTree } from '../src/places';
import { ApiError } from '../src/api';
import { Deletions, type Deletion, withoutPlaces } from '../src/undo';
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

describe('Deletions', () => {
  // What the sender takes as a deletion fires (the sign-in) stays with it while it waits its
  // turn: a sign-out in between must not send it without one.
  it('takes the sign-in when a deletion fires, not when its turn comes', async () => {
    let signIn: string | null = 'token-a';
    const sent: [number, string | null][] = [];
    let releaseFirst = () => {};
    const first = new Promise<void>((r) => (releaseFirst = r));
    const d = new Deletions(
      (del) => {
        const token = signIn;
        return async () => {
          if (del.id === 1) await first;
          sent.push([del.id, token]);
        };
      },
      () => {},
      60_000,
    );
    const req = { kind: 'thing' as const, title: 't', things: 0, photos: 0, page: '#/' };
    d.schedule({ ...req, id: 1 });
    d.schedule({ ...req, id: 2 });
    d.flush(false);
    signIn = null;
    releaseFirst();
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual([
      [1, 'token-a'],
      [2, 'token-a'],
    ]);
    expect(d.list()).toEqual([]);
  });

  // A refusal ends that deletion only: the ones fired after it, while it was on its way or
  // later, are still sent in their turn.
  it('still sends the deletions after one the service refused', async () => {
    const sent: number[] = [];
    const deleted: number[] = [];
    const d = new Deletions(
      (del) => async () => {
        sent.push(del.id);
        if (del.id === 1) throw new ApiError(400, 'refused', null);
      },
      (del) => deleted.push(del.id),
      60_000,
    );
    // Resolves once no deletion of the list is waiting or on its way.
    const settled = () =>
      new Promise<readonly Deletion[]>((resolve) => {
        const check = () => {
          if (d.list().some((x) => x.state !== 'failed')) return;
          stop();
          resolve(d.list());
        };
        const stop = d.subscribe(check);
      });
    const req = { kind: 'thing' as const, title: 't', things: 0, photos: 0, page: '#/' };
    d.schedule({ ...req, id: 1 });
    d.schedule({ ...req, id: 2 });
    let done = settled();
    d.flush(false);
    expect((await done).map((x) => [x.id, x.state])).toEqual([[1, 'failed']]);
    d.schedule({ ...req, id: 3 });
    done = settled();
    d.flush(false);
    await done;
    expect(sent).toEqual([1, 2, 3]);
    expect(deleted).toEqual([2, 3]);
  });
});
