// Finding a QR code in a picture: the browser's own BarcodeDetector where it has one, else jsQR,
// fetched only when the scanner first opens so that the main bundle stays small.

export type Decode = (canvas: HTMLCanvasElement) => Promise<string | null>;

interface Detector {
  detect(source: HTMLCanvasElement): Promise<{ rawValue: string }[]>;
}
interface DetectorClass {
  new (opts: { formats: string[] }): Detector;
  getSupportedFormats(): Promise<string[]>;
}

async function nativeDecoder(): Promise<Decode | null> {
  const Native = (globalThis as { BarcodeDetector?: DetectorClass }).BarcodeDetector;
  if (!Native) return null;
  try {
    if (!(await Native.getSupportedFormats()).includes('qr_code')) return null;
    const detector = new Native({ formats: ['qr_code'] });
    return async (canvas) => (await detector.detect(canvas))[0]?.rawValue ?? null;
  } catch {
    return null;
  }
}

async function jsqrDecoder(): Promise<Decode> {
  const jsQR = (await import('jsqr')).default;
  return async (canvas) => {
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx || canvas.width === 0 || canvas.height === 0) return null;
    const img = ctx.getImageData(0, 0, canvas.width, canvas.height);
    return jsQR(img.data, img.width, img.height, { inversionAttempts: 'attemptBoth' })?.data ?? null;
  };
}

let chosen: Promise<Decode> | null = null;

/** The decoder of this browser, chosen once. */
export function decoder(): Promise<Decode> {
  chosen ??= nativeDecoder().then((d) => d ?? jsqrDecoder());
  chosen.catch(() => (chosen = null)); // a failed chunk download may succeed next time
  return chosen;
}

/**
 * Draws a video frame or a picture onto `canvas`, no longer than `maxSide` on its longest side:
 * a 12-megapixel photo decoded at full size would cost 48 MB and seconds on a phone, and a
 * label's code is still readable at a thousand pixels.
 */
export function drawScaled(source: CanvasImageSource, width: number, height: number, canvas: HTMLCanvasElement, maxSide: number): boolean {
  if (width <= 0 || height <= 0) return false;
  const scale = Math.min(1, maxSide / Math.max(width, height));
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return false;
  ctx.drawImage(source, 0, 0, canvas.width, canvas.height);
  return true;
}
