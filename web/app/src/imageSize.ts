// Size rules for photographs before upload. The service refuses request bodies over
// 4 MiB, so each request's photographs together, with the multipart framing, stay below.

export const MAX_SIDE = 2000;
export const REQUEST_LIMIT = 4 * 1024 * 1024;
/** Room for the multipart boundaries, part headers and the id field. */
export const FRAMING_RESERVE = 16 * 1024;
export const PART_OVERHEAD = 512;
/** The service takes at most this many files in one upload request. */
export const MAX_FILES_PER_REQUEST = 20;
export const MAX_FILE_BYTES = REQUEST_LIMIT - FRAMING_RESERVE - PART_OVERHEAD;
export const QUALITY_STEPS = [0.88, 0.8, 0.72, 0.64, 0.56, 0.48, 0.4] as const;
/** When even the lowest quality is too big, the picture is shrunk by this factor and tried again. */
export const SHRINK_FACTOR = 0.8;

export interface Size {
  width: number;
  height: number;
}

/** Scales down (never up) so that the longer side is at most `max`. */
export function fitWithin(width: number, height: number, max = MAX_SIDE): Size {
  if (!(width > 0 && height > 0)) throw new RangeError('picture has no size');
  const scale = Math.min(1, max / Math.max(width, height));
  return {
    width: Math.max(1, Math.round(width * scale)),
    height: Math.max(1, Math.round(height * scale)),
  };
}

/**
 * Intermediate sizes for downscaling by halves: one canvas draw over a large factor
 * skips source pixels and looks jagged. The last entry is the target.
 */
export function halvingSteps(from: Size, to: Size): Size[] {
  const steps: Size[] = [];
  let { width, height } = from;
  while (width / 2 >= to.width && height / 2 >= to.height && (width > to.width * 2 || height > to.height * 2)) {
    width = Math.round(width / 2);
    height = Math.round(height / 2);
    steps.push({ width, height });
  }
  const last = steps[steps.length - 1];
  if (!last || last.width !== to.width || last.height !== to.height) steps.push(to);
  return steps;
}

/**
 * Groups files into requests in their order, each request's sizes adding up (with
 * per-part overhead) to at most the limit. A file too large on its own gets its own
 * request, which the service will refuse and we will report.
 */
export function planBatches(
  sizes: readonly number[],
  limit = REQUEST_LIMIT - FRAMING_RESERVE,
  maxFiles = MAX_FILES_PER_REQUEST,
): number[][] {
  const batches: number[][] = [];
  let current: number[] = [];
  let used = 0;
  sizes.forEach((size, i) => {
    const cost = size + PART_OVERHEAD;
    if (current.length > 0 && (used + cost > limit || current.length >= maxFiles)) {
      batches.push(current);
      current = [];
      used = 0;
    }
    current.push(i);
    used += cost;
    // An oversized file must not take its neighbours down with it.
    if (cost > limit) {
      batches.push(current);
      current = [];
      used = 0;
    }
  });
  if (current.length > 0) batches.push(current);
  return batches;
}
