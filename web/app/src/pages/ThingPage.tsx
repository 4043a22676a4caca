import { useEffect, useMemo, useState } from 'preact/hooks';
import { Gallery, Uploader } from '../components/Photos';
import { StockSection } from '../components/Stock';
import { When } from '../components/When';
import { Breadcrumbs, Confirm, ErrorMessage, Loading, PlacePicker, Refusal, TagChip } from '../components/ui';
import { useApp } from '../context';
import { isNotFound } from '../errors';
import { useAction, useLoad } from '../hooks';
import { t } from '../i18n';
import { blankTitle, checkTagName, tagRefusal } from '../newThing';
import { flatten, shortPath } from '../places';
import { href } from '../router';
import { readsOfThings } from '../stale';
import { TAG_PALETTE } from '../tagColor';
import { displayToInput, inputToRfc3339, shortTime, tomorrowMorningInput } from '../time';
import type { Reminder, Tag, Thing } from '../types';
import { RepeatEditor } from '../components/RepeatEditor';

export function ThingPage({ id }: { id: number }) {
  const { api, index, forget } = useApp();
  const thing = useLoad(() => api.thing(id), [id]);
  const tags = useLoad(() => api.thingTags(id), [id]);
  const images = useLoad(() => api.thingImages(id), [id]);
  const reminder = useLoad(() => api.reminder(id), [id]);
  const [deleting, setDeleting] = useState(false);
  useEffect(() => setDeleting(false), [id]);

  if (isNotFound(thing.error)) {
    return (
      <main id="main">
        <Breadcrumbs path={{ head: [], skipped: 0, tail: [] }} current={t('thing.missing')} />
        <ErrorMessage error={thing.error} />
      </main>
    );
  }
  const failed = [thing, tags, images, reminder].filter((l) => l.error);
  const problem = <ErrorMessage error={failed[0]?.error} onRetry={() => Promise.all(failed.map((l) => l.reload()))} />;
  const th = thing.data;
  if (!th)
    return (
      <main id="main">
        {thing.error ? (
          <>
            <h1>{t('thing.unavailable')}</h1>
            {problem}
          </>
        ) : (
          <Loading />
        )}
      </main>
    );
  const path = shortPath(index, th.place_id);

  return (
    <main id="main">
      <Breadcrumbs path={path} current={th.title} />
      <h1>{th.title}</h1>
      {th.description && <p class="description">{th.description}</p>}
      <p class="muted small">{t('thing.changed', { time: shortTime(th.updated_at) })}</p>
      {problem}

      <section aria-labelledby="stock-h">
        <h2 id="stock-h">{t('stock.title')}</h2>
        <StockSection thingId={id} title={th.title} />
      </section>

      <section aria-labelledby="tags-h">
        <h2 id="tags-h">{t('thing.tags')}</h2>
        <ThingTags thingId={id} tags={tags.data ?? []} onChanged={() => forget(readsOfThings(index, [th])).then(tags.reload)} />
      </section>

      <section aria-labelledby="reminder-h">
        <h2 id="reminder-h">{t('thing.reminder')}</h2>
        {reminder.loading && reminder.data === undefined ? (
          <Loading />
        ) : (
          <ReminderEditor
            thingId={id}
            reminder={reminder.data ?? null}
            onChanged={() => forget(readsOfThings(index, [th])).then(reminder.reload)}
          />
        )}
        {reminder.data && <RepeatEditor thingId={id} version={reminder.data.updated_at} />}
      </section>

      <section aria-labelledby="photos-h">
        <h2 id="photos-h">{t('thing.photos')}</h2>
        {images.data && <Gallery images={images.data} caption={() => th.title} onChanged={images.reload} />}
        <Uploader target={{ thingId: id }} onUploaded={images.reload} />
      </section>

      <section aria-labelledby="edit-h">
        <h2 id="edit-h">{t('thing.edit')}</h2>
        <EditThing thing={th} onSaved={thing.reload} />
        <MoveThing thing={th} onMoved={thing.reload} />
      </section>

      <section aria-labelledby="delete-h">
        <h2 id="delete-h" class="visually-hidden">
          {t('common.delete')}
        </h2>
        {deleting ? (
          <DeleteThing
            thing={th}
            photos={images.data?.length ?? 0}
            tags={tags.data?.length ?? 0}
            hasReminder={!!reminder.data}
            onCancel={() => setDeleting(false)}
          />
        ) : (
          <button type="button" class="danger" onClick={() => setDeleting(true)}>
            {t('thing.delete')}
          </button>
        )}
      </section>
    </main>
  );
}

