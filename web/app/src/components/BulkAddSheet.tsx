import { useEffect, useRef, useState } from 'preact/hooks';
import { inBatches, shortTitle, tally, titlesFromText } from '../bulk';
import { useApp } from '../context';
import { errorText } from '../errors';
import { useLoad } from '../hooks';
import { t } from '../i18n';
import { takeTagName, type TagChoice } from '../newThing';
import { draftKey, loadDraft, saveDraft, useBackCloses, useDraft } from '../sheet';
import { TAG_PALETTE } from '../tagColor';
import type { Thing } from '../types';
import { checkDraft, EMPTY_DRAFT, setStock, type DraftCheck } from '../stock';
import { StockFields } from './Stock';
import { TagPicker } from './TagPicker';
import { ErrorMessage } from './ui';

interface Draft {
  text: string;
  tagText: string;
  chosen: number[];
  newTags: string[];
}

/** A line whose thing was stored but not all of its tags: it must not be sent twice. */
class PartlyAdded extends Error {
  constructor(
    readonly thing: Thing,
    readonly cause: unknown,
  ) {
    super('partly added');
  }
}

interface Result {
  added: number;
  total: number;
  skipped: number;
  refused: { title: string; reason: string }[];
  partly: { title: string; reason: string }[];
}

/**
 * Adds several things to a place at once, one title per line, all with the same tags. Lines the
 * service refused stay in the box with its reason, so they can be mended and sent again.
 */
