// The app's home-screen icons, drawn at build time: the page icon's house on the accent
// colour, written as PNG with nothing but zlib, so no picture file or image tool is needed.
import { deflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf: Buffer): number {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** An RGBA picture as a PNG file. */
export function encodePng(width: number, height: number, rgba: Uint8Array): Buffer {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA, deflate, no filter, no interlace
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) raw.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The house of the page icon, in its 16-unit square.
const HOUSE: [number, number][] = [
  [3, 8],
  [8, 4],
  [13, 8],
  [13, 13],
  [3, 13],
];
const ACCENT = [0x1e, 0x3a, 0x5f];

function inside(x: number, y: number, poly: [number, number][]): boolean {
  let hit = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const [xi, yi] = poly[i];
    const [xj, yj] = poly[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) hit = !hit;
  }
  return hit;
}

/**
 * The icon at `size` pixels. "maskable" fills the whole square and keeps the house within the
 * middle 80 % that every launcher's mask leaves visible; "any" has rounded corners.
 */
export function drawIcon(size: number, kind: 'any' | 'maskable'): Buffer {
  const out = new Uint8Array(size * size * 4);
  const radius = kind === 'any' ? size * (3 / 16) : 0;
  const houseScale = kind === 'any' ? 1 : 0.7;
  const SS = 4; // samples per pixel side, for smooth edges
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let bg = 0;
      let house = 0;
      for (let sy = 0; sy < SS; sy++) {
        for (let sx = 0; sx < SS; sx++) {
          const x = px + (sx + 0.5) / SS;
          const y = py + (sy + 0.5) / SS;
          const cx = Math.min(Math.max(x, radius), size - radius);
          const cy = Math.min(Math.max(y, radius), size - radius);
          if ((x - cx) ** 2 + (y - cy) ** 2 > radius * radius) continue;
          bg++;
          const u = ((x / size - 0.5) / houseScale + 0.5) * 16;
          const v = ((y / size - 0.5) / houseScale + 0.5) * 16 + 0.5;
          if (inside(u, v, HOUSE)) house++;
        }
      }
      const n = SS * SS;
      const a = bg / n;
      const w = bg ? house / bg : 0;
      const o = (py * size + px) * 4;
      for (let c = 0; c < 3; c++) out[o + c] = Math.round(ACCENT[c] * (1 - w) + 255 * w);
      out[o + 3] = Math.round(a * 255);
    }
  }
  return encodePng(size, size, out);
}

export const ICONS = [
  { fileName: 'icons/icon-192.png', size: 192, kind: 'any' as const },
  { fileName: 'icons/icon-512.png', size: 512, kind: 'any' as const },
  { fileName: 'icons/maskable-512.png', size: 512, kind: 'maskable' as const },
];
