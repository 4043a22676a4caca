import { flatten, indexTree, pathText } from './places';
import type { PlaceTree, ThingExt } from './types';

// Spreadsheets run cells that start with these as formulas; a leading apostrophe keeps them text.
const FORMULA_START = /^[=+\-@\t\r]/;

export function csvField(value: string | number | null | undefined): string {
  let s = value === null || value === undefined ? '' : String(value);
  if (typeof value === 'string' && FORMULA_START.test(s)) s = `'${s}`;
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

export function csvLine(fields: readonly (string | number | null | undefined)[]): string {
  return fields.map(csvField).join(',');
}

export const CSV_HEADER = ['type', 'id', 'title', 'description', 'path', 'place_id', 'tags', 'reminder', 'updated_at'] as const;

/**
 * The whole inventory as CSV: places in tree order with their path, then things
 * ordered by the path of their place and title, with tags and reminder date. A path deeper than
 * PATH_MAX places is shortened around "…" (a full one per row would grow with the square of the
 * depth); the id and place_id columns keep the whole structure.
 * A byte-order mark and CRLF line ends keep spreadsheet programs reading UTF-8 rows.
 */
export function inventoryCsv(tree: readonly PlaceTree[], things: readonly ThingExt[], reminders: ReadonlyMap<number, string>): string {
  const index = indexTree(tree);
  const lines = [csvLine(CSV_HEADER)];
  for (const { place } of flatten(tree)) {
    lines.push(csvLine(['place', place.id, place.title, '', pathText(index, place.id), place.parent_id, '', '', place.updated_at]));
  }
  const seen = new Set<number>();
  const rows = things
    .filter((th) => (seen.has(th.id) ? false : (seen.add(th.id), true)))
    .map((th) => ({ th, path: pathText(index, th.place_id) }))
    .sort((a, b) => (a.path === b.path ? cmp(a.th.title, b.th.title) : cmp(a.path, b.path)));
  for (const { th, path } of rows) {
    const tags = (th.tags ?? []).map((tg) => tg.title).join('; ');
    lines.push(csvLine(['thing', th.id, th.title, th.description, path, th.place_id, tags, reminders.get(th.id) ?? '', th.updated_at]));
  }
  return '\uFEFF' + lines.join('\r\n') + '\r\n';
}

function cmp(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}
