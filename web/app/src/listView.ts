// How a place's things are shown: which of them (text, tags, a reminder) and in what order.
import { compareDisplay } from './time';
import type { ThingExt } from './types';

export type SortKey = 'changed' | 'title' | 'reminder';
export const SORT_KEYS: readonly SortKey[] = ['changed', 'title', 'reminder'];

export interface ListView {
  text: string;
  /** Ids of tags a shown thing must all carry. */
  tags: number[];
  /** Only things with a reminder. */
  reminder: boolean;
  sort: SortKey;
}

export const DEFAULT_VIEW: ListView = { text: '', tags: [], reminder: false, sort: 'changed' };

/** Each thing's reminder date ("YYYY-MM-DD HH:MM:SS", as the service writes it), null for none. */
export type Reminders = ReadonlyMap<number, string | null>;

/** Whether the view needs every thing's reminder, which the place listing does not carry. */
export function needsReminders(view: ListView): boolean {
  return view.reminder || view.sort === 'reminder';
}

/**
 * The things the view lets through, in the order given. `folded[i]` is the searchable text of
 * `things[i]`, `text` the folded filter text. A thing whose reminder is not known yet is left
 * out by the reminder filter.
 */
export function filterThings(
  things: readonly ThingExt[],
  folded: readonly string[],
  text: string,
  view: Pick<ListView, 'tags' | 'reminder'>,
  reminders: Reminders,
): ThingExt[] {
  return things.filter((th, i) => {
    if (text && !folded[i].includes(text)) return false;
    if (view.tags.length > 0) {
      const has = new Set((th.tags ?? []).map((tg) => tg.id));
      if (!view.tags.every((id) => has.has(id))) return false;
    }
    if (view.reminder && !reminders.get(th.id)) return false;
    return true;
  });
}

/** Titles as a person of that language orders them: case aside, digits as numbers. */
export function titleOrder(lang: string): (a: ThingExt, b: ThingExt) => number {
  const collator = new Intl.Collator(lang, { sensitivity: 'base', numeric: true });
  return (a, b) => collator.compare(a.title, b.title) || a.id - b.id;
}

/** The latest change first; the service's times in one zone and format compare as text. */
export function changedOrder(a: ThingExt, b: ThingExt): number {
  return compareDisplay(b.updated_at, a.updated_at) || b.id - a.id;
}

/** The soonest reminder first; things without one (or not known yet) last, by title. */
export function reminderOrder(reminders: Reminders, lang: string): (a: ThingExt, b: ThingExt) => number {
  const byTitle = titleOrder(lang);
  return (a, b) => {
    const ra = reminders.get(a.id) ?? null;
    const rb = reminders.get(b.id) ?? null;
    if (ra !== rb) {
      if (ra === null) return 1;
      if (rb === null) return -1;
      const c = compareDisplay(ra, rb);
      if (c !== 0) return c;
    }
    return byTitle(a, b);
  };
}

/** A sorted copy of the things. */
export function sortThings(things: readonly ThingExt[], sort: SortKey, reminders: Reminders, lang: string): ThingExt[] {
  const order = sort === 'title' ? titleOrder(lang) : sort === 'reminder' ? reminderOrder(reminders, lang) : changedOrder;
  return [...things].sort(order);
}

/** The view as stored for the page (sessionStorage), so Back returns to it. */
export function viewToText(view: ListView): string {
  return JSON.stringify(view);
}

/** A stored view; anything unreadable or out of shape gives the default, field by field. */
export function viewFromText(text: string | null): ListView {
  if (!text) return { ...DEFAULT_VIEW };
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return { ...DEFAULT_VIEW };
  }
  if (v === null || typeof v !== 'object') return { ...DEFAULT_VIEW };
  const o = v as Record<string, unknown>;
  return {
    text: typeof o.text === 'string' ? o.text.slice(0, 200) : '',
    tags: Array.isArray(o.tags) ? o.tags.filter((id): id is number => Number.isSafeInteger(id) && id > 0).slice(0, 50) : [],
    reminder: o.reminder === true,
    sort: SORT_KEYS.includes(o.sort as SortKey) ? (o.sort as SortKey) : 'changed',
  };
}

export function viewKey(placeId: number): string {
  return `nookery.list.${placeId}`;
}

/** The things under each tag they carry, each list by title. */
export function thingsByTag(things: readonly ThingExt[], lang: string): Map<number, ThingExt[]> {
  const byTag = new Map<number, ThingExt[]>();
  for (const th of things) {
    for (const tg of th.tags ?? []) {
      const list = byTag.get(tg.id);
      if (list) list.push(th);
      else byTag.set(tg.id, [th]);
    }
  }
  const order = titleOrder(lang);
  for (const list of byTag.values()) list.sort(order);
  return byTag;
}
