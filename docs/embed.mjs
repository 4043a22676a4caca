// Turns the viewer's files, the chart library and the API description template into C++
// string literals that src/docs and src/metrics compile into the binary, so the service
// never reads them from disk or the network at run time. Writes a file only when its text
// changes, so an unchanged tree rebuilds nothing.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..');
const out = join(root, 'web', 'docs-assets');
const modules = join(here, 'node_modules');

const version = (pkg) => JSON.parse(readFileSync(join(modules, pkg, 'package.json'), 'utf8')).version;

// The files the viewer page loads (the page itself is written by the service).
const viewer = ['swagger-ui-bundle.js', 'swagger-ui.css', 'index.css', 'favicon-32x32.png', 'favicon-16x16.png',
  'oauth2-redirect.html', 'oauth2-redirect.js'];

// Bytes as one C++ string literal, split into lines; every byte outside printable ASCII as a
// three-digit octal escape, which can never run into the next character.
function literal(bytes) {
  const lines = [];
  let line = '';
  for (const b of bytes) {
    if (b === 0x0a) {
      line += '\\n';
    } else if (b === 0x22 || b === 0x5c || b === 0x3f) {
      // "?" too, so that no "??x" reads as a trigraph
      line += '\\' + String.fromCharCode(b);
    } else if (b >= 0x20 && b < 0x7f) {
      line += String.fromCharCode(b);
    } else {
      line += '\\' + b.toString(8).padStart(3, '0');
    }
    if (b === 0x0a || line.length >= 200) {
      lines.push('"' + line + '"');
      line = '';
    }
  }
  if (line || lines.length === 0) lines.push('"' + line + '"');
  return lines.join('\n');
}

function entry(name, bytes) {
  return `{"${name}", std::string_view(\n${literal(bytes)},\n${bytes.length})},\n`;
}

function write(name, text) {
  const file = join(out, name);
  if (existsSync(file) && readFileSync(file, 'utf8') === text) return;
  writeFileSync(file, text);
}

const head = (what) => `// ${what}. Made by scripts/build-docs-assets; not to be edited.\n`;
mkdirSync(out, { recursive: true });

let text = head(`swagger-ui-dist ${version('swagger-ui-dist')}`);
for (const f of viewer) text += entry(f, readFileSync(join(modules, 'swagger-ui-dist', f)));
write('viewer.inc', text);

text = head(`uPlot ${version('uplot')}`);
for (const f of ['uPlot.iife.min.js', 'uPlot.min.css']) {
  const bytes = readFileSync(join(modules, 'uplot', 'dist', f));
  // The metrics page inlines these files.
  if (bytes.toString('latin1').toLowerCase().includes('</script')) throw new Error(`${f} cannot be inlined`);
  text += entry(f, bytes);
}
write('uplot.inc', text);

const template = readFileSync(join(here, 'swagger.json'));
JSON.parse(template.toString('utf8'));  // a broken template fails the build, not a request
write('swagger.inc', head('docs/swagger.json') + `std::string_view(\n${literal(template)},\n${template.length})\n`);
