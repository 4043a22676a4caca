import { useEffect, useMemo, useState } from 'preact/hooks';
import { TagThings, useTaggedThings } from '../components/TagThings';
import { Confirm, ErrorMessage, Loading, Refusal, TagChip } from '../components/ui';
import { WindowedList } from '../components/WindowedList';
import { useApp } from '../context';
import { useAction, useLoad } from '../hooks';
import { t } from '../i18n';
import { checkTagName, tagKey, tagRefusal } from '../newThing';
import { TAG_PALETTE, tagColor } from '../tagColor';
import type { Tag, ThingExt } from '../types';

let renderMarked = false;

/**
 * Every tag as one row of a list that puts only the rows near the view into the page; a row
 * becomes a form only when the user asks to change it. The work grows with the number of tags,
 * never with its square: a name is checked against the others only when it is saved.
 */
export function TagsPage() {
  const { api } = useApp();
  const tags = useLoad(() => api.tags(), []);
  const tagged = useTaggedThings();
  const [title, setTitle] = useState('');
  const [colour, setColour] = useState(TAG_PALETTE[0]);
  const [refusal, setRefusal] = useState('');
  const [filter, setFilter] = useState('');
  const [editing, setEditing] = useState<number | null>(null);
  const add = useAction();
  const all = tags.data;
  const key = tagKey(filter);
  const shown = useMemo(() => (all && key ? all.filter((tg) => tagKey(tg.title).includes(key)) : all), [all, key]);
  useEffect(() => {
    // Lets a browser test read when the list was first drawn.
    if (all && !renderMarked) {
      renderMarked = true;
      performance.mark('nookery:tags-rendered');
    }
  }, [all]);
  const changed = async () => {
    setEditing(null);
    await tags.reload();
    await tagged.reload();
  };
  return (
    <main id="main">
      <h1>{t('tags.title')}</h1>
      <form
        class="card inline-form"
        onSubmit={async (e) => {
          e.preventDefault();
          const check = checkTagName(title, all ?? []);
          setRefusal(tagRefusal(check));
          if (!check.ok) return;
          if (await add.run(() => api.addTag(check.name, colour))) {
            setTitle('');
            setColour(TAG_PALETTE[((all?.length ?? 0) + 1) % TAG_PALETTE.length]);
            await tags.reload();
          }
        }}
      >
        <label for="tag-new-title">{t('tags.new')}</label>
        <div class="row">
          <input id="tag-new-title" required value={title} onInput={(e) => setTitle((e.currentTarget as HTMLInputElement).value)} />
          <label for="tag-new-colour" class="visually-hidden">
            {t('field.colour')}
          </label>
          <input id="tag-new-colour" type="color" value={colour} onInput={(e) => setColour((e.currentTarget as HTMLInputElement).value)} />
          <button type="submit" class="primary" disabled={add.busy}>
            {t('common.add')}
          </button>
        </div>
        <Refusal text={refusal} />
        <ErrorMessage error={add.error} />
      </form>
      <ErrorMessage error={tags.error} onRetry={tags.reload} />
      <ErrorMessage error={tagged.error} onRetry={tagged.reload} />
      {tagged.loading && all && all.length > 0 && (
        <p class="muted small" role="status">
          {t('tags.loadingThings')}
        </p>
      )}
      {!all ? (
        !tags.error && <Loading />
      ) : all.length === 0 ? (
        <p class="muted">{t('tags.none')}</p>
      ) : (
        <>
          {all.length > 8 && (
            <div class="filter">
              <label for="tag-filter">{t('tags.filter')}</label>
              <input id="tag-filter" type="search" value={filter} onInput={(e) => setFilter((e.currentTarget as HTMLInputElement).value)} />
              {key && (
                <p class="muted small" role="status">
                  {t('tags.filtered', { n: shown!.length, total: all.length })}
                </p>
              )}
            </div>
          )}
          <WindowedList
            class="tag-list"
            label={t('tags.title')}
            items={shown!}
            keyOf={(tg) => tg.id}
            row={(tg) => (
              <TagRow
                tag={tg}
                all={all}
                things={tagged.data ? (tagged.data.get(tg.id) ?? []) : undefined}
                editing={editing === tg.id}
                onEdit={(on) => setEditing(on ? tg.id : null)}
                onChanged={changed}
              />
            )}
          />
        </>
      )}
    </main>
  );
}

function TagRow(props: {
  tag: Tag;
  all: readonly Tag[];
  things?: ThingExt[];
  editing: boolean;
  onEdit: (on: boolean) => void;
  onChanged: () => Promise<void>;
}) {
  const { tag } = props;
  return (
    <div class="card tag-row">
      <div class="row">
        <TagChip tag={tag} />
        <button
          type="button"
          class="tag-edit"
          aria-expanded={props.editing}
          aria-label={t('tags.editOf', { title: tag.title })}
          onClick={() => props.onEdit(!props.editing)}
        >
          {t('common.edit')}
        </button>
      </div>
      {props.editing && <TagEditor tag={tag} all={props.all} onCancel={() => props.onEdit(false)} onChanged={props.onChanged} />}
      <TagThings things={props.things} />
    </div>
  );
}

function TagEditor({
  tag,
  all,
  onCancel,
  onChanged,
}: {
  tag: Tag;
  all: readonly Tag[];
  onCancel: () => void;
  onChanged: () => Promise<void>;
}) {
  const { api } = useApp();
  const [refusal, setRefusal] = useState('');
  const [title, setTitle] = useState(tag.title);
  const [colour, setColour] = useState(tagColor(tag.style));
  const [confirming, setConfirming] = useState(false);
  const act = useAction();
  const changed = title !== tag.title || colour !== tagColor(tag.style);
  return (
    <>
      <form
        class="inline-form tag-editor"
        onSubmit={async (e) => {
          e.preventDefault();
          const check = checkTagName(
            title,
            all.filter((o) => o.id !== tag.id),
          );
          setRefusal(tagRefusal(check));
          if (!check.ok) return;
          // Only the colour lives in the style we write; other clients' styles are replaced on change.
          if (await act.run(() => api.updateTag(tag.id, check.name, colour))) await onChanged();
        }}
      >
        <TagChip tag={{ ...tag, title: title || tag.title, style: colour }} />
        <div class="row">
          <label for={`tag-title-${tag.id}`} class="visually-hidden">
            {t('field.title')}
          </label>
          <input id={`tag-title-${tag.id}`} required value={title} onInput={(e) => setTitle((e.currentTarget as HTMLInputElement).value)} />
          <label for={`tag-colour-${tag.id}`} class="visually-hidden">
            {t('tags.colourOf', { title: tag.title })}
          </label>
          <input
            id={`tag-colour-${tag.id}`}
            type="color"
            value={colour}
            onInput={(e) => setColour((e.currentTarget as HTMLInputElement).value)}
          />
        </div>
        <div class="row">
          <button type="submit" class="primary" disabled={act.busy || !changed}>
            {t('common.save')}
          </button>
          <button type="button" onClick={onCancel}>
            {t('common.cancel')}
          </button>
          <button type="button" class="danger" onClick={() => setConfirming(true)}>
            {t('common.delete')}
          </button>
        </div>
      </form>
      {confirming && (
        <Confirm
          text={t('tags.confirmDelete', { title: tag.title })}
          confirmLabel={t('common.delete')}
          busy={act.busy}
          onCancel={() => setConfirming(false)}
          onConfirm={async () => {
            if (await act.run(() => api.deleteTag(tag.id))) await onChanged();
          }}
        />
      )}
      <Refusal text={refusal} />
      <ErrorMessage error={act.error} />
    </>
  );
}