export function BulkAddSheet(props: { placeId: number; placeTitle: string; onClose: (added: number) => void }) {
  const { api, username } = useApp();
  const dialog = useRef<HTMLDialogElement>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  const tags = useLoad(() => api.tags(), []);
  const key = draftKey(username, 'bulk', props.placeId);
  const [draft] = useState(() => loadDraft<Draft>(key));
  const [text, setText] = useState(typeof draft?.text === 'string' ? draft.text : '');
  const [choice, setChoice] = useState<TagChoice>(() => ({
    chosen: new Set(Array.isArray(draft?.chosen) ? draft.chosen.filter((x) => Number.isInteger(x)) : []),
    newTags: Array.isArray(draft?.newTags) ? draft.newTags.filter((x) => typeof x === 'string') : [],
  }));
  const [tagText, setTagText] = useState(typeof draft?.tagText === 'string' ? draft.tagText : '');
  const [refusal, setRefusal] = useState('');
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [result, setResult] = useState<Result | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [stock, setStockDraft] = useState(EMPTY_DRAFT);
  const [stockCheck, setStockCheck] = useState<DraftCheck | undefined>(undefined);
  const stop = useRef(false);
  const made = useRef(new Map<string, number>());
  const addedSoFar = useRef(0);
  const titles = titlesFromText(text);

  useEffect(() => {
    dialog.current?.showModal();
    box.current?.focus();
  }, []);

  // What is typed stays as the place's draft until every line is stored or the box is emptied.
  const typed = text.trim() !== '' || tagText.trim() !== '' || choice.chosen.size > 0 || choice.newTags.length > 0;
  const keep = useDraft<Draft>(
    key,
    { text, tagText, chosen: [...choice.chosen], newTags: [...choice.newTags] },
    (d) => d.text.trim() === '' && d.tagText.trim() === '' && d.chosen.length === 0 && d.newTags.length === 0,
    () => false,
  );
  const editText = (v: string) => (setText(v), keep({ text: v }));
  const editTagText = (v: string) => (setTagText(v), keep({ tagText: v }));
  const editChoice = (c: TagChoice) => (setChoice(c), keep({ chosen: [...c.chosen], newTags: [...c.newTags] }));

  const closing = useRef(false);
  const close = () => {
    if (closing.current) return;
    closing.current = true;
    stop.current = true;
    dialog.current?.close();
    props.onClose(addedSoFar.current);
  };
  useBackCloses(close);

  const send = async () => {
    const list = titles;
    if (list.length === 0) {
      setRefusal(t('bulk.noLines'));
      return;
    }
    // Every line gets the same count and unit.
    const counted = checkDraft(stock);
    setStockCheck(counted.ok ? undefined : counted);
    if (!counted.ok) return;
    if (tagText.trim() !== '' && !tags.data) {
      setRefusal(tags.error ? errorText(tags.error) : t('tag.notLoaded'));
      return;
    }
    // A tag still in the box goes with the lines: the tag of that name, or a new one.
    const { chosen, newTags } = takeTagName(tagText, tags.data ?? [], choice);
    if (tagText !== '') {
      editChoice({ chosen, newTags });
      editTagText('');
    }
    setRefusal('');
    setError(null);
    setResult(null);
    stop.current = false;
    setProgress({ done: 0, total: list.length });
    // New tags first, once: every line then only attaches them.
    const known = tags.data?.length ?? 0;
    try {
      for (const [i, name] of newTags.entries()) {
        if (!made.current.has(name)) made.current.set(name, (await api.addTag(name, TAG_PALETTE[(known + i) % TAG_PALETTE.length])).id);
      }
    } catch (e) {
      setProgress(null);
      setError(e);
      return;
    }
    const tagIds = [...chosen, ...made.current.values()];
    let settled = 0;
    const out = await inBatches(
      list,
      async (title) => {
        const thing = await api.addThing(props.placeId, title, '');
        addedSoFar.current++;
        try {
          for (const id of tagIds) await api.attachTag(id, thing.id);
          if (counted.stock) await setStock(api, thing.id, counted.stock);
        } catch (e) {
          throw new PartlyAdded(thing, e);
        }
        return thing;
      },
      { stopped: () => stop.current, onSettled: () => setProgress({ done: ++settled, total: list.length }) },
    );
    setProgress(null);
    const refused: Result['refused'] = [];
    const partly: Result['partly'] = [];
    // What was not stored stays in the box, in its order; stored lines leave it.
    const left: string[] = [];
    out.forEach((o, i) => {
      if (o.state === 'skipped') left.push(list[i]);
      if (o.state !== 'failed') return;
      if (o.error instanceof PartlyAdded) partly.push({ title: shortTitle(list[i]), reason: errorText(o.error.cause) });
      else {
        refused.push({ title: shortTitle(list[i]), reason: errorText(o.error) });
        left.push(list[i]);
      }
    });
    const counts = tally(out);
    const added = counts.done + partly.length;
    if (refused.length === 0 && partly.length === 0 && counts.skipped === 0) {
      saveDraft(key, null);
      close();
      return;
    }
    editText(left.join('\n'));
    setResult({ added, total: list.length, skipped: counts.skipped, refused, partly });
  };

  const busy = progress !== null;
  return (
    <dialog
      class="sheet"
      ref={dialog}
      aria-labelledby="bulk-add-h"
      onCancel={(e) => {
        e.preventDefault();
        if (!busy) close();
      }}
    >
      <form
        class="stack"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <div class="sheet-head">
          <h2 id="bulk-add-h" class="sheet-title">
            {t('bulk.addTo', { place: props.placeTitle })}
          </h2>
          <button type="button" class="sheet-close" aria-label={t('common.close')} disabled={busy} onClick={close}>
            ×
          </button>
        </div>
        {draft && typed && !busy && (
          <p class="muted small draft-note">
            {t('draft.kept')}{' '}
            <button
              type="button"
              class="link-button"
              onClick={() => {
                editText('');
                editTagText('');
                editChoice({ chosen: new Set(), newTags: [] });
                box.current?.focus();
              }}
            >
              {t('draft.clear')}
            </button>
          </p>
        )}
        <label for="bulk-titles">{t('bulk.titles')}</label>
        <textarea
          id="bulk-titles"
          ref={box}
          rows={6}
          value={text}
          readOnly={busy}
          onInput={(e) => editText((e.currentTarget as HTMLTextAreaElement).value)}
        />
        <p class="muted small" aria-live="polite">
          {t('bulk.lineCount', { n: titles.length })}
        </p>

        <TagPicker
          id="bulk-new-tag"
          legend={t('bulk.sharedTags')}
          tags={tags}
          choice={choice}
          onChoice={editChoice}
          text={tagText}
          onText={editTagText}
        />

        <StockFields idPrefix="bulk" value={stock} onChange={setStockDraft} check={stockCheck} />

        <div class="sheet-foot" aria-live="polite">
          {refusal && (
            <p class="error" role="alert">
              {refusal}
            </p>
          )}
          {progress && (
            <div class="bulk-progress" role="status">
              <span>{t('bulk.adding', { n: progress.done, total: progress.total })}</span>
              <progress max={progress.total} value={progress.done} aria-label={t('bulk.progressLabel')} />
              <button type="button" onClick={() => (stop.current = true)}>
                {t('bulk.stop')}
              </button>
            </div>
          )}
          {result && !busy && (
            <div class="error-box" role="alert">
              <p>
                {t('bulk.added', { n: result.added, total: result.total })}
                {result.skipped > 0 && ` ${t('bulk.stopped', { n: result.skipped })}`}
              </p>
              <ul class="bulk-failures">
                {result.refused.map((f, i) => (
                  <li key={`r${i}`}>{t('bulk.failedOne', { title: f.title, reason: f.reason })}</li>
                ))}
                {result.partly.map((f, i) => (
                  <li key={`p${i}`}>{t('bulk.partlyOne', { title: f.title, reason: f.reason })}</li>
                ))}
              </ul>
            </div>
          )}
          <ErrorMessage error={error} />
          <button type="submit" class="primary" disabled={busy}>
            {t('bulk.addButton', { n: titles.length })}
          </button>
        </div>
      </form>
    </dialog>
  );
}
