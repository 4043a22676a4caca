import { flatten, indexTree, shortPath, type PlaceIndex } from './places';
import type { Stock } from './stock';
import type { PlaceTree, Tag, ThingExt } from './types';

// Spreadsheets run cells that start with these as formulas; a leading apostrophe keeps them text.
// A text that itself starts with an apostrophe gets one more, so that reading the file back
// takes exactly one off.
const FORMULA_START = /^[=+\-@\t\r']/;

/** The two separators spreadsheets split at: ',' or, in locales with a decimal comma, ';'. */
export type CsvSeparator = ',' | ';';

// A cell holding either separator is quoted whichever one the file uses: a spreadsheet set to
// split at the other one would otherwise cut it there and may run the rest as a formula.
export function csvField(value: string | number | null | undefined): string {
  let s = value === null || value === undefined ? '' : String(value);
  if (typeof value === 'string' && FORMULA_START.test(s)) s = `'${s}`;
  return /[",;\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

export function csvLine(fields: readonly (string | number | null | undefined)[], sep: CsvSeparator = ','): string {
  return fields.map(csvField).join(sep);
}

// The stock columns come last: a file written before them reads the same.
export const CSV_HEADER = [
  'type',
  'id',
  'title',
  'description',
  'path',
  'place_id',
  'tags',
  'reminder',
  'updated_at',
  'quantity',
  'unit',
  'low_at',
] as const;

/** Places in a path are parted by "/"; inside a title a slash is written as backslash-slash, a backslash doubled. */
export const PATH_SEPARATOR = ' / ';
export function escapePathTitle(title: string): string {
  return title.replace(/[\\/]/g, (c) => `\\${c}`);
}

/** Tags in a cell are parted by ";"; inside a name a semicolon is written as backslash-semicolon, a backslash doubled. */
export const TAG_SEPARATOR = '; ';
export function escapeTagTitle(title: string): string {
  return title.replace(/[\\;]/g, (c) => `\\${c}`);
}

/** The path of a place with its titles escaped, shortened around "…" as on screen. */
export function pathCell(index: PlaceIndex, id: number): string {
  const p = shortPath(index, id);
  const parts = p.head.map((pl) => escapePathTitle(pl.title));
  if (p.skipped > 0) parts.push('…');
  for (const pl of p.tail) parts.push(escapePathTitle(pl.title));
  return parts.join(PATH_SEPARATOR);
}

/**
 * The whole inventory as CSV: places in tree order with their path, then things
 * ordered by the path of their place and title, with tags and reminder date. A path deeper than
 * PATH_MAX places is shortened around "…" (a full one per row would grow with the square of the
 * depth); the id and place_id columns keep the whole structure.
 * The tags the things carry (and `tags`, when given) follow the places as rows of their own,
 * with the tag's style in the description column, so that reading the file back gives them their
 * colours. A thing with a stock has its quantity, unit and low_at threshold.
 * A byte-order mark and CRLF line ends keep spreadsheet programs reading UTF-8 rows;
 * `sep` is ',' or, for spreadsheets set to a decimal comma, ';'.
 */
export function inventoryCsv(
  tree: readonly PlaceTree[],
  things: readonly ThingExt[],
  reminders: ReadonlyMap<number, string>,
  tags: readonly Tag[] = [],
  stocks: ReadonlyMap<number, Stock> = new Map(),
  sep: CsvSeparator = ',',
): string {
  const index = indexTree(tree);
  const line = (fields: readonly (string | number | null | undefined)[]) => csvLine(fields, sep);
  const lines = [line(CSV_HEADER)];
  for (const { place } of flatten(tree)) {
    lines.push(line(['place', place.id, place.title, '', pathCell(index, place.id), place.parent_id, '', '', place.updated_at]));
  }
  const tagRows = new Map<number, Tag>();
  for (const tg of [...things.flatMap((th) => th.tags ?? []), ...tags]) if (!tagRows.has(tg.id)) tagRows.set(tg.id, tg);
  for (const tg of tagRows.values()) lines.push(line(['tag', tg.id, tg.title, tg.style, '', '', '', '', tg.updated_at]));
  const seen = new Set<number>();
  const rows = things
    .filter((th) => (seen.has(th.id) ? false : (seen.add(th.id), true)))
    .map((th) => ({ th, path: pathCell(index, th.place_id) }))
    .sort((a, b) => (a.path === b.path ? cmp(a.th.title, b.th.title) : cmp(a.path, b.path)));
  for (const { th, path } of rows) {
    const tags = (th.tags ?? []).map((tg) => escapeTagTitle(tg.title)).join(TAG_SEPARATOR);
    const s = stocks.get(th.id);
    lines.push(
      line([
        'thing',
        th.id,
        th.title,
        th.description,
        path,
        th.place_id,
        tags,
        reminders.get(th.id) ?? '',
        th.updated_at,
        s?.count,
        s?.unit,
        s?.low_at,
      ]),
    );
  }
  return '\uFEFF' + lines.join('\r\n') + '\r\n';
}

function cmp(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}
