import { ApiError, type Api } from './api';
import { errorText } from './errors';
import { t, translate, type Lang } from './i18n';
import type { ImportPlan, PlaceRef } from './importPlan';
import { titleKey } from './importPlan';
import type { Tag } from './types';
import { setStock } from './stock';

/** Requests in flight at once: a few, so a big file neither crawls nor floods a small server. */
export const IMPORT_PARALLEL = 3;

export interface ImportFailure {
  line: number;
  title: string;
  message: string;
}

export interface ImportOutcome {
  places: number;
  things: number;
  tags: number;
  reminders: number;
  failures: ImportFailure[];
  /** Set when the user stopped it: the first row not started; every row before it was sent. */
  stoppedAt: { line: number; title: string } | null;
}

export type ImportCounts = Pick<ImportOutcome, 'places' | 'things' | 'tags' | 'reminders'>;

/** "Made: 1 place, 2 things, …": each count with the noun's form for it. */
export function importMadeText(lang: Lang, o: ImportCounts): string {
  const list = [
    translate(lang, 'count.places', { n: o.places }),
    translate(lang, 'count.things', { n: o.things }),
    translate(lang, 'count.tags', { n: o.tags }),
    translate(lang, 'count.reminders', { n: o.reminders }),
  ].join(', ');
  return translate(lang, 'import.made', { list });
}

export interface ImportControl {
  stopped: () => boolean;
  progress: (done: number, total: number) => void;
}

/** What to show for a refused request: our sentence, and the service's own words when it gave any. */
export function failureText(e: unknown): string {
  const ours = errorText(e);
  if (e instanceof ApiError && e.serverMessage && !ours.includes(e.serverMessage)) return `${ours} (${e.serverMessage})`;
  return ours;
}

/**
 * Runs `work` over the items, `width` at a time, in order; stops starting new ones once `stopped`
 * says so. Answers the index of the first item not started (items.length when all ran).
 */
async function pool<T>(items: readonly T[], width: number, stopped: () => boolean, work: (item: T) => Promise<void>): Promise<number> {
  let next = 0;
  let halted = items.length;
  const lane = async () => {
    while (next < items.length) {
      if (stopped()) {
        halted = Math.min(halted, next);
        return;
      }
      await work(items[next++]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(width, items.length) }, lane));
  return halted;
}

type Step = { kind: 'tag'; i: number } | { kind: 'place'; i: number } | { kind: 'thing'; i: number };
type RowStep = { kind: 'place' | 'thing'; i: number; line: number };

/**
 * Places and things by the line of the row they come from, each no earlier than the place it
 * goes into (a place's parent is planned before it, so the order below keeps parents first).
 */
export function rowOrder(plan: ImportPlan): RowStep[] {
  const placeLine: number[] = [];
  const after = (ref: PlaceRef, line: number) => (ref !== null && 'planned' in ref ? Math.max(line, placeLine[ref.planned]) : line);
  const steps: RowStep[] = [];
  plan.places.forEach((p, i) => {
    placeLine[i] = after(p.parent, p.line);
    steps.push({ kind: 'place', i, line: placeLine[i] });
  });
  plan.things.forEach((th, i) => steps.push({ kind: 'thing', i, line: after(th.place, th.line) }));
  // Stable: at one line, places (pushed first) stay before things, and parents before children.
  return steps.sort((a, b) => a.line - b.line);
}

