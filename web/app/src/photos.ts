import { MAX_FILE_BYTES, QUALITY_STEPS, SHRINK_FACTOR, fitWithin, halvingSteps, type Size } from './imageSize';

export interface PreparedPhoto {
  /** Name sent to the service; its extension decides the stored format, so always .jpg. */
  name: string;
  sourceName: string;
  blob: Blob;
  width: number;
  height: number;
}

export class PhotoError extends Error {
  constructor(
    readonly kind: 'decode' | 'too-large',
    readonly fileName: string,
  ) {
    super(`${kind}: ${fileName}`);
    this.name = 'PhotoError';
  }
}

interface Decoded {
  source: CanvasImageSource;
  width: number;
  height: number;
  release(): void;
}

// The browser applies the EXIF orientation while decoding, so the pixels come upright;
// the service does not, and the JPEG we encode carries no metadata at all.
async function decode(file: File): Promise<Decoded> {
  if (typeof createImageBitmap === 'function') {
    try {
      const bmp = await createImageBitmap(file, { imageOrientation: 'from-image' });
      return { source: bmp, width: bmp.width, height: bmp.height, release: () => bmp.close() };
    } catch {
      // Older engines refuse the option or the format; an <img> may still manage.
    }
  }
  const url = URL.createObjectURL(file);
  const img = new Image();
  img.decoding = 'async';
  img.src = url;
  try {
    await img.decode();
  } catch {
    URL.revokeObjectURL(url);
    throw new PhotoError('decode', file.name);
  }
  return { source: img, width: img.naturalWidth, height: img.naturalHeight, release: () => URL.revokeObjectURL(url) };
}

function canvasOf(size: Size): HTMLCanvasElement {
  const c = document.createElement('canvas');
  c.width = size.width;
  c.height = size.height;
  return c;
}

function render(src: Decoded, target: Size): HTMLCanvasElement {
  let from: CanvasImageSource = src.source;
  let canvas: HTMLCanvasElement | null = null;
  for (const step of halvingSteps({ width: src.width, height: src.height }, target)) {
    canvas = canvasOf(step);
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no 2d canvas');
    // JPEG has no transparency: paint white under pictures that have it.
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, step.width, step.height);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(from, 0, 0, step.width, step.height);
    from = canvas;
  }
  return canvas!;
}

function toJpeg(canvas: HTMLCanvasElement, quality: number): Promise<Blob> {
  return new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('encoding failed'))), 'image/jpeg', quality),
  );
}

export function jpegName(sourceName: string, index: number): string {
  const base = sourceName.replace(/^.*[\\/]/, '').replace(/\.[^.]*$/, '');
  const safe = base.replace(/[^\p{L}\p{N}_-]+/gu, '_').slice(0, 60) || `photo-${index + 1}`;
  return `${safe}.jpg`;
}

/** Decodes, turns upright, scales to at most 2000 px and encodes as JPEG below the size limit. */
export async function preparePhoto(file: File, index = 0, maxBytes = MAX_FILE_BYTES): Promise<PreparedPhoto> {
  const decoded = await decode(file);
  try {
    let size = fitWithin(decoded.width, decoded.height);
    for (let attempt = 0; attempt < 6; attempt++) {
      const canvas = render(decoded, size);
      for (const q of QUALITY_STEPS) {
        const blob = await toJpeg(canvas, q);
        if (blob.size <= maxBytes) {
          return { name: jpegName(file.name, index), sourceName: file.name, blob, ...size };
        }
      }
      size = fitWithin(size.width, size.height, Math.floor(Math.max(size.width, size.height) * SHRINK_FACTOR));
    }
    throw new PhotoError('too-large', file.name);
  } finally {
    decoded.release();
  }
}
