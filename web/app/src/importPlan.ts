import { flatten } from './places';
import { parseCount, UNIT_MAX } from './stock';
import { TAG_PALETTE } from './tagColor';
import { inputToRfc3339 } from './time';
import type { PlaceTree, Tag, ThingExt } from './types';

// What a CSV file would make, worked out before anything is sent: the places of its paths, its
// things with their tags and reminders, what already exists, and the rows that cannot be read.
// Two layouts are read: this client's own export (rows typed place / thing / tag, joined by id)
// and a plain sheet of things, one a row, with the place's path ("Room/Cupboard/Shelf").

/** Files above this size or with more rows are refused before they are read. */
export const MAX_IMPORT_BYTES = 5 * 1024 * 1024;
export const MAX_IMPORT_ROWS = 20_000;

export type RefusalReason = 'emptyTitle' | 'badDate' | 'noPlace' | 'unknownPlace' | 'badType' | 'badQuantity';

export interface RefusedRow {
  line: number;
  title: string;
  reason: RefusalReason;
  /** The cell that was refused (the date, the place), when there is one. */
  cell: string;
}

/** Where a place or thing goes: an existing place, a place this import makes, or the top. */
export type PlaceRef = { existing: number } | { planned: number } | null;

export interface PlannedPlace {
  line: number;
  title: string;
  parent: PlaceRef;
  depth: number;
}

export interface PlannedThing {
  line: number;
  title: string;
  description: string;
  place: { existing: number } | { planned: number };
  tags: string[];
  /** RFC 3339, or null for no reminder. */
  reminder: string | null;
  /** The stock, or null when the row gives no quantity. */
  stock: { count: number; unit: string | null; low_at: number | null } | null;
}

export interface PlannedTag {
  title: string;
  style: string;
}

export interface Duplicate {
  line: number;
  kind: 'place' | 'thing';
  title: string;
  /** The existing place (the place itself for a place, the thing's place for a thing). */
  placeId: number;
}

export interface ImportPlan {
  format: 'export' | 'simple';
  /** Parents before children. */
  places: PlannedPlace[];
  things: PlannedThing[];
  tags: PlannedTag[];
  duplicates: Duplicate[];
  refused: RefusedRow[];
  reminders: number;
}

export interface Existing {
  tree: readonly PlaceTree[];
  things: readonly Pick<ThingExt, 'place_id' | 'title'>[];
  tags: readonly Pick<Tag, 'title'>[];
}

/** Whether duplicates of what exists are left alone (their rows use the existing place) or made again. */
export type DuplicateMode = 'skip' | 'create';

export type ColumnsRead = { ok: true; records: ImportRecord[]; format: 'export' | 'simple' } | { ok: false; missing: string[] };

export interface ImportRecord {
  line: number;
  type: string;
  id: string;
  title: string;
  description: string;
  path: string;
  placeId: string;
  tags: string;
  reminder: string;
  style: string;
  quantity: string;
  unit: string;
  lowAt: string;
}

type Field = Exclude<keyof ImportRecord, 'line'>;

// Header names, as the export writes them and as people name their columns.
const HEADER_NAMES: Record<string, Field> = {
  type: 'type',
  id: 'id',
  title: 'title',
  name: 'title',
  description: 'description',
  path: 'path',
  place: 'path',
  place_id: 'placeId',
  tags: 'tags',
  reminder: 'reminder',
  reminder_date: 'reminder',
  style: 'style',
  quantity: 'quantity',
  count: 'quantity',
  unit: 'unit',
  low_at: 'lowAt',
  тип: 'type',
  название: 'title',
  описание: 'description',
  путь: 'path',
  место: 'path',
  теги: 'tags',
  напоминание: 'reminder',
  количество: 'quantity',
  единица: 'unit',
  мало_при: 'lowAt',
  'мало при': 'lowAt',
};

// The export writes an apostrophe before cells a spreadsheet would run as formulas (and
// before one that starts with an apostrophe itself); reading takes that one off.
const ESCAPED_FORMULA = /^'[=+\-@\t\r']/;

function cellText(s: string): string {
  return ESCAPED_FORMULA.test(s) ? s.slice(1) : s;
}

