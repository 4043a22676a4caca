import { describe, expect, it } from 'vitest';
import { rowOffsets, visibleRange } from '../src/windowing';

describe('windowing a long list', () => {
  it('adds up measured heights and estimates for the rest', () => {
    const measured = new Map([
      [0, 50],
      [2, 100],
    ]);
    expect(rowOffsets(4, (i) => measured.get(i), 60)).toEqual([0, 50, 110, 210, 270]);
    expect(rowOffsets(0, () => 10, 60)).toEqual([0]);
  });

  const even = rowOffsets(1000, () => undefined, 50); // 1,000 rows of 50 px: 50,000 px
  it.each([
    // view top, view bottom, margin → rows
    [0, 800, 0, { start: 0, end: 16 }],
    [0, 800, 200, { start: 0, end: 20 }],
    [1000, 1800, 0, { start: 20, end: 36 }],
    [1025, 1825, 0, { start: 20, end: 37 }], // rows cut by the edges count
    [1000, 1800, 100, { start: 18, end: 38 }],
    [49_900, 50_700, 0, { start: 998, end: 1000 }], // the end of the list
    [-500, 300, 0, { start: 0, end: 6 }], // the list starts below the view's top
  ])('view %d..%d with margin %d shows %j', (top, bottom, margin, range) => {
    expect(visibleRange(even, top, bottom, margin)).toEqual(range);
  });

  it('keeps a few rows when the list lies wholly above or below the view', () => {
    expect(visibleRange(even, 90_000, 90_800, 0, 5)).toEqual({ start: 995, end: 1000 });
    expect(visibleRange(even, -5000, -4200, 0, 5)).toEqual({ start: 0, end: 5 });
  });

  it('handles rows of different heights and an empty list', () => {
    const offsets = rowOffsets(5, (i) => [10, 300, 10, 10, 10][i], 0); // 0 10 310 320 330 340
    expect(visibleRange(offsets, 100, 200, 0)).toEqual({ start: 1, end: 2 });
    expect(visibleRange(offsets, 305, 325, 0)).toEqual({ start: 1, end: 4 });
    expect(visibleRange([0], 0, 100, 0)).toEqual({ start: 0, end: 0 });
  });

  it('a 1,000-row list renders a screenful, not 1,000 rows', () => {
    const { start, end } = visibleRange(even, 0, 812, 600);
    expect(end - start).toBeLessThan(40);
  });
});
