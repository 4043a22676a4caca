import { useEffect, useRef, useState } from 'preact/hooks';
import { useApp } from '../context';
import { errorText } from '../errors';
import { useAction, useLoad } from '../hooks';
import { t } from '../i18n';
import { blankTitle, checkTagName, tagRefusal } from '../newThing';
import { preparePhoto, type PreparedPhoto } from '../photos';
import { TAG_PALETTE, tagColor, textOn } from '../tagColor';
import { inputToRfc3339 } from '../time';
import type { Thing } from '../types';
import { checkDraft, EMPTY_DRAFT, setStock, type DraftCheck } from '../stock';
import { sendPhotos } from '../upload';
import { StockFields } from './Stock';
import { ErrorMessage } from './ui';

interface Chosen {
  file: File;
  prepared?: PreparedPhoto;
  problem?: string;
}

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
  const { api, reloadDue } = useApp();
  const dialog = useRef<HTMLDialogElement>(null);
  const titleInput = useRef<HTMLInputElement>(null);
  const tags = useLoad(() => api.tags(), []);
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const [chosen, setChosen] = useState<Set<number>>(new Set());
  const [newTags, setNewTags] = useState<string[]>([]);
  const [tagText, setTagText] = useState('');
  const [reminder, setReminder] = useState('');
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

  const close = () => {
    dialog.current?.close();
    props.onClose(progress.current.thing);
  };

  const addTag = () => {
    const check = checkTagName(tagText, tags.data ?? [], newTags);
    if (!check.ok) {
      setRefusal({ field: 'tag', text: tagRefusal(check) });
      return;
    }
    setRefusal(null);
    setNewTags([...newTags, check.name]);
    setTagText('');
  };

  const choosePhotos = async (files: File[]) => {
    const start = photos.length;
    setPhotos((p) => [...p, ...files.map((file) => ({ file }))]);
    for (const [i, file] of files.entries()) {
      let done: Chosen;
      try {
        done = { file, prepared: await preparePhoto(file, start + i) };
      } catch (e) {
        done = { file, problem: errorText(e) };
      }
      setPhotos((p) => p.map((c) => (c.file === file ? done : c)));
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
    setRefusal(null);
    const p = progress.current;
    await act.run(
      async () => {
        p.thing ??= await api.addThing(props.placeId, title.trim(), description);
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

        <label for="new-thing-title">{t('field.title')}</label>
        <input
          id="new-thing-title"
          ref={titleInput}
          value={title}
          enterKeyHint="done"
          aria-invalid={refusal?.field === 'title'}
          aria-describedby={refusal?.field === 'title' ? 'new-thing-title-refusal' : undefined}
          onInput={(e) => {
            setTitle((e.currentTarget as HTMLInputElement).value);
            if (refusal?.field === 'title') setRefusal(null);
          }}
        />
        {fieldRefusal('title', 'new-thing-title-refusal')}
        <label for="new-thing-description">{t('field.description')}</label>
        <textarea
          id="new-thing-description"
          rows={2}
          value={description}
          onInput={(e) => setDescription((e.currentTarget as HTMLTextAreaElement).value)}
        />

        <fieldset class="sheet-tags">
          <legend>{t('thing.tags')}</legend>
          <ErrorMessage error={tags.error} onRetry={tags.reload} />
          <div class="chips">
            {(tags.data ?? []).map((tg) => {
              const on = chosen.has(tg.id);
              const bg = tagColor(tg.style);
              return (
                <button
                  type="button"
                  key={tg.id}
                  class="chip-toggle"
                  aria-pressed={on}
                  style={on ? { background: bg, color: textOn(bg), borderColor: bg } : { borderColor: bg }}
                  onClick={() => {
                    const s = new Set(chosen);
                    if (on) s.delete(tg.id);
                    else s.add(tg.id);
                    setChosen(s);
                  }}
                >
                  {tg.title}
                </button>
              );
            })}
            {newTags.map((name) => (
              <button
                type="button"
                key={`new ${name}`}
                class="chip-toggle"
                aria-pressed="true"
                aria-label={t('tag.removeNew', { tag: name })}
                onClick={() => setNewTags(newTags.filter((n) => n !== name))}
              >
                {name} <span class="muted small">({t('tag.newMark')})</span> ×
              </button>
            ))}
          </div>
          <label for="new-thing-tag">{t('thing.newTag')}</label>
          <div class="row">
            <input
              id="new-thing-tag"
              value={tagText}
              enterKeyHint="enter"
              aria-describedby={refusal?.field === 'tag' ? 'new-thing-tag-refusal' : undefined}
              onInput={(e) => {
                setTagText((e.currentTarget as HTMLInputElement).value);
                if (refusal?.field === 'tag') setRefusal(null);
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  addTag();
                }
              }}
            />
            <button type="button" onClick={addTag}>
              {t('thing.sheetAddTag')}
            </button>
          </div>
          {fieldRefusal('tag', 'new-thing-tag-refusal')}
        </fieldset>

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
                <li key={c.file.name + c.file.lastModified}>
                  <span class={c.problem ? 'error' : ''}>
                    {c.problem ?? (c.prepared ? c.file.name : t('photo.preparingOne', { name: c.file.name }))}
                  </span>
                  <button
                    type="button"
                    class="chip-x"
                    aria-label={t('photo.remove', { name: c.file.name })}
                    onClick={() => setPhotos(photos.filter((x) => x !== c))}
                  >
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
          onInput={(e) => setReminder((e.currentTarget as HTMLInputElement).value)}
        />
        {fieldRefusal('reminder', 'new-thing-reminder-refusal')}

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
