// The arithmetic of the photo viewer's gestures.

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 4;

/** A zoom factor kept between the whole photo and four times it; near 1 it snaps back to 1. */
export function clampZoom(scale: number): number {
  if (!Number.isFinite(scale)) return MIN_ZOOM;
  const s = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, scale));
  return s < 1.05 ? MIN_ZOOM : s;
}

/**
 * A finger's travel as a swipe: 1 for the next photo (moved left), -1 for the one before,
 * 0 when it moved too little or more up and down than sideways.
 */
export function swipeDirection(dx: number, dy: number, threshold = 50): -1 | 0 | 1 {
  if (Math.abs(dx) < threshold || Math.abs(dx) < Math.abs(dy) * 1.5) return 0;
  return dx < 0 ? 1 : -1;
}
