import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { inBatches } from '../bulk';
import { useApp } from '../context';
import { getLang, t } from '../i18n';
import { filterThings, needsReminders, sortThings, viewFromText, viewKey, viewToText, type ListView, type SortKey } from '../listView';
import { shortPathBelow, shortPathText } from '../places';
import { href } from '../router';
import { fold } from '../search';
import { tagColor, textOn } from '../tagColor';
import type { Tag, ThingExt } from '../types';
import { BulkActions } from './BulkActions';
import { LowMark, StockStepper, usePlaceStocks, useStepper } from './Stock';
import { ErrorMessage, Tags } from './ui';
import { When } from './When';
import { WindowedList } from './WindowedList';

function storedView(placeId: number): ListView {
  try {
    return viewFromText(sessionStorage.getItem(viewKey(placeId)));
  } catch {
    return viewFromText(null);
  }
}

/**
 * The things of a place, as the user chose to see them (text, tags, a reminder, an order), and
 * a select mode to move, tag or delete many at once. The choice lives in sessionStorage for the
 * place, so Back from a thing finds the list as it was left.
 */
export function ThingList({
  things,
  placeId,
  focusId,
  onChanged,
}: {
  things: ThingExt[];
  placeId: number;
  focusId?: number;
  onChanged: () => Promise<void>;
}) {
  const { index } = useApp();
  const [view, setViewState] = useState<ListView>(() => storedView(placeId));
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set());
  const setView = (change: Partial<ListView>) => {
    const next = { ...view, ...change };
    setViewState(next);
    try {
      sessionStorage.setItem(viewKey(placeId), viewToText(next));
    } catch {
      // Private modes may refuse storage: the choice then lasts as long as the page.
    }
  };
  useEffect(() => {
    setViewState(storedView(placeId));
    setSelecting(false);
    setSelected(new Set());
  }, [placeId]);
  // Before the page is painted, in the same update as the message that says it was added:
  // whoever reads the message (a screen reader) finds the focus there already.
  useLayoutEffect(() => {
    // A thing just added: the user's eyes and focus go to its row, at the top of the list.
    if (focusId === undefined) return;
    if (view.text || view.tags.length || view.reminder || view.sort !== 'changed')
      setView({ text: '', tags: [], reminder: false, sort: 'changed' });
    const link = document.getElementById(`thing-link-${focusId}`);
    link?.focus({ preventScroll: true });
    link?.scrollIntoView({ block: 'center' });
  }, [focusId, things]);

  const reminders = useReminders(things, needsReminders(view));
  // Folded once per list, so that each key typed into the filter only compares.
  const folded = useMemo(() => things.map((th) => fold(`${th.title} ${th.description} ${tagText(th)}`)), [things]);
  const tagsHere = useMemo(() => tagsOf(things), [things]);
  // A stored choice of a tag no thing here carries any more would hide everything, unseen.
  const tags = useMemo(() => view.tags.filter((id) => tagsHere.some((tg) => tg.id === id)), [view.tags, tagsHere]);
  const f = fold(view.text.trim());
  const lang = getLang();
  const shown = useMemo(() => {
    const kept = filterThings(things, folded, f, { tags, reminder: view.reminder }, reminders.known);
    // The service lists the latest change first, to finer times than it shows: keep its order.
    return view.sort === 'changed' ? kept : sortThings(kept, view.sort, reminders.known, lang);
  }, [things, folded, f, tags, view.reminder, view.sort, reminders.version, lang]);
  const stocks = usePlaceStocks(placeId, things);
  const stepper = useStepper();
  const [lowOnly, setLowOnly] = useState(false);
  useEffect(() => setLowOnly(false), [placeId]);
  const listed = lowOnly ? shown.filter((th) => stocks.map.get(th.id)?.low) : shown;
  const narrowed = f !== '' || tags.length > 0 || view.reminder || lowOnly;
  const chosen = useMemo(() => things.filter((th) => selected.has(th.id)), [things, selected]);

  const where = (th: ThingExt) => {
    if (th.place_id === placeId) return t('thing.here');
    const below = shortPathBelow(index, placeId, th.place_id);
    return below ? shortPathText(below) : `#${th.place_id}`;
  };
  const toggle = (id: number) => {
    const s = new Set(selected);
    if (s.has(id)) s.delete(id);
    else s.add(id);
    setSelected(s);
  };
  if (things.length === 0) return <p class="muted">{t('place.noThings')}</p>;
  return (
    <>
      <div class="list-tools">
        {(things.length > 8 || view.text !== '') && (
          <div class="filter">
            <label for="thing-filter">{t('place.filter')}</label>
            <input
              id="thing-filter"
              type="search"
              value={view.text}
              onInput={(e) => setView({ text: (e.currentTarget as HTMLInputElement).value })}
            />
          </div>
        )}
        {tagsHere.length > 0 && (
          <div class="chips tag-choice" role="group" aria-label={t('list.withTags')}>
            {tagsHere.map((tg) => {
              const on = view.tags.includes(tg.id);
              const bg = tagColor(tg.style);
              return (
                <button
                  type="button"
                  key={tg.id}
                  class="chip-toggle"
                  aria-pressed={on}
                  style={on ? { background: bg, color: textOn(bg), borderColor: bg } : { borderColor: bg }}
                  onClick={() => setView({ tags: on ? view.tags.filter((id) => id !== tg.id) : [...view.tags, tg.id] })}
                >
                  {tg.title}
                </button>
              );
            })}
          </div>
        )}
        <div class="row list-choices">
          <label class="check">
            <input
              type="checkbox"
              checked={view.reminder}
              onChange={(e) => setView({ reminder: (e.currentTarget as HTMLInputElement).checked })}
            />
            {t('list.withReminder')}
          </label>
          <label class="check">
            <input type="checkbox" checked={lowOnly} onChange={(e) => setLowOnly((e.currentTarget as HTMLInputElement).checked)} />
            {t('stock.filterLow')}
          </label>
          <span class="sort-choice">
            <label for="thing-sort">{t('list.sort')}</label>
            <select
              id="thing-sort"
              value={view.sort}
              onChange={(e) => setView({ sort: (e.currentTarget as HTMLSelectElement).value as SortKey })}
            >
              <option value="changed">{t('list.sortChanged')}</option>
              <option value="title">{t('list.sortTitle')}</option>
              <option value="reminder">{t('list.sortReminder')}</option>
            </select>
          </span>
        </div>
        {reminders.loading && (
          <p class="muted small" role="status">
            {t('list.readingReminders', { n: reminders.count, total: things.length })}
            <progress max={things.length} value={reminders.count} aria-label={t('list.readingRemindersLabel')} />
          </p>
        )}
        <ErrorMessage error={reminders.error} onRetry={reminders.retry} />
        <ErrorMessage error={stocks.error} onRetry={stocks.reload} />
        {narrowed && (
          <p class="muted small" role="status">
            {t('place.filtered', { n: listed.length, total: things.length })}
          </p>
        )}
        <div class="row">
          <button
            type="button"
            aria-pressed={selecting}
            onClick={() => {
              setSelecting(!selecting);
              setSelected(new Set());
            }}
          >
            {selecting ? t('bulk.endSelect') : t('bulk.select')}
          </button>
          {selecting && (
            <>
              <button type="button" onClick={() => setSelected(new Set([...selected, ...listed.map((th) => th.id)]))}>
                {t('bulk.selectShown', { n: listed.length })}
              </button>
              <button type="button" disabled={selected.size === 0} onClick={() => setSelected(new Set())}>
                {t('bulk.selectNone')}
              </button>
            </>
          )}
        </div>
      </div>
      <WindowedList
        class={selecting ? 'things selecting' : 'things'}
        items={listed}
        keyOf={(th) => th.id}
        row={(th) => (
          <>
            {selecting && (
              <label class="select-box">
                <input
                  type="checkbox"
                  checked={selected.has(th.id)}
                  onChange={() => toggle(th.id)}
                  aria-label={t('bulk.selectOne', { title: th.title })}
                />
              </label>
            )}
            <a href={href({ name: 'thing', id: th.id })} class="thing-title" id={`thing-link-${th.id}`}>
              {th.title}
            </a>
            <span class="where">
              <span class="visually-hidden">{t('thing.where')}: </span>
              {where(th)}
            </span>
            {needsReminders(view) && reminders.known.get(th.id) && <When display={reminders.known.get(th.id)!} />}
            <Tags tags={th.tags} />
            {stocks.map.get(th.id) &&
              (selecting ? (
                <LowMark stock={stocks.map.get(th.id)} />
              ) : (
                <StockStepper stock={stocks.map.get(th.id)!} title={th.title} stepper={stepper} onStock={stocks.put} />
              ))}
          </>
        )}
      />
      {selecting && (
        <BulkActions
          chosen={chosen}
          hidden={chosen.length - listed.filter((th) => selected.has(th.id)).length}
          onFinished={async (left) => {
            setSelected(new Set(left));
            await onChanged();
          }}
        />
      )}
    </>
  );
}

