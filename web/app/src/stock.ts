import { ApiError, type Api } from './api';

// How many of a thing are left: its own routes under /api/v1/stock, beside the thing record.

export interface Stock {
  thing_id: number;
  count: number;
  unit: string | null;
  low_at: number | null;
  low: boolean;
  updated_at: string;
}

export interface StockChange {
  /** The signed step; null where the count was set. */
  step: number | null;
  count: number;
  account: string;
  created_at: string;
}

export interface LowStock {
  thing_id: number;
  title: string;
  place_id: number;
  count: number;
  unit: string | null;
  low_at: number;
  path: { id: number; title: string }[];
}

/** Suggested units; any text of up to UNIT_MAX characters is taken. */
export const UNIT_SUGGESTIONS = ['pcs', 'kg', 'g', 'l', 'ml', 'm', 'pack'] as const;
export const UNIT_MAX = 20;
/** Counts stay below this (the service refuses more). */
export const COUNT_LIMIT = 1e12;

/** The stock of a thing, or null when it has none (the service answers 404). */
export async function getStock(api: Api, thingId: number): Promise<Stock | null> {
  try {
    return await api.request<Stock>('GET', `stock/things/${thingId}`);
  } catch (e) {
    if (e instanceof ApiError && e.status === 404) return null;
    throw e;
  }
}

export function setStock(api: Api, thingId: number, s: { count: number; unit: string | null; low_at: number | null }) {
  return api.request<Stock>('PUT', `stock/things/${thingId}`, s);
}

export function removeStock(api: Api, thingId: number) {
  return api.request<object>('DELETE', `stock/things/${thingId}`);
}

export function adjustStock(api: Api, thingId: number, by: number) {
  return api.request<Stock>('POST', `stock/things/${thingId}/adjust`, { by });
}

export async function stockChanges(api: Api, thingId: number): Promise<StockChange[]> {
  return (await api.request<{ changes: StockChange[] }>('GET', `stock/things/${thingId}/changes`)).changes ?? [];
}

/** The stocks of the things in a place's subtree, by thing id. */
export async function placeStocks(api: Api, placeId: number): Promise<Map<number, Stock>> {
  const list = (await api.request<{ stocks: Stock[] }>('GET', `stock/place/${placeId}`)).stocks ?? [];
  return new Map(list.map((s) => [s.thing_id, s]));
}

export async function lowStocks(api: Api): Promise<LowStock[]> {
  return (await api.request<{ things: LowStock[] }>('GET', 'stock/low')).things ?? [];
}

export type CountCheck = { ok: true; value: number | null } | { ok: false; reason: 'number' | 'decimals' | 'large' };

/**
 * A count as typed: digits with "." or "," and at most three decimals, not negative, below
 * COUNT_LIMIT. Blank is null (no count).
 */
export function parseCount(text: string): CountCheck {
  const s = text.trim().replace(',', '.');
  if (s === '') return { ok: true, value: null };
  const m = /^(\d+)(?:\.(\d*))?$/.exec(s);
  if (!m) return { ok: false, reason: 'number' };
  if ((m[2] ?? '').length > 3) return { ok: false, reason: 'decimals' };
  const value = Number(s.endsWith('.') ? s.slice(0, -1) : s);
  if (!(value < COUNT_LIMIT)) return { ok: false, reason: 'large' };
  return { ok: true, value };
}

/** A count for people: the language's decimal sign, at most three decimals, and the unit. */
export function countText(count: number, unit: string | null, lang: string): string {
  const n = new Intl.NumberFormat(lang, { maximumFractionDigits: 3 }).format(count);
  return unit ? `${n} ${unit}` : n;
}

/** A stock draft of a form: the count, unit and threshold fields as typed. */
export interface StockDraft {
  count: string;
  unit: string;
  lowAt: string;
}

export const EMPTY_DRAFT: StockDraft = { count: '', unit: '', lowAt: '' };

export type DraftCheck =
  | { ok: true; stock: { count: number; unit: string | null; low_at: number | null } | null }
  | { ok: false; field: 'count' | 'unit' | 'lowAt'; reason: 'number' | 'decimals' | 'large' | 'unit' | 'needsCount' };

/** What a draft sends: nothing when the count is blank (and nothing else was typed). */
export function checkDraft(d: StockDraft): DraftCheck {
  const count = parseCount(d.count);
  if (!count.ok) return { ok: false, field: 'count', reason: count.reason };
  const low = parseCount(d.lowAt);
  if (!low.ok) return { ok: false, field: 'lowAt', reason: low.reason };
  const unit = d.unit.trim();
  if ([...unit].length > UNIT_MAX) return { ok: false, field: 'unit', reason: 'unit' };
  if (count.value === null) {
    if (unit !== '' || low.value !== null) return { ok: false, field: 'count', reason: 'needsCount' };
    return { ok: true, stock: null };
  }
  return { ok: true, stock: { count: count.value, unit: unit || null, low_at: low.value } };
}

/** The draft of an existing stock, for its edit form. */
export function draftOf(s: Stock | null): StockDraft {
  if (!s) return EMPTY_DRAFT;
  return { count: String(s.count), unit: s.unit ?? '', lowAt: s.low_at === null ? '' : String(s.low_at) };
}

/**
 * Steps on one thing, one request per tap, sent one after another so the count shown is the
 * latest answer. The taps of the last UNDO window add up to what Undo takes back in one step.
 */
export class Stepper {
  private queue: Promise<unknown> = Promise.resolve();
  /** The sum of the steps Undo would take back, per thing. */
  private undoable = new Map<number, { sum: number; timer: ReturnType<typeof setTimeout> }>();

  constructor(
    private readonly send: (thingId: number, by: number) => Promise<Stock>,
    private readonly changed: () => void,
    private readonly windowMs: number,
  ) {}

  step(thingId: number, by: number): Promise<Stock> {
    const sent = this.queue.then(() => this.send(thingId, by));
    this.queue = sent.catch(() => undefined);
    return sent.then((s) => {
      const prev = this.undoable.get(thingId);
      if (prev) clearTimeout(prev.timer);
      const sum = Math.round(((prev?.sum ?? 0) + by) * 1000) / 1000;
      this.undoable.set(thingId, { sum, timer: setTimeout(() => this.forget(thingId), this.windowMs) });
      this.changed();
      return s;
    });
  }

  /** The steps Undo would take back; 0 when there are none. */
  pending(thingId: number): number {
    return this.undoable.get(thingId)?.sum ?? 0;
  }

  /** Takes the latest taps back with one step the other way. */
  undo(thingId: number): Promise<Stock> | null {
    const sum = this.pending(thingId);
    if (sum === 0) return null;
    this.forget(thingId);
    const sent = this.queue.then(() => this.send(thingId, -sum));
    this.queue = sent.catch(() => undefined);
    return sent;
  }

  private forget(thingId: number) {
    const u = this.undoable.get(thingId);
    if (u) clearTimeout(u.timer);
    this.undoable.delete(thingId);
    this.changed();
  }
}