/** The rows of a read file (header first) as records, by header name. */
export function readRecords(rows: readonly string[][], lines: readonly number[]): ColumnsRead {
  const header = (rows[0] ?? []).map((h) => h.trim().toLocaleLowerCase());
  const at = new Map<Field, number>();
  header.forEach((h, i) => {
    const f = HEADER_NAMES[h];
    if (f && !at.has(f)) at.set(f, i);
  });
  const missing: string[] = [];
  if (!at.has('title')) missing.push('title');
  if (!at.has('path') && !(at.has('type') && at.has('placeId'))) missing.push('path');
  if (missing.length > 0) return { ok: false, missing };
  const format = at.has('type') && at.has('id') && at.has('placeId') ? 'export' : 'simple';
  const records: ImportRecord[] = [];
  for (let r = 1; r < rows.length; r++) {
    const row = rows[r];
    const get = (f: Field) => {
      const i = at.get(f);
      return i === undefined ? '' : cellText(row[i] ?? '');
    };
    records.push({
      line: lines[r] ?? r + 1,
      type: get('type').trim().toLowerCase(),
      id: get('id').trim(),
      title: get('title'),
      description: get('description'),
      path: get('path'),
      placeId: get('placeId').trim(),
      tags: get('tags'),
      reminder: get('reminder').trim(),
      style: get('style'),
      quantity: get('quantity').trim(),
      unit: get('unit').trim(),
      lowAt: get('lowAt').trim(),
    });
  }
  return { ok: true, records, format };
}

/** A cell split at `sep`, where a backslash takes the next character as it is; parts trimmed, empty ones left out. */
export function splitEscaped(cell: string, sep: string): string[] {
  const parts: string[] = [];
  let cur = '';
  for (let i = 0; i < cell.length; i++) {
    const c = cell[i];
    if (c === '\\' && i + 1 < cell.length) cur += cell[++i];
    else if (c === sep) {
      parts.push(cur);
      cur = '';
    } else cur += c;
  }
  parts.push(cur);
  return parts.map((p) => p.trim()).filter((p) => p !== '');
}

export const splitPath = (cell: string) => splitEscaped(cell, '/');
export const splitTags = (cell: string) => splitEscaped(cell, ';');

const ISO_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;
const ISO_LOCAL = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?$/;
const DOTTED = /^(\d{1,2})\.(\d{1,2})\.(\d{4})(?:[ ,]+(\d{1,2}):(\d{2}))?$/;
const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.\d+)?(?:Z|[+-](\d{2}):(\d{2}))$/i;

const pad = (s: string) => s.padStart(2, '0');

/**
 * A reminder cell as RFC 3339: "2025-03-01 09:30[:00]" (as the export writes it, in the
 * browser's zone), "2025-03-01T09:30", "2025-03-01" (at 09:00), "01.03.2025[ 09:30]", or RFC 3339
 * with an offset. '' is no reminder (null); anything else, impossible dates included, is 'bad'.
 */
export function parseReminder(cell: string): string | null | 'bad' {
  const s = cell.trim();
  if (s === '') return null;
  let m = RFC3339.exec(s);
  if (m) {
    const local = inputToRfc3339(`${m[1]}-${m[2]}-${m[3]}T${m[4]}:${m[5]}:${m[6]}`);
    const offsetOk = m[7] === undefined || (Number(m[7]) <= 23 && Number(m[8]) <= 59);
    return local && offsetOk ? s.toUpperCase() : 'bad';
  }
  let value: string | null = null;
  if ((m = ISO_DAY.exec(s))) value = `${m[1]}-${m[2]}-${m[3]}T09:00`;
  else if ((m = ISO_LOCAL.exec(s))) value = `${m[1]}-${m[2]}-${m[3]}T${m[4]}:${m[5]}${m[6] ? `:${m[6]}` : ''}`;
  else if ((m = DOTTED.exec(s))) value = `${m[3]}-${pad(m[2])}-${pad(m[1])}T${m[4] ? `${pad(m[4])}:${m[5]}` : '09:00'}`;
  if (value === null) return 'bad';
  return inputToRfc3339(value) ?? 'bad';
}

/** Titles compare as people read them: without case and surrounding spaces. */
export function titleKey(title: string): string {
  return title.trim().toLocaleLowerCase();
}

function refKey(ref: PlaceRef): string {
  if (ref === null) return 't';
  return 'existing' in ref ? `e${ref.existing}` : `p${ref.planned}`;
}

