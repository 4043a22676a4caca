import { useMemo, useRef, useState } from 'preact/hooks';
import { inBatches, shortTitle, tally, type Outcome } from '../bulk';
import { useApp } from '../context';
import { errorText } from '../errors';
import { useLoad } from '../hooks';
import { t, type MessageKey } from '../i18n';
import { checkTagName, tagNamed, tagRefusal, tagsToShow } from '../newThing';
import { useBackCloses } from '../sheet';
import { readsOfThings } from '../stale';
import { TAG_PALETTE } from '../tagColor';
import type { Place, Tag, ThingExt } from '../types';
import { TAG_CHIPS } from './TagPicker';
import { Confirm, ErrorMessage, PlacePicker, Refusal } from './ui';

type Kind = 'move' | 'tag' | 'delete';
const RUNNING: Record<Kind, MessageKey> = { move: 'bulk.moving', tag: 'bulk.tagging', delete: 'bulk.deleting' };
const DONE: Record<Kind, MessageKey> = { move: 'bulk.moved', tag: 'bulk.tagged', delete: 'bulk.deleted' };

interface Summary {
  kind: Kind;
  done: number;
  total: number;
  skipped: number;
  failed: { title: string; reason: string }[];
}

/**
 * What can be done to the selected things together: move, tag, delete. Requests go a few at a
 * time; Stop lets those in flight finish and sends no more. The things not done stay selected,
 * so the same action can be tried again on just them.
 */
export function BulkActions({
  chosen,
  hidden,
  onFinished,
}: {
  chosen: ThingExt[];
  /** How many of the chosen the current filter does not show. */
  hidden: number;
  onFinished: (left: number[]) => Promise<void>;
}) {
  const { api, index, reloadDue, forget } = useApp();
  const [open, setOpen] = useState<Kind | null>(null);
  const [progress, setProgress] = useState<{ kind: Kind; done: number; total: number } | null>(null);
  const [summary, setSummary] = useState<Summary | null>(null);
  const [error, setError] = useState<unknown>(null);
  const stop = useRef(false);
  // Kept here, not in the forms, which are out of the page while the requests go: a failure
  // finds what was chosen and typed as it was.
  const [target, setTarget] = useState<number | null>(null);
  const [tagName, setTagName] = useState('');
  useBackCloses(() => setOpen(null), open !== null);
  const places = useMemo(() => [...index.values()].map((node) => node.place), [index]);
  const n = chosen.length;

  const run = async <R,>(kind: Kind, work: (th: ThingExt) => Promise<R>, movedTo?: number) => {
    const list = chosen;
    stop.current = false;
    setSummary(null);
    setError(null);
    setProgress({ kind, done: 0, total: list.length });
    let settled = 0;
    const out: Outcome<R>[] = await inBatches(list, work, {
      stopped: () => stop.current,
      onSettled: () => setProgress({ kind, done: ++settled, total: list.length }),
    });
    const counts = tally(out);
    const failed = list.flatMap((th, i) => {
      const o = out[i];
      return o.state === 'failed' ? [{ title: shortTitle(th.title), reason: errorText(o.error) }] : [];
    });
    setProgress(null);
    // Done for all: the panel closes; otherwise it stays, to try again on those left.
    if (counts.done === list.length) {
      setOpen(null);
      setTarget(null);
      setTagName('');
    }
    setSummary({ kind, done: counts.done, total: list.length, skipped: counts.skipped, failed });
    if (kind === 'delete' && counts.done > 0) void reloadDue();
    // The lists that showed them, where they lay and where they went, are read anew.
    const changed = list.filter((_, i) => out[i].state === 'done');
    if (changed.length > 0) await forget(readsOfThings(index, changed, movedTo !== undefined ? [movedTo] : []));
    await onFinished(list.filter((_, i) => out[i].state !== 'done').map((th) => th.id));
  };

  const busy = progress !== null;
  return (
    <div class="bulk-bar" role="region" aria-label={t('bulk.region')}>
      <p class="bulk-count" aria-live="polite">
        {t('bulk.count', { n })}
        {hidden > 0 && <span class="muted small"> {t('bulk.hidden', { n: hidden })}</span>}
      </p>
      {progress ? (
        <div class="bulk-progress" role="status">
          <span>{t(RUNNING[progress.kind], { n: progress.done, total: progress.total })}</span>
          <progress max={progress.total} value={progress.done} aria-label={t('bulk.progressLabel')} />
          <button type="button" onClick={() => (stop.current = true)}>
            {t('bulk.stop')}
          </button>
        </div>
      ) : (
        <div class="row bulk-buttons">
          {(['move', 'tag', 'delete'] as const).map((k) => (
            <button
              type="button"
              key={k}
              class={k === 'delete' ? 'danger' : ''}
              disabled={n === 0}
              aria-expanded={open === k}
              onClick={() => setOpen(open === k ? null : k)}
            >
              {t(k === 'move' ? 'common.move' : k === 'tag' ? 'bulk.tag' : 'common.delete')}
            </button>
          ))}
        </div>
      )}
      {summary && !busy && <SummaryText summary={summary} />}
      <ErrorMessage error={error} />
      {!busy && n > 0 && open === 'move' && (
        <MoveForm
          choices={places}
          target={target}
          setTarget={setTarget}
          onMove={(placeId) =>
            run(
              'move',
              async (th) => {
                if (th.place_id !== placeId) await api.updateThing(th.id, placeId, th.title, th.description);
              },
              placeId,
            )
          }
        />
      )}
      {!busy && n > 0 && open === 'tag' && (
        <TagForm
          name={tagName}
          setName={setTagName}
          onTag={async (tag) => {
            await run('tag', async (th) => {
              if (!(th.tags ?? []).some((tg) => tg.id === tag.id)) await api.attachTag(tag.id, th.id);
            });
          }}
          onError={setError}
        />
      )}
      {!busy && n > 0 && open === 'delete' && (
        <Confirm
          text={t('bulk.confirmDelete', { n })}
          confirmLabel={t('bulk.deleteConfirm', { n })}
          onCancel={() => setOpen(null)}
          onConfirm={() => void run('delete', (th) => api.deleteThing(th.id))}
        >
          {hidden > 0 && <p>{t('bulk.hidden', { n: hidden })}</p>}
          <p class="muted small">{t('bulk.deleteGoes')}</p>
        </Confirm>
      )}
    </div>
  );
}

