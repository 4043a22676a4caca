// Work on many things at once: titles typed one per line, and requests sent a few at a time so
// that a hundred selected things never become a hundred requests in flight.

/** At most this many requests of one bulk action are in flight together. */
export const BULK_PARALLEL = 3;

/** The titles of a box typed one per line: each trimmed; blank lines are skipped. */
export function titlesFromText(text: string): string[] {
  const out: string[] = [];
  for (const line of text.split(/\r\n|\r|\n/)) {
    const title = line.trim();
    if (title !== '') out.push(title);
  }
  return out;
}

export type Outcome<R> = { state: 'done'; value: R } | { state: 'failed'; error: unknown } | { state: 'skipped' };

/**
 * Runs `work` for every item, at most `parallel` at a time, in the items' order. Once `stopped()`
 * says so no further item starts; those already sent finish and keep their result, the rest are
 * reported as skipped. `onSettled` is told of each result as it comes.
 */
export async function inBatches<T, R>(
  items: readonly T[],
  work: (item: T, index: number) => Promise<R>,
  opts: { parallel?: number; stopped?: () => boolean; onSettled?: (index: number, outcome: Outcome<R>) => void } = {},
): Promise<Outcome<R>[]> {
  const parallel = Math.max(1, Math.min(opts.parallel ?? BULK_PARALLEL, 4));
  const results: Outcome<R>[] = items.map(() => ({ state: 'skipped' }));
  let next = 0;
  const lane = async () => {
    while (next < items.length && !opts.stopped?.()) {
      const i = next++;
      let outcome: Outcome<R>;
      try {
        outcome = { state: 'done', value: await work(items[i], i) };
      } catch (error) {
        outcome = { state: 'failed', error };
      }
      results[i] = outcome;
      opts.onSettled?.(i, outcome);
    }
  };
  await Promise.all(Array.from({ length: Math.min(parallel, items.length) }, lane));
  return results;
}

/** How many of the outcomes are done, failed and skipped. */
export function tally(outcomes: readonly Outcome<unknown>[]): { done: number; failed: number; skipped: number } {
  const n = { done: 0, failed: 0, skipped: 0 };
  for (const o of outcomes) n[o.state]++;
  return n;
}

/** A long title cut for a message, by code points so a letter is never split. */
export function shortTitle(title: string, max = 60): string {
  const chars = [...title];
  return chars.length <= max ? title : `${chars.slice(0, max - 1).join('')}…`;
}
