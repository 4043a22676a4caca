// Makes the built client installable and usable offline: the home-screen icons, the web app
// manifest and the service worker (sw.js), whose cache is named from the build's own files.
import { createHash } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { build as esbuild } from 'esbuild';
import type { Plugin } from 'vite';
import { ICONS, drawIcon } from './icons';

const worker = fileURLToPath(new URL('../src/offline/sw.ts', import.meta.url));

// Every address is relative to the manifest, so a proxy's path prefix works as is.
const MANIFEST = {
  name: 'Nookery',
  short_name: 'Nookery',
  description: 'What is where at home',
  id: './',
  start_url: './',
  scope: './',
  display: 'standalone',
  background_color: '#1e3a5f',
  theme_color: '#1e3a5f',
  icons: ICONS.map((i) => ({ src: i.fileName, sizes: `${i.size}x${i.size}`, type: 'image/png', purpose: i.kind })),
};

/** The files the worker keeps for this build: the page, then every emitted file but maps. */
export function shellFiles(bundleFiles: readonly string[]): string[] {
  return ['./', ...bundleFiles.filter((f) => f !== 'index.html' && f !== 'sw.js' && !f.endsWith('.map')).sort()];
}

/** A name for the build from its files' names and contents: a changed bundle gets a new one. */
export function buildId(files: readonly { name: string; content: string | Uint8Array }[]): string {
  const h = createHash('sha256');
  for (const f of [...files].sort((a, b) => (a.name < b.name ? -1 : 1))) h.update(f.name).update('\0').update(f.content).update('\0');
  return h.digest('hex').slice(0, 16);
}

export function pwa(): Plugin {
  return {
    name: 'nookery-pwa',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler: () => [
        { tag: 'link', attrs: { rel: 'manifest', href: './manifest.webmanifest' }, injectTo: 'head' },
        { tag: 'link', attrs: { rel: 'apple-touch-icon', href: `./${ICONS[0].fileName}` }, injectTo: 'head' },
      ],
    },
    async generateBundle(_options, bundle) {
      for (const icon of ICONS) this.emitFile({ type: 'asset', fileName: icon.fileName, source: drawIcon(icon.size, icon.kind) });
      this.emitFile({ type: 'asset', fileName: 'manifest.webmanifest', source: JSON.stringify(MANIFEST, null, 2) });
      const files = Object.values(bundle).map((o) => ({ name: o.fileName, content: o.type === 'chunk' ? o.code : o.source }));
      const build = buildId(files);
      const out = await esbuild({
        entryPoints: [worker],
        bundle: true,
        write: false,
        format: 'iife',
        target: 'es2020',
        minify: true,
        define: { __BUILD__: JSON.stringify(build), __SHELL__: JSON.stringify(shellFiles(Object.keys(bundle))) },
      });
      this.emitFile({ type: 'asset', fileName: 'sw.js', source: `// build ${build}\n${out.outputFiles[0].text}` });
    },
  };
}