function EditThing({ thing, onSaved }: { thing: Thing; onSaved: () => Promise<void> }) {
  const { api, index, forget } = useApp();
  const [title, setTitle] = useState(thing.title);
  const [description, setDescription] = useState(thing.description);
  const act = useAction();
  const [saved, setSaved] = useState(false);
  const [refusal, setRefusal] = useState('');
  return (
    <form
      class="card stack"
      onSubmit={async (e) => {
        e.preventDefault();
        setSaved(false);
        setRefusal(blankTitle(title) ? t('thing.titleBlank') : '');
        if (blankTitle(title)) return;
        await act.run(
          () => api.updateThing(thing.id, thing.place_id, title.trim(), description),
          async () => {
            setSaved(true);
            await forget(readsOfThings(index, [thing]));
            await onSaved();
          },
        );
      }}
    >
      <label for="thing-title">{t('field.title')}</label>
      <input id="thing-title" required value={title} onInput={(e) => setTitle((e.currentTarget as HTMLInputElement).value)} />
      <label for="thing-description">{t('field.description')}</label>
      <textarea
        id="thing-description"
        rows={3}
        value={description}
        onInput={(e) => setDescription((e.currentTarget as HTMLTextAreaElement).value)}
      />
      <Refusal text={refusal} />
      <ErrorMessage error={act.error} onRetry={act.retry} />
      {saved && (
        <p class="ok" role="status">
          {t('common.saved')}
        </p>
      )}
      <button type="submit" class="primary" disabled={act.busy}>
        {t('common.save')}
      </button>
    </form>
  );
}

function MoveThing({ thing, onMoved }: { thing: Thing; onMoved: () => Promise<void> }) {
  const { api, tree, index, forget } = useApp();
  const places = useMemo(() => flatten(tree).map((e) => e.place), [tree]);
  const [placeId, setPlaceId] = useState<number | null>(thing.place_id);
  const act = useAction();
  useEffect(() => setPlaceId(thing.place_id), [thing.place_id]);
  return (
    <form
      class="card inline-form"
      onSubmit={async (e) => {
        e.preventDefault();
        if (placeId === null || placeId === thing.place_id) return;
        await act.run(
          () => api.updateThing(thing.id, placeId, thing.title, thing.description),
          async () => {
            await forget(readsOfThings(index, [thing], [placeId]));
            await onMoved();
          },
        );
      }}
    >
      <PlacePicker id="move-thing" label={t('thing.moveTo')} choices={places} value={placeId} onChange={setPlaceId} />
      <div class="row">
        <button type="submit" class="primary" disabled={act.busy || placeId === null || placeId === thing.place_id}>
          {t('common.move')}
        </button>
      </div>
      <ErrorMessage error={act.error} onRetry={act.retry} />
    </form>
  );
}

function ThingTags({ thingId, tags, onChanged }: { thingId: number; tags: Tag[]; onChanged: () => Promise<void> }) {
  const { api } = useApp();
  const all = useLoad(() => api.tags(), [thingId]);
  const [choice, setChoice] = useState('');
  const [newTitle, setNewTitle] = useState('');
  const [newColour, setNewColour] = useState(TAG_PALETTE[0]);
  const [refusal, setRefusal] = useState('');
  const act = useAction();
  const attached = new Set(tags.map((tg) => tg.id));
  const available = (all.data ?? []).filter((tg) => !attached.has(tg.id));
  return (
    <>
      {tags.length > 0 ? (
        <p class="chips">
          {tags.map((tg) => (
            <TagChip key={tg.id} tag={tg} busy={act.busy} onRemove={() => void act.run(() => api.detachTag(tg.id, thingId), onChanged)} />
          ))}
        </p>
      ) : (
        <p class="muted">{t('thing.noTags')}</p>
      )}
      {available.length > 0 && (
        <form
          class="inline-form"
          onSubmit={async (e) => {
            e.preventDefault();
            if (!choice) return;
            await act.run(
              () => api.attachTag(Number(choice), thingId),
              async () => {
                setChoice('');
                await onChanged();
              },
            );
          }}
        >
          <label for="attach-tag">{t('thing.attachTag')}</label>
          <div class="row">
            <select id="attach-tag" value={choice} onChange={(e) => setChoice((e.currentTarget as HTMLSelectElement).value)}>
              <option value="">{t('common.choose')}</option>
              {available.map((tg) => (
                <option key={tg.id} value={String(tg.id)}>
                  {tg.title}
                </option>
              ))}
            </select>
            <button type="submit" disabled={act.busy || !choice}>
              {t('common.add')}
            </button>
          </div>
        </form>
      )}
      <form
        class="inline-form"
        onSubmit={async (e) => {
          e.preventDefault();
          const check = checkTagName(newTitle, all.data ?? []);
          setRefusal(tagRefusal(check));
          if (!check.ok) return;
          await act.run(
            async () => {
              const tag = await api.addTag(check.name, newColour);
              await api.attachTag(tag.id, thingId);
            },
            async () => {
              setNewTitle('');
              await Promise.all([onChanged(), all.reload()]);
            },
          );
        }}
      >
        <label for="new-tag-title">{t('thing.newTag')}</label>
        <div class="row">
          <input id="new-tag-title" required value={newTitle} onInput={(e) => setNewTitle((e.currentTarget as HTMLInputElement).value)} />
          <label for="new-tag-colour" class="visually-hidden">
            {t('field.colour')}
          </label>
          <input
            id="new-tag-colour"
            type="color"
            value={newColour}
            onInput={(e) => setNewColour((e.currentTarget as HTMLInputElement).value)}
          />
          <button type="submit" disabled={act.busy}>
            {t('thing.createTag')}
          </button>
        </div>
      </form>
      <Refusal text={refusal} />
      <ErrorMessage error={act.error} onRetry={act.retry} />
    </>
  );
}

