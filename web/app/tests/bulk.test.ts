import { describe, expect, it } from 'vitest';
import { inBatches, shortTitle, tally, titlesFromText } from '../src/bulk';

describe('titles typed one per line', () => {
  it.each([
    ['one line', 'Drill', ['Drill']],
    ['blank lines and spaces around', '\n  Drill \n\n\t\nSaw\n   \n', ['Drill', 'Saw']],
    ['Windows and old Mac line ends', 'a\r\nb\rc', ['a', 'b', 'c']],
    ['Cyrillic, inner spaces kept', 'Дрель  синяя\nЁлка', ['Дрель  синяя', 'Ёлка']],
    ['only blanks', ' \n\n ', []],
    ['the same title twice is two things', 'Cup\nCup', ['Cup', 'Cup']],
  ])('%s', (_, text, titles) => {
    expect(titlesFromText(text)).toEqual(titles);
  });
});

/** A task whose answer the test gives by hand, so it sees what is in flight at every moment. */
function gate() {
  const waiting: { i: number; ok: (v: number) => void; fail: (e: unknown) => void }[] = [];
  let inFlight = 0;
  let most = 0;
  const work = (_: string, i: number) =>
    new Promise<number>((ok, fail) => {
      inFlight++;
      most = Math.max(most, inFlight);
      waiting.push({
        i,
        ok: (v) => {
          inFlight--;
          ok(v);
        },
        fail: (e) => {
          inFlight--;
          fail(e);
        },
      });
    });
  return { waiting, work, most: () => most, inFlight: () => inFlight };
}
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('requests a few at a time', () => {
  it('never has more than the given number in flight, and keeps each result in place', async () => {
    const g = gate();
    const items = Array.from({ length: 10 }, (_, i) => `t${i}`);
    const seen: number[] = [];
    const run = inBatches(items, g.work, { parallel: 3, onSettled: (i) => seen.push(i) });
    for (let round = 0; round < 20 && g.waiting.length > 0; round++) {
      expect(g.inFlight()).toBeLessThanOrEqual(3);
      const w = g.waiting.shift()!;
      if (w.i === 4) w.fail(new Error('refused'));
      else w.ok(w.i * 10);
      await tick();
    }
    const out = await run;
    expect(g.most()).toBe(3);
    expect(out[4]).toEqual({ state: 'failed', error: new Error('refused') });
    expect(out[9]).toEqual({ state: 'done', value: 90 });
    expect(tally(out)).toEqual({ done: 9, failed: 1, skipped: 0 });
    expect([...seen].sort((a, b) => a - b)).toEqual(items.map((_, i) => i));
  });

  it('caps the lanes at four whatever is asked, and one item is one request', async () => {
    const g = gate();
    const run = inBatches(Array.from({ length: 20 }, String), g.work, { parallel: 100 });
    await tick();
    expect(g.inFlight()).toBe(4);
    while (g.waiting.length > 0) {
      g.waiting.shift()!.ok(1);
      await tick();
    }
    expect(tally(await run).done).toBe(20);
    const one = gate();
    const single = inBatches(['x'], one.work);
    await tick();
    expect(one.inFlight()).toBe(1);
    one.waiting[0].ok(7);
    expect(await single).toEqual([{ state: 'done', value: 7 }]);
  });

  it('stops starting new ones once stopped; what was sent finishes and is kept', async () => {
    const g = gate();
    let stop = false;
    const run = inBatches(Array.from({ length: 8 }, String), g.work, { parallel: 2, stopped: () => stop });
    await tick();
    g.waiting.shift()!.ok(1); // item 0 done, item 2 starts
    await tick();
    stop = true;
    while (g.waiting.length > 0) {
      g.waiting.shift()!.ok(1);
      await tick();
    }
    const out = await run;
    expect(out.slice(0, 3).map((o) => o.state)).toEqual(['done', 'done', 'done']);
    expect(tally(out)).toEqual({ done: 3, failed: 0, skipped: 5 });
  });

  it('has nothing to do for no items', async () => {
    expect(await inBatches([], async () => 1)).toEqual([]);
  });
});

describe('a long title in a message', () => {
  it.each([
    ['Drill', 5, 'Drill'],
    ['Дрель синяя', 6, 'Дрель…'],
    ['🔧🔧🔧🔧', 3, '🔧🔧…'], // characters outside the first plane are not split
  ])('%j in %d characters', (title, max, want) => {
    expect(shortTitle(title, max)).toBe(want);
  });
});
