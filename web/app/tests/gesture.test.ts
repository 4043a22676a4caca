import { describe, expect, it } from 'vitest';
import { clampZoom, swipeDirection } from '../src/gesture';

describe('photo viewer gestures', () => {
  it.each([
    [0.5, 1],
    [1.02, 1],
    [1.5, 1.5],
    [9, 4],
    [Number.NaN, 1],
  ])('zoom %d is kept as %d', (asked, kept) => {
    expect(clampZoom(asked)).toBe(kept);
  });

  it.each([
    [-120, 10, 1], // left: the next photo
    [120, -10, -1], // right: the one before
    [-30, 0, 0], // too short
    [-80, 70, 0], // more down than sideways: a scroll, not a swipe
    [0, 0, 0],
  ])('a move of %d, %d swipes %d', (dx, dy, dir) => {
    expect(swipeDirection(dx, dy)).toBe(dir);
  });
});