/** The plan for the records against what the service already holds. */
export function planImport(
  read: { records: readonly ImportRecord[]; format: 'export' | 'simple' },
  existing: Existing,
  mode: DuplicateMode,
): ImportPlan {
  const plan: ImportPlan = { format: read.format, places: [], things: [], tags: [], duplicates: [], refused: [], reminders: 0 };

  const existingPlaces = new Map<string, number>();
  for (const { place } of flatten(existing.tree)) {
    existingPlaces.set(`${place.parent_id === null ? 't' : `e${place.parent_id}`}\u0000${titleKey(place.title)}`, place.id);
  }
  const existingThings = new Set(existing.things.map((th) => `${th.place_id}\u0000${titleKey(th.title)}`));
  const reportedPlaces = new Set<number>();

  // The place `title` inside `parent`: one of the file's own, an existing one (when duplicates
  // are skipped) or a new one. Places of paths (`shared`) are merged by title, as rows of one path are.
  const plannedByKey = new Map<string, number>();
  const placeIn = (parent: PlaceRef, title: string, line: number, shared: boolean): PlaceRef => {
    const key = `${refKey(parent)}\u0000${titleKey(title)}`;
    const mine = shared ? plannedByKey.get(key) : undefined;
    if (mine !== undefined) return { planned: mine };
    const found = parent === null || 'existing' in parent ? existingPlaces.get(key) : undefined;
    if (found !== undefined) {
      if (!reportedPlaces.has(found)) {
        reportedPlaces.add(found);
        plan.duplicates.push({ line, kind: 'place', title: title.trim(), placeId: found });
      }
      if (mode === 'skip') return { existing: found };
    }
    const depth = parent !== null && 'planned' in parent ? plan.places[parent.planned].depth + 1 : 0;
    plan.places.push({ line, title: title.trim(), parent, depth });
    const index = plan.places.length - 1;
    // The export's own places are told apart by id; a row that names its place by path finds the first.
    if (shared || !plannedByKey.has(key)) plannedByKey.set(key, index);
    return { planned: index };
  };

  const refuse = (rec: ImportRecord, reason: RefusalReason, cell = '') =>
    plan.refused.push({ line: rec.line, title: rec.title.trim(), reason, cell });

  // The export's places, joined by id; a parent named but absent (or a loop) refuses the row.
  const placeRecords = new Map<string, ImportRecord>();
  if (read.format === 'export') for (const rec of read.records) if (rec.type === 'place' && rec.id !== '') placeRecords.set(rec.id, rec);
  const resolved = new Map<string, PlaceRef | 'refused'>();
  const resolvePlace = (start: ImportRecord): PlaceRef | 'refused' => {
    const chain: ImportRecord[] = [];
    const onChain = new Set<string>();
    let parent: PlaceRef | 'refused' = null;
    for (let rec: ImportRecord | undefined = start; rec;) {
      const known = resolved.get(rec.id);
      if (known !== undefined) {
        parent = known;
        break;
      }
      if (onChain.has(rec.id)) {
        parent = 'refused';
        break;
      }
      onChain.add(rec.id);
      chain.push(rec);
      if (rec.placeId === '') break;
      const up = placeRecords.get(rec.placeId);
      if (!up) {
        parent = 'refused';
        break;
      }
      rec = up;
    }
    for (let i = chain.length - 1; i >= 0; i--) {
      const rec = chain[i];
      let ref: PlaceRef | 'refused' = 'refused';
      if (parent === 'refused') refuse(rec, 'unknownPlace', rec.placeId);
      else if (rec.title.trim() === '') refuse(rec, 'emptyTitle');
      else ref = placeIn(parent, rec.title, rec.line, false);
      resolved.set(rec.id, ref);
      parent = ref;
    }
    return resolved.get(start.id) ?? 'refused';
  };

  const tagStyles = new Map<string, string>();
  for (const rec of read.records) {
    if (read.format === 'export' && rec.type === 'place') {
      if (rec.id === '') refuse(rec, 'unknownPlace');
      else resolvePlace(rec);
      continue;
    }
    if (read.format === 'export' && rec.type === 'tag') {
      const name = rec.title.trim();
      if (name === '') refuse(rec, 'emptyTitle');
      else if (!tagStyles.has(titleKey(name))) tagStyles.set(titleKey(name), (rec.style || rec.description).trim());
      continue;
    }
    if (read.format === 'export' && rec.type !== 'thing') {
      refuse(rec, 'badType', rec.type);
      continue;
    }
    const title = rec.title.trim();
    if (title === '') {
      refuse(rec, 'emptyTitle');
      continue;
    }
    const reminder = parseReminder(rec.reminder);
    if (reminder === 'bad') {
      refuse(rec, 'badDate', rec.reminder);
      continue;
    }
    const stock = parseStock(rec);
    if (stock === 'bad') {
      refuse(rec, 'badQuantity', [rec.quantity, rec.unit, rec.lowAt].filter((c) => c !== '').join(' '));
      continue;
    }
    let place: PlaceRef | 'refused' = null;
    const byId = rec.placeId !== '' ? placeRecords.get(rec.placeId) : undefined;
    if (byId) place = resolvePlace(byId);
    else {
      const segments = splitPath(rec.path);
      if (segments.length === 0 || segments.includes('…')) {
        refuse(rec, rec.path.trim() === '' ? 'noPlace' : 'unknownPlace', rec.path);
        continue;
      }
      for (const seg of segments) place = placeIn(place, seg, rec.line, true);
    }
    if (place === 'refused' || place === null) {
      refuse(rec, 'unknownPlace', rec.placeId || rec.path);
      continue;
    }
    if ('existing' in place && existingThings.has(`${place.existing}\u0000${titleKey(title)}`)) {
      plan.duplicates.push({ line: rec.line, kind: 'thing', title, placeId: place.existing });
      if (mode === 'skip') continue;
    }
    const tags: string[] = [];
    const seen = new Set<string>();
    for (const name of splitTags(rec.tags)) if (!seen.has(titleKey(name))) (seen.add(titleKey(name)), tags.push(name));
    plan.things.push({ line: rec.line, title, description: rec.description, place, tags, reminder, stock });
    if (reminder !== null) plan.reminders++;
  }

  // Tags the service does not have yet: those the things carry, and the export's tag rows.
  const known = new Set(existing.tags.map((tg) => titleKey(tg.title)));
  const wanted = new Map<string, string>();
  for (const th of plan.things) for (const name of th.tags) if (!wanted.has(titleKey(name))) wanted.set(titleKey(name), name);
  for (const rec of read.records) {
    if (read.format === 'export' && rec.type === 'tag' && rec.title.trim() !== '' && !wanted.has(titleKey(rec.title)))
      wanted.set(titleKey(rec.title), rec.title.trim());
  }
  let colour = existing.tags.length;
  for (const [key, title] of wanted) {
    if (known.has(key)) continue;
    const style = tagStyles.get(key) || TAG_PALETTE[colour++ % TAG_PALETTE.length];
    plan.tags.push({ title, style });
  }
  plan.refused.sort((a, b) => a.line - b.line);
  return plan;
}