function tagText(th: ThingExt): string {
  return (th.tags ?? []).map((tg) => tg.title).join(' ');
}

/** The tags the things carry, each once, by title. */
function tagsOf(things: readonly ThingExt[]): Tag[] {
  const byId = new Map<number, Tag>();
  for (const th of things) for (const tg of th.tags ?? []) byId.set(tg.id, tg);
  const collator = new Intl.Collator(getLang(), { sensitivity: 'base', numeric: true });
  return [...byId.values()].sort((a, b) => collator.compare(a.title, b.title));
}

/**
 * Each thing's reminder, read only once the view needs them: the place listing does not carry
 * them, so it costs one small request per thing, a few at a time. Known ones are kept while the
 * list stays on the page; a thing added later is read when it appears.
 */
function useReminders(things: readonly ThingExt[], wanted: boolean) {
  const { api } = useApp();
  const known = useRef(new Map<number, string | null>());
  const [version, setVersion] = useState(0);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (!wanted) return;
    const missing = things.filter((th) => !known.current.has(th.id));
    if (missing.length === 0) return;
    let stopped = false;
    let sinceDrawn = 0;
    setLoading(true);
    setError(null);
    void inBatches(missing, (th) => api.reminder(th.id), {
      parallel: 4,
      stopped: () => stopped,
      onSettled: (i, outcome) => {
        if (stopped) return;
        if (outcome.state === 'done') known.current.set(missing[i].id, outcome.value?.notification_date ?? null);
        else if (outcome.state === 'failed') setError(outcome.error);
        // A long list is drawn again now and then, not once per answer.
        if (++sinceDrawn >= 25) {
          sinceDrawn = 0;
          setVersion((v) => v + 1);
        }
      },
    }).then(() => {
      if (stopped) return;
      setLoading(false);
      setVersion((v) => v + 1);
    });
    return () => {
      stopped = true;
      setLoading(false);
    };
  }, [things, wanted, attempt]);
  const count = useMemo(() => things.filter((th) => known.current.has(th.id)).length, [things, version]);
  return { known: known.current, version, loading, count, error, retry: () => setAttempt((a) => a + 1) };
}
