import { describe, expect, it } from 'vitest';
import { MAX_FILE_BYTES, PART_OVERHEAD, REQUEST_LIMIT, FRAMING_RESERVE, fitWithin, halvingSteps, planBatches } from '../src/imageSize';
import { uploadForm } from '../src/upload';

describe('fitWithin', () => {
  it.each([
    [6000, 4000, 2000, 1333],
    [4000, 6000, 1333, 2000],
    [4032, 3024, 2000, 1500],
    [2000, 2000, 2000, 2000],
    [1999, 10, 1999, 10],
    [800, 600, 800, 600], // never enlarged
    [10000, 3, 2000, 1], // at least one pixel
    [2001, 2001, 2000, 2000],
  ])('%d×%d → %d×%d', (w, h, ew, eh) => {
    expect(fitWithin(w, h)).toEqual({ width: ew, height: eh });
  });

  it('honours a smaller limit', () => {
    expect(fitWithin(2000, 1500, 1600)).toEqual({ width: 1600, height: 1200 });
  });

  it.each([
    [0, 100],
    [100, 0],
    [NaN, 5],
  ])('refuses a picture of %d×%d', (w, h) => {
    expect(() => fitWithin(w, h)).toThrow(RangeError);
  });
});

describe('halvingSteps', () => {
  it('halves while more than twice the target, then lands on it', () => {
    expect(halvingSteps({ width: 8000, height: 6000 }, { width: 2000, height: 1500 })).toEqual([
      { width: 4000, height: 3000 },
      { width: 2000, height: 1500 },
    ]);
    expect(halvingSteps({ width: 9000, height: 6000 }, { width: 2000, height: 1333 })).toEqual([
      { width: 4500, height: 3000 },
      { width: 2250, height: 1500 },
      { width: 2000, height: 1333 },
    ]);
  });

  it.each([
    [
      { width: 3000, height: 2000 },
      { width: 2000, height: 1333 },
    ],
    [
      { width: 1200, height: 900 },
      { width: 1200, height: 900 },
    ],
  ])('draws once when the factor is small (%o)', (from, to) => {
    expect(halvingSteps(from, to)).toEqual([to]);
  });

  it('never steps below the target', () => {
    const to = { width: 2000, height: 1 };
    for (const s of halvingSteps({ width: 10000, height: 3 }, to)) {
      expect(s.width).toBeGreaterThanOrEqual(to.width);
      expect(s.height).toBeGreaterThanOrEqual(to.height);
    }
  });
});

describe('planBatches keeps each request under the service limit', () => {
  const limit = REQUEST_LIMIT - FRAMING_RESERVE;
  const MiB = 1024 * 1024;

  it.each([
    ['nothing', [], []],
    ['small files share one request', [MiB, MiB, MiB], [[0, 1, 2]]],
    ['a full request closes before the next file', [2.5 * MiB, 1.6 * MiB, 1 * MiB], [[0], [1, 2]]],
    ['files that add up to just under the limit share one', [2 * MiB, 1.9 * MiB], [[0, 1]]],
    ['large files go one by one', [MAX_FILE_BYTES, MAX_FILE_BYTES], [[0], [1]]],
    ['a file over the limit still gets its own request', [0.5 * MiB, 5 * MiB, 0.5 * MiB], [[0], [1], [2]]],
    [
      'at most 20 files in one request',
      [...Array(45)].map(() => 1000),
      [0, 20, 40].map((f) => [...Array(Math.min(20, 45 - f))].map((_, i) => f + i)),
    ],
  ])('%s', (_name, sizes, expected) => {
    expect(planBatches(sizes as number[])).toEqual(expected);
  });

  it('every batch of files that fit adds up to at most the limit', () => {
    const sizes = Array.from({ length: 40 }, (_, i) => ((i * 7919) % 13) * 150_000 + 20_000);
    const batches = planBatches(sizes);
    expect(batches.flat()).toEqual(sizes.map((_, i) => i));
    for (const b of batches) {
      const total = b.reduce((s, i) => s + sizes[i] + PART_OVERHEAD, 0);
      expect(total).toBeLessThanOrEqual(limit);
    }
  });

  // The request as the browser encodes it, with the longest names a prepared photo can have
  // (60 letters of four bytes each) and the largest id.
  const longName = `${'𝒜'.repeat(60)}.jpg`;
  const encodedSize = async (sizes: readonly number[]) => {
    const photos = sizes.map((n) => ({ blob: new Blob([new Uint8Array(n)], { type: 'image/jpeg' }), name: longName }));
    const form = uploadForm({ thingId: Number.MAX_SAFE_INTEGER }, photos);
    return (await new Response(form).arrayBuffer()).byteLength;
  };

  it.each([
    ['one photo of the largest size', [MAX_FILE_BYTES]],
    ['20 photos filling a batch', [...Array(20)].map(() => Math.floor((REQUEST_LIMIT - FRAMING_RESERVE) / 20) - PART_OVERHEAD)],
  ])('encoded, a planned batch stays within the limit: %s', async (_name, sizes) => {
    const batches = planBatches(sizes);
    expect(batches).toHaveLength(1);
    expect(await encodedSize(sizes)).toBeLessThanOrEqual(REQUEST_LIMIT);
  });
});