/**
 * The quantity, unit and low_at cells as a stock: null when all are blank (an older file has no
 * such columns); 'bad' for a quantity that cannot be read, or a unit or threshold without one.
 */
export function parseStock(rec: Pick<ImportRecord, 'quantity' | 'unit' | 'lowAt'>): PlannedThing['stock'] | 'bad' {
  if (rec.quantity === '' && rec.unit === '' && rec.lowAt === '') return null;
  const count = parseCount(rec.quantity);
  const low = parseCount(rec.lowAt);
  if (!count.ok || count.value === null || !low.ok || [...rec.unit].length > UNIT_MAX) return 'bad';
  return { count: count.value, unit: rec.unit || null, low_at: low.value };
}

/** The titles from the top down to a planned or existing place, at most `max` of them (the nearest). */
export function plannedPath(
  plan: ImportPlan,
  ref: PlaceRef,
  existingTitle: (id: number) => string,
  max = 6,
): { titles: string[]; more: boolean } {
  const titles: string[] = [];
  let more = false;
  for (let r = ref; r !== null;) {
    if (titles.length === max) {
      more = true;
      break;
    }
    if ('existing' in r) {
      titles.push(existingTitle(r.existing));
      break;
    }
    const p = plan.places[r.planned];
    titles.push(p.title);
    r = p.parent;
  }
  return { titles: titles.reverse(), more };
}