function SummaryText({ summary }: { summary: Summary }) {
  return (
    <div class={summary.failed.length ? 'error-box' : 'ok'} role={summary.failed.length ? 'alert' : 'status'}>
      <p>
        {t(DONE[summary.kind], { n: summary.done, total: summary.total })}
        {summary.skipped > 0 && ` ${t('bulk.stopped', { n: summary.skipped })}`}
      </p>
      {summary.failed.length > 0 && (
        <ul class="bulk-failures">
          {summary.failed.map((f, i) => (
            <li key={i}>{t('bulk.failedOne', { title: f.title, reason: f.reason })}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

function MoveForm({
  choices,
  target,
  setTarget,
  onMove,
}: {
  choices: readonly Place[];
  target: number | null;
  setTarget: (id: number | null) => void;
  onMove: (placeId: number) => Promise<void>;
}) {
  const [refusal, setRefusal] = useState('');
  return (
    <form
      class="card inline-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (target === null) {
          setRefusal(t('bulk.pickPlace'));
          return;
        }
        void onMove(target);
      }}
    >
      <PlacePicker id="bulk-move" label={t('thing.moveTo')} choices={choices} value={target} onChange={setTarget} />
      <Refusal text={refusal} />
      <button type="submit" class="primary">
        {t('bulk.moveHere')}
      </button>
    </form>
  );
}

function TagForm({
  name,
  setName,
  onTag,
  onError,
}: {
  name: string;
  setName: (s: string) => void;
  onTag: (tag: Tag) => Promise<void>;
  onError: (e: unknown) => void;
}) {
  const { api } = useApp();
  const tags = useLoad(() => api.tags(), []);
  const [refusal, setRefusal] = useState('');
  const [busy, setBusy] = useState(false);
  return (
    <form
      class="card inline-form"
      onSubmit={async (e) => {
        e.preventDefault();
        // The name is matched against the tags there are: not before they are known.
        if (!tags.data) {
          setRefusal(t('tag.notLoaded'));
          return;
        }
        const all = tags.data;
        const existing = tagNamed(all, name) as Tag | undefined;
        let tag = existing;
        if (!tag) {
          const check = checkTagName(name, all);
          setRefusal(tagRefusal(check));
          if (!check.ok) return;
          setBusy(true);
          try {
            tag = await api.addTag(check.name, TAG_PALETTE[all.length % TAG_PALETTE.length]);
          } catch (err) {
            onError(err);
            return;
          } finally {
            setBusy(false);
          }
        }
        setRefusal('');
        await onTag(tag);
      }}
    >
      <label for="bulk-tag">{t('bulk.tagName')}</label>
      <input id="bulk-tag" value={name} autocomplete="off" onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)} />
      {tags.data && tags.data.length > 0 && (
        <div class="chips">
          {tagsToShow(tags.data, name, new Set(), TAG_CHIPS).items.map((tg) => (
            <button
              type="button"
              key={tg.id}
              class="chip-toggle"
              aria-pressed={tagNamed([tg], name) !== undefined}
              onClick={() => setName(tg.title)}
            >
              {tg.title}
            </button>
          ))}
        </div>
      )}
      <ErrorMessage error={tags.error} onRetry={tags.reload} />
      <Refusal text={refusal} />
      <button type="submit" class="primary" disabled={busy}>
        {t('bulk.tagThem')}
      </button>
    </form>
  );
}
