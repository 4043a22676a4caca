import { useEffect, useRef, useState } from 'preact/hooks';
import { useApp } from '../context';
import { errorText } from '../errors';
import { useAction, useLoad } from '../hooks';
import { t } from '../i18n';
import { blankTitle, takeTagName, type TagChoice } from '../newThing';
import { preparePhoto, type PreparedPhoto } from '../photos';
import { draftKey, loadDraft, saveDraft, useBackCloses, useDraft } from '../sheet';
import { TAG_PALETTE } from '../tagColor';
import { inputToRfc3339 } from '../time';
import type { Thing } from '../types';
import { checkDraft, EMPTY_DRAFT, setStock, type DraftCheck } from '../stock';
import { sendPhotos } from '../upload';
import { StockFields } from './Stock';
import { TagPicker } from './TagPicker';
import { ErrorMessage } from './ui';

interface Chosen {
  file: File;
  /** The picture as a thumbnail, until it is left out or the sheet closes. */
  url: string;
  prepared?: PreparedPhoto;
  problem?: string;
}

/** What of the sheet outlives it until sent: the photographs cannot be kept. */
interface Draft {
  title: string;
  description: string;
  tagText: string;
  chosen: number[];
  newTags: string[];
  reminder: string;
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const numbers = (v: unknown): number[] => (Array.isArray(v) ? v.filter((x): x is number => Number.isInteger(x)) : []);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** What of an addition is done, so that Retry goes on from the step that failed. */
interface Progress {
  thing?: Thing;
  made: Map<string, number>;
  attached: Set<number>;
  reminder: boolean;
  sent: Set<File>;
}

/**
 * Adds a thing with its tags, photos and reminder in one step, from a sheet at the bottom of
 * the screen (a dialog in the middle on a desktop).
 */
export function AddThingSheet(props: { placeId: number; placeTitle: string; onClose: (added?: Thing) => void }) {
  const { api, reloadDue, username } = useApp();
  const dialog = useRef<HTMLDialogElement>(null);
  const titleInput = useRef<HTMLInputElement>(null);
  const tags = useLoad(() => api.tags(), []);
  const key = draftKey(username, 'add', props.placeId);
  const [draft] = useState(() => loadDraft<Draft>(key));
  const [title, setTitle] = useState(text(draft?.title));
  const [description, setDescription] = useState(text(draft?.description));
  const [choice, setChoice] = useState<TagChoice>(() => ({ chosen: new Set(numbers(draft?.chosen)), newTags: strings(draft?.newTags) }));
  const [tagText, setTagText] = useState(text(draft?.tagText));
  const [reminder, setReminder] = useState(text(draft?.reminder));
  const [photos, setPhotos] = useState<Chosen[]>([]);
  const [refusal, setRefusal] = useState<{ field: 'title' | 'tag' | 'reminder'; text: string } | null>(null);
  const [sending, setSending] = useState<number | null>(null);
  const [stock, setStockDraft] = useState(EMPTY_DRAFT);
  const [stockCheck, setStockCheck] = useState<DraftCheck | undefined>(undefined);
  const stockSent = useRef(false);
  const act = useAction();
  const progress = useRef<Progress>({ made: new Map(), attached: new Set(), reminder: false, sent: new Set() });

  useEffect(() => {
    dialog.current?.showModal();
    titleInput.current?.focus();
  }, []);

  // Kept as typed, until the thing is stored; a sheet emptied by hand leaves no draft.
  const typed = [title, description, tagText, reminder].some((v) => v.trim() !== '') || choice.chosen.size > 0 || choice.newTags.length > 0;
  const keep = useDraft<Draft>(
    key,
    { title, description, tagText, chosen: [...choice.chosen], newTags: [...choice.newTags], reminder },
    (d) => [d.title, d.description, d.tagText, d.reminder].every((v) => v.trim() === '') && d.chosen.length === 0 && d.newTags.length === 0,
    () => progress.current.thing !== undefined,
  );
  const editTitle = (v: string) => (setTitle(v), keep({ title: v }));
  const editDescription = (v: string) => (setDescription(v), keep({ description: v }));
  const editTagText = (v: string) => (setTagText(v), keep({ tagText: v }));
  const editReminder = (v: string) => (setReminder(v), keep({ reminder: v }));
  const editChoice = (c: TagChoice) => (setChoice(c), keep({ chosen: [...c.chosen], newTags: [...c.newTags] }));

  // The thumbnails go with the sheet.
  const shownPhotos = useRef(photos);
  shownPhotos.current = photos;
  useEffect(() => () => shownPhotos.current.forEach((c) => URL.revokeObjectURL(c.url)), []);

  const closing = useRef(false);
  const close = () => {
    if (closing.current) return;
    closing.current = true;
    dialog.current?.close();
    props.onClose(progress.current.thing);
  };
  useBackCloses(close);

  const clearAll = () => {
    editTitle('');
    editDescription('');
    editTagText('');
    editChoice({ chosen: new Set(), newTags: [] });
    editReminder('');
    setRefusal(null);
    titleInput.current?.focus();
  };

  const leaveOut = (c: Chosen) => {
    URL.revokeObjectURL(c.url);
    setPhotos((p) => p.filter((x) => x !== c));
  };

  const choosePhotos = async (files: File[]) => {
    const start = photos.length;
    setPhotos((p) => [...p, ...files.map((file) => ({ file, url: URL.createObjectURL(file) }))]);
    for (const [i, file] of files.entries()) {
      let done: Pick<Chosen, 'prepared' | 'problem'>;
      try {
        done = { prepared: await preparePhoto(file, start + i) };
      } catch (e) {
        done = { problem: errorText(e) };
      }
      setPhotos((p) => p.map((c) => (c.file === file ? { ...c, ...done } : c)));
    }
  };
  const preparing = photos.some((p) => !p.prepared && !p.problem);

  const submit = async () => {
    if (blankTitle(title)) {
      setRefusal({ field: 'title', text: t('thing.titleBlank') });
      titleInput.current?.focus();
      return;
    }
    const date = reminder ? inputToRfc3339(reminder) : null;
    if (reminder && !date) {
      setRefusal({ field: 'reminder', text: t('reminder.badDate') });
      return;
    }
    const counted = checkDraft(stock);
    setStockCheck(counted.ok ? undefined : counted);
    if (!counted.ok) return;
    // A name in the tag box is matched against the tags there are: not before they are known.
    if (tagText.trim() !== '' && !tags.data) {
      setRefusal({ field: 'tag', text: tags.error ? errorText(tags.error) : t('tag.notLoaded') });
      return;
    }
    setRefusal(null);
    // A tag still in the box goes with the thing: the tag of that name, or a new one.
    const { chosen, newTags } = takeTagName(tagText, tags.data ?? [], choice);
    if (tagText !== '') {
      editChoice({ chosen, newTags });
      editTagText('');
    }
    const p = progress.current;
    await act.run(
      async () => {
        if (!p.thing) {
          p.thing = await api.addThing(props.placeId, title.trim(), description);
          // Stored: the draft is done with, whatever of the rest fails.
          saveDraft(key, null);
        }
        const id = p.thing.id;
        const known = tags.data?.length ?? 0;
        for (const [i, name] of newTags.entries()) {
          if (!p.made.has(name)) p.made.set(name, (await api.addTag(name, TAG_PALETTE[(known + i) % TAG_PALETTE.length])).id);
        }
        for (const tagId of [...chosen, ...p.made.values()]) {
          if (p.attached.has(tagId)) continue;
          await api.attachTag(tagId, id);
          p.attached.add(tagId);
        }
        if (counted.stock && !stockSent.current) {
          await setStock(api, id, counted.stock);
          stockSent.current = true;
        }
        if (date && !p.reminder) {
          await api.addReminder(id, date);
          p.reminder = true;
        }
        const ready = photos.filter((c) => c.prepared && !p.sent.has(c.file));
        if (ready.length > 0) {
          setSending(0);
          const failures = await sendPhotos(
            api,
            { thingId: id },
            ready.map((c) => c.prepared!),
            (f) => setSending(f),
          );
          const failed = new Set(failures.flatMap((f) => f.names));
          for (const c of ready) if (!failed.has(c.file.name)) p.sent.add(c.file);
          setSending(null);
          if (failures.length > 0) throw failures[0].error;
        }
      },
      async () => {
        if (date) void reloadDue();
        close();
      },
    );
    setSending(null);
  };

  const fieldRefusal = (field: 'title' | 'tag' | 'reminder', id: string) =>
    refusal?.field === field ? (
      <p class="error" role="alert" id={id}>
        {refusal.text}
      </p>
    ) : null;
  const added = progress.current.thing;

  return (
    <dialog
      class="sheet"
      ref={dialog}
      aria-labelledby="add-thing-h"
      onCancel={(e) => {
        e.preventDefault();
        close();
      }}
    >
      <form
        class="stack"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <div class="sheet-head">
          <h2 id="add-thing-h" class="sheet-title">
            {t('thing.addTo', { place: props.placeTitle })}
          </h2>
          <button type="button" class="sheet-close" aria-label={t('common.close')} onClick={close}>
            ×
          </button>
        </div>
        {draft && typed && (
          <p class="muted small draft-note">
            {t('draft.kept')}{' '}
            <button type="button" class="link-button" onClick={clearAll}>
              {t('draft.clear')}
            </button>
          </p>
        )}

        <label for="new-thing-title">{t('field.title')}</label>
        <input
          id="new-thing-title"
          ref={titleInput}
          value={title}
          enterKeyHint="done"
          aria-invalid={refusal?.field === 'title'}
          aria-describedby={refusal?.field === 'title' ? 'new-thing-title-refusal' : undefined}
          onInput={(e) => {
            editTitle((e.currentTarget as HTMLInputElement).value);
            if (refusal?.field === 'title') setRefusal(null);
          }}
        />
        {fieldRefusal('title', 'new-thing-title-refusal')}
        <label for="new-thing-description">{t('field.description')}</label>
        <textarea
          id="new-thing-description"
          rows={2}
          value={description}
          onInput={(e) => editDescription((e.currentTarget as HTMLTextAreaElement).value)}
        />

        <TagPicker
          id="new-thing-tag"
          legend={t('thing.tags')}
          tags={tags}
          choice={choice}
          onChoice={editChoice}
          text={tagText}
          onText={editTagText}
        />

        <div class="sheet-photos">
          <input
            id="new-thing-photos"
            class="visually-hidden"
            type="file"
            accept="image/*"
            multiple
            onChange={(e) => {
              const input = e.currentTarget as HTMLInputElement;
              const files = Array.from(input.files ?? []);
              input.value = '';
              void choosePhotos(files);
            }}
          />
          <label for="new-thing-photos" class="button">
            {t('photo.add')}
          </label>
          {photos.length > 0 && (
            <ul class="chosen-photos" aria-live="polite">
              {photos.map((c) => (
                <li key={c.url}>
                  <img class="thumb" src={c.url} alt={c.file.name} />
                  <span class={c.problem ? 'error' : 'muted small'}>
                    {c.problem ?? (c.prepared ? c.file.name : t('photo.preparingOne', { name: c.file.name }))}
                  </span>
                  <button type="button" class="chip-x" aria-label={t('photo.remove', { name: c.file.name })} onClick={() => leaveOut(c)}>
                    ×
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>

        <StockFields idPrefix="new-thing" value={stock} onChange={setStockDraft} check={stockCheck} />

        <label for="new-thing-reminder">{t('thing.sheetReminder')}</label>
        <input
          id="new-thing-reminder"
          type="datetime-local"
          value={reminder}
          onInput={(e) => editReminder((e.currentTarget as HTMLInputElement).value)}
        />
        {fieldRefusal('reminder', 'new-thing-reminder-refusal')}
        {fieldRefusal('tag', 'new-thing-tag-refusal')}

        <div class="sheet-foot" aria-live="polite">
          {sending !== null && (
            <p>
              {t('photo.sending', { percent: Math.round(sending * 100) })}
              <progress max={1} value={sending} aria-label={t('photo.sendingLabel')} />
            </p>
          )}
          {act.error && added ? (
            <div class="error-box" role="alert">
              <p class="error">{t('thing.addedButFailed', { title: added.title, reason: errorText(act.error) })}</p>
              <button type="button" onClick={() => void act.retry()}>
                {t('common.retry')}
              </button>
            </div>
          ) : (
            <ErrorMessage error={act.error} onRetry={act.retry} />
          )}
          <button type="submit" class="primary" disabled={act.busy || preparing}>
            {act.busy ? t('thing.saving') : preparing ? t('photo.preparingLabel') : t('thing.addButton')}
          </button>
        </div>
      </form>
    </dialog>
  );
}
