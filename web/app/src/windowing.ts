// Which rows of a long list to put in the page: those in view and a margin around them. Rows
// may differ in height; a row not measured yet counts with an estimate.

/** offsets[i] is the top of row i, offsets[n] the height of the whole list. */
export function rowOffsets(count: number, heightOf: (i: number) => number | undefined, estimate: number): number[] {
  const out = new Array<number>(count + 1);
  out[0] = 0;
  for (let i = 0; i < count; i++) out[i + 1] = out[i] + (heightOf(i) ?? estimate);
  return out;
}

/** The first row whose bottom lies below `y`, by binary search; `count` when none does. */
function firstEndingBelow(offsets: readonly number[], y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/**
 * Rows [start, end) that meet the band from `top` to `bottom` (in list coordinates) widened by
 * `margin` on both sides; at least `minRows` rows when the list has them, so a list scrolled
 * far out of view still renders something to measure.
 */
export function visibleRange(
  offsets: readonly number[],
  top: number,
  bottom: number,
  margin: number,
  minRows = 1,
): { start: number; end: number } {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  let start = Math.min(firstEndingBelow(offsets, Math.max(0, top - margin)), count - 1);
  let end = start;
  const limit = bottom + margin;
  while (end < count && offsets[end] < limit) end++;
  if (end - start < minRows) {
    end = Math.min(count, start + minRows);
    start = Math.max(0, end - minRows);
  }
  return { start, end };
}
