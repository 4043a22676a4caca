// Writes NAME.br and NAME.gz beside every compressible file of the built web client, so the
// server sends a client that asks for it compressed without compressing anything itself.
// Usage: node scripts/precompress.mjs DIR (uploaded photographs in DIR/files are left alone).
import { readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

const compressible = /\.(html|htm|js|mjs|css|json|map|svg|webmanifest|txt)$/i;
// Smaller files gain less than the bytes of the header that announces the coding.
const least = 1024;

function* walk(dir, top) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name.startsWith('.') || (top && entry.name === 'files')) continue;
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* walk(path, false);
    else if (entry.isFile()) yield path;
  }
}

const root = process.argv[2];
if (!root) {
  console.error('usage: precompress.mjs DIR');
  process.exit(2);
}
for (const path of walk(root, true)) {
  if (!compressible.test(path)) continue;
  const variants = [
    [
      `${path}.br`,
      (b) =>
        brotliCompressSync(b, {
          params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: b.length },
        }),
    ],
    [`${path}.gz`, (b) => gzipSync(b, { level: 9 })],
  ];
  const made = statSync(path).mtimeMs;
  const fresh = variants.every(([out]) => {
    try {
      return statSync(out).mtimeMs >= made;
    } catch {
      return false;
    }
  });
  if (fresh) continue;
  const body = readFileSync(path);
  for (const [out, pack] of variants) {
    const packed = body.length >= least ? pack(body) : null;
    // A variant that would not be smaller is not written, and an old one goes.
    if (packed && packed.length < body.length) {
      writeFileSync(out, packed);
    } else {
      rmSync(out, { force: true });
    }
  }
}