function ReminderEditor({ thingId, reminder, onChanged }: { thingId: number; reminder: Reminder | null; onChanged: () => Promise<void> }) {
  const { api, reloadDue } = useApp();
  const [value, setValue] = useState(reminder ? displayToInput(reminder.notification_date) : tomorrowMorningInput());
  const [refusal, setRefusal] = useState('');
  const act = useAction();
  useEffect(() => setValue(reminder ? displayToInput(reminder.notification_date) : tomorrowMorningInput()), [reminder?.notification_date]);
  const done = async () => {
    await Promise.all([onChanged(), reloadDue()]);
  };
  return (
    <form
      class="card inline-form"
      onSubmit={async (e) => {
        e.preventDefault();
        const date = inputToRfc3339(value);
        if (!date) {
          setRefusal(t('reminder.badDate'));
          return;
        }
        setRefusal('');
        await act.run(() => (reminder ? api.updateReminder(thingId, date) : api.addReminder(thingId, date)), done);
      }}
    >
      {reminder ? (
        <p>
          {t('reminder.set')} <When display={reminder.notification_date} />
        </p>
      ) : (
        <p class="muted">{t('reminder.none')}</p>
      )}
      <label for="reminder-date">{t('reminder.when')}</label>
      <div class="row">
        <input
          id="reminder-date"
          type="datetime-local"
          required
          value={value}
          onInput={(e) => setValue((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="submit" class="primary" disabled={act.busy}>
          {reminder ? t('reminder.change') : t('reminder.add')}
        </button>
        {reminder && (
          <button
            type="button"
            disabled={act.busy}
            onClick={async () => {
              await act.run(() => api.deleteReminder(thingId), done);
            }}
          >
            {t('reminder.remove')}
          </button>
        )}
      </div>
      <p class="muted small">{t('reminder.zone', { zone: Intl.DateTimeFormat().resolvedOptions().timeZone })}</p>
      {refusal && (
        <p class="error" role="alert">
          {refusal}
        </p>
      )}
      <ErrorMessage error={act.error} onRetry={act.retry} />
    </form>
  );
}

function DeleteThing(props: { thing: Thing; photos: number; tags: number; hasReminder: boolean; onCancel: () => void }) {
  const { deletions } = useApp();
  const goes: string[] = [];
  if (props.photos > 0) goes.push(t('thing.goesPhotos', { n: props.photos }));
  if (props.hasReminder) goes.push(t('thing.goesReminder'));
  if (props.tags > 0) goes.push(t('thing.goesTags', { n: props.tags }));
  return (
    <Confirm
      text={t('thing.confirmDelete', { title: props.thing.title })}
      confirmLabel={t('thing.deleteConfirm')}
      onCancel={props.onCancel}
      onConfirm={() => {
        // The deletion waits on the place's page, where Undo brings the thing back.
        const page = href({ name: 'place', id: props.thing.place_id });
        location.hash = page;
        deletions.schedule({
          kind: 'thing',
          id: props.thing.id,
          title: props.thing.title,
          things: 0,
          photos: props.photos,
          page,
          placeId: props.thing.place_id,
        });
      }}
    >
      {goes.length > 0 && <p>{t('thing.goesWith', { list: goes.join(', ') })}</p>}
      {props.tags > 0 && <p class="muted">{t('thing.tagsStay')}</p>}
    </Confirm>
  );
}