export async function runImport(api: Api, plan: ImportPlan, existingTags: readonly Tag[], control: ImportControl): Promise<ImportOutcome> {
  const out: ImportOutcome = { places: 0, things: 0, tags: 0, reminders: 0, failures: [], stoppedAt: null };
  const tagIds = new Map(existingTags.map((tg) => [titleKey(tg.title), tg.id]));
  // null: the place could not be made, so nothing inside it can be either.
  const placeIds: (number | null | undefined)[] = new Array(plan.places.length);
  const total = plan.tags.length + plan.places.length + plan.things.length;
  let done = 0;
  const tick = () => control.progress(++done, total);
  const idOf = (ref: PlaceRef): number | null | undefined =>
    ref === null ? undefined : 'existing' in ref ? ref.existing : placeIds[ref.planned];

  const stepLine = (s: Step) => (s.kind === 'place' ? plan.places[s.i].line : s.kind === 'thing' ? plan.things[s.i].line : 0);
  // Settles once the planned place was made or refused; what goes into it waits for that.
  const placeSettled = plan.places.map(() => {
    let settle = () => {};
    const promise = new Promise<void>((r) => (settle = r));
    return { promise, settle };
  });
  const waitFor = async (ref: PlaceRef) => {
    if (ref !== null && 'planned' in ref) await placeSettled[ref.planned].promise;
  };
  const stepTitle = (s: Step) =>
    s.kind === 'place' ? plan.places[s.i].title : s.kind === 'thing' ? plan.things[s.i].title : plan.tags[s.i].title;

  const doStep = async (s: Step) => {
    try {
      if (s.kind === 'tag') {
        const tg = plan.tags[s.i];
        const made = await api.addTag(tg.title, tg.style);
        tagIds.set(titleKey(tg.title), made.id);
        out.tags++;
      } else if (s.kind === 'place') {
        const p = plan.places[s.i];
        await waitFor(p.parent);
        const parent = idOf(p.parent);
        if (parent === null) {
          placeIds[s.i] = null;
          out.failures.push({ line: p.line, title: p.title, message: t('import.parentFailed') });
          return;
        }
        try {
          placeIds[s.i] = (await api.addPlace(p.title, parent ?? null)).id;
          out.places++;
        } catch (e) {
          placeIds[s.i] = null;
          throw e;
        }
      } else {
        await makeThing(s.i);
      }
    } catch (e) {
      out.failures.push({ line: stepLine(s), title: stepTitle(s), message: failureText(e) });
    } finally {
      if (s.kind === 'place') placeSettled[s.i].settle();
      tick();
    }
  };

  const makeThing = async (i: number) => {
    const th = plan.things[i];
    await waitFor(th.place);
    const placeId = idOf(th.place);
    if (placeId === null || placeId === undefined) {
      out.failures.push({ line: th.line, title: th.title, message: t('import.parentFailed') });
      return;
    }
    const made = await api.addThing(placeId, th.title, th.description);
    out.things++;
    // The thing stands; a tag or reminder refused after it is reported on its row.
    try {
      for (const name of th.tags) {
        const id = tagIds.get(titleKey(name));
        if (id === undefined) continue;
        await api.attachTag(id, made.id);
      }
      if (th.reminder !== null) {
        await api.addReminder(made.id, th.reminder);
        out.reminders++;
      }
      if (th.stock !== null) await setStock(api, made.id, th.stock);
    } catch (e) {
      out.failures.push({ line: th.line, title: th.title, message: t('import.madeBut', { error: failureText(e) }) });
    }
  };

  // Tags first (things need their ids); then places and things in the order of the file's rows,
  // each after the place it goes into (which comes earlier in the queue, so a lane never waits
  // for one not started). Stopping then leaves exactly the rows from one line on.
  const tagHalt = await pool(
    plan.tags.map((_, i) => ({ kind: 'tag' as const, i })),
    IMPORT_PARALLEL,
    control.stopped,
    doStep,
  );
  if (tagHalt < plan.tags.length) {
    out.stoppedAt = { line: 0, title: plan.tags[tagHalt].title };
  } else {
    const queue = rowOrder(plan);
    const halted = await pool(queue, IMPORT_PARALLEL, control.stopped, doStep);
    if (halted < queue.length) out.stoppedAt = { line: queue[halted].line, title: stepTitle(queue[halted]) };
  }
  out.failures.sort((a, b) => a.line - b.line);
  return out;
}
