import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import { rmSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { pwa } from './plugins/pwa';

const outDir = fileURLToPath(new URL('../public', import.meta.url));

// web/public also holds uploaded photographs (files/), so the output directory
// is never emptied; only our own previous build output is removed.
function cleanOwnOutput(): Plugin {
  return {
    name: 'nookery-clean-own-output',
    apply: 'build',
    buildStart() {
      rmSync(resolve(outDir, 'assets'), { recursive: true, force: true });
      for (const name of ['index.html', 'sw.js', 'manifest.webmanifest']) rmSync(resolve(outDir, name), { force: true });
      rmSync(resolve(outDir, 'icons'), { recursive: true, force: true });
    },
  };
}

export default defineConfig({
  base: './',
  plugins: [cleanOwnOutput(), pwa()],
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir,
    emptyOutDir: false,
    assetsDir: 'assets',
    target: 'es2020',
    modulePreload: { polyfill: false },
    reportCompressedSize: true,
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
  },
});
