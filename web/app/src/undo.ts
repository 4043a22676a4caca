import { ApiError } from './api';
import type { PlaceIndex } from './places';
import type { PlaceTree } from './types';

// A deletion waits UNDO_MS before it is sent, so that a slip of the thumb costs nothing. It is
// sent at once when the user leaves the page it was made on, or the tab (pagehide, or the tab
// hidden: a phone may never give the page another chance to run).

export const UNDO_MS = 8000;

export interface DeletionRequest {
  kind: 'thing' | 'place';
  id: number;
  title: string;
  /** What goes with it, as far as the client knows. */
  things: number;
  photos: number;
  /** The page (its normalised hash) the user is on while the deletion waits. */
  page: string;
  /** A thing's place; the things in a place: the lists that showed them are told. */
  placeId?: number;
  thingIds?: readonly number[];
}

export interface Deletion extends DeletionRequest {
  key: number;
  state: 'waiting' | 'sending' | 'failed';
  /** Why the service refused, once it did. */
  error: unknown;
}

/**
 * Called as a deletion is fired; what it takes then (the sign-in) stays with it, and the function
 * it gives back sends it, perhaps later, in its turn.
 */
export type SendDeletion = (d: Deletion, keepalive: boolean) => () => Promise<void>;

export class Deletions {
  private items: Deletion[] = [];
  private timers = new Map<number, ReturnType<typeof setTimeout>>();
  private gone = { thing: new Set<number>(), place: new Set<number>() };
  private listeners = new Set<() => void>();
  private nextKey = 1;
  // Deletions go one after another, in the order they were made: a place emptied by the deletion
  // before is refused while that one is still on its way.
  private queue: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly send: SendDeletion,
    private readonly onDeleted: (d: Deletion) => void,
    private readonly windowMs = UNDO_MS,
    /** Told of each deletion as it is sent, before anything else runs (reads wait for it). */
    private readonly sending: (sent: Promise<unknown>) => void = () => {},
  ) {}

  list(): readonly Deletion[] {
    return this.items;
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  /** Ids not to show: waiting, on their way, or deleted; a failed deletion shows its item again. */
  hidden(kind: 'thing' | 'place'): ReadonlySet<number> {
    const ids = new Set(this.gone[kind]);
    for (const d of this.items) if (d.kind === kind && d.state !== 'failed') ids.add(d.id);
    return ids;
  }

  /** Whether a thing is not to be shown: itself, or the place it lies in, is being deleted. */
  hidesThing(th: { id: number; place_id: number }): boolean {
    for (const d of this.items) if (d.state !== 'failed' && d.id === (d.kind === 'thing' ? th.id : th.place_id)) return true;
    return this.gone.thing.has(th.id) || this.gone.place.has(th.place_id);
  }

  /** How many deletions have been done: lists shown before then are read again. */
  done(): number {
    return this.gone.thing.size + this.gone.place.size;
  }

  schedule(req: DeletionRequest): void {
    const d: Deletion = { ...req, key: this.nextKey++, state: 'waiting', error: null };
    this.items = [...this.items, d];
    this.timers.set(
      d.key,
      setTimeout(() => void this.fire(d.key, false), this.windowMs),
    );
    this.changed();
  }

  /** Takes a waiting deletion back: nothing is sent. */
  undo(key: number): boolean {
    const d = this.items.find((x) => x.key === key);
    if (!d || d.state !== 'waiting') return false;
    this.stopTimer(key);
    this.items = this.items.filter((x) => x.key !== key);
    this.changed();
    return true;
  }

  /** Forgets a failed deletion once the user has read why. */
  dismiss(key: number): void {
    this.items = this.items.filter((x) => x.key !== key || x.state !== 'failed');
    this.changed();
  }

  /**
   * Sends every waiting deletion now, or those made on another page than `page`; a refusal shown
   * on another page has been seen and goes.
   */
  flush(keepalive: boolean, page?: string): void {
    for (const d of this.items) if (d.state === 'waiting' && (page === undefined || d.page !== page)) void this.fire(d.key, keepalive);
    if (page !== undefined && this.items.some((d) => d.state === 'failed' && d.page !== page)) {
      this.items = this.items.filter((d) => d.state !== 'failed' || d.page === page);
      this.changed();
    }
  }

  private async fire(key: number, keepalive: boolean): Promise<void> {
    const d = this.items.find((x) => x.key === key);
    if (!d || d.state !== 'waiting') return;
    this.stopTimer(key);
    this.replace(key, { state: 'sending' });
    try {
      // A tab being closed has no time to wait its turn.
      const go = this.send(d, keepalive);
      const sent = keepalive ? go() : this.queue.then(go);
      this.queue = sent.catch(() => undefined);
      this.sending(sent);
      await sent;
    } catch (e) {
      // Already gone (with the place it lay in, or from another tab) is what was asked for.
      if (!(e instanceof ApiError && e.status === 404)) {
        this.replace(key, { state: 'failed', error: e });
        return;
      }
    }
    this.gone[d.kind].add(d.id);
    this.items = this.items.filter((x) => x.key !== key);
    this.changed();
    this.onDeleted(d);
  }

  private replace(key: number, change: Partial<Deletion>) {
    this.items = this.items.map((x) => (x.key === key ? { ...x, ...change } : x));
    this.changed();
  }

  private stopTimer(key: number) {
    clearTimeout(this.timers.get(key));
    this.timers.delete(key);
  }

  private changed() {
    for (const fn of this.listeners) fn();
  }
}

/**
 * The tree without the given places, each of which has no places inside it (the client deletes
 * only such places). Only the branches above them are copied; the rest is shared.
 */
export function withoutPlaces(tree: PlaceTree[], index: PlaceIndex, ids: ReadonlySet<number>): PlaceTree[] {
  let top = tree;
  // The copy made so far of each place's node, by id, so two hidden places under one parent both go.
  const copies = new Map<number, PlaceTree>();
  for (const id of ids) {
    const node = index.get(id);
    if (!node) continue;
    let childId = id;
    let replacement: PlaceTree | null = null; // null: leave the child out
    for (let up = node.parent; ; up = up.parent) {
      if (!up) {
        top = top
          .filter((n) => n.place.id !== childId || replacement !== null)
          .map((n) => (n.place.id === childId && replacement ? replacement : n));
        break;
      }
      const current = copies.get(up.place.id) ?? { place: up.place, nested: up.children };
      const kids = (current.nested ?? []).flatMap((n) => (n.place.id !== childId ? [n] : replacement ? [replacement] : []));
      const copy: PlaceTree = { place: up.place, nested: kids.length > 0 ? kids : null };
      copies.set(up.place.id, copy);
      childId = up.place.id;
      replacement = copy;
    }
  }
  return top;
}
