import { useState } from 'preact/hooks';
import { TagThings, useTaggedThings } from '../components/TagThings';
import { Confirm, ErrorMessage, Loading, Refusal, TagChip } from '../components/ui';
import { useApp } from '../context';
import { useAction, useLoad } from '../hooks';
import { t } from '../i18n';
import { checkTagName, tagRefusal } from '../newThing';
import { TAG_PALETTE, tagColor } from '../tagColor';
import type { Tag, ThingExt } from '../types';

export function TagsPage() {
  const { api } = useApp();
  const tags = useLoad(() => api.tags(), []);
  const tagged = useTaggedThings();
  const [title, setTitle] = useState('');
  const [colour, setColour] = useState(TAG_PALETTE[0]);
  const [refusal, setRefusal] = useState('');
  const add = useAction();
  return (
    <main id="main">
      <h1>{t('tags.title')}</h1>
      <form
        class="card inline-form"
        onSubmit={async (e) => {
          e.preventDefault();
          const check = checkTagName(title, tags.data ?? []);
          setRefusal(tagRefusal(check));
          if (!check.ok) return;
          if (await add.run(() => api.addTag(check.name, colour))) {
            setTitle('');
            setColour(TAG_PALETTE[((tags.data?.length ?? 0) + 1) % TAG_PALETTE.length]);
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
      {tagged.loading && tags.data && tags.data.length > 0 && (
        <p class="muted small" role="status">
          {t('tags.loadingThings')}
        </p>
      )}
      {!tags.data ? (
        !tags.error && <Loading />
      ) : tags.data.length === 0 ? (
        <p class="muted">{t('tags.none')}</p>
      ) : (
        <ul class="tag-list">
          {tags.data.map((tg) => (
            <TagRow
              key={tg.id}
              tag={tg}
              others={tags.data!.filter((o) => o.id !== tg.id)}
              things={tagged.data ? (tagged.data.get(tg.id) ?? []) : undefined}
              onChanged={async () => {
                await tags.reload();
                await tagged.reload();
              }}
            />
          ))}
        </ul>
      )}
    </main>
  );
}

function TagRow({ tag, others, things, onChanged }: { tag: Tag; others: Tag[]; things?: ThingExt[]; onChanged: () => Promise<void> }) {
  const [refusal, setRefusal] = useState('');
  const { api } = useApp();
  const [title, setTitle] = useState(tag.title);
  const [colour, setColour] = useState(tagColor(tag.style));
  const [confirming, setConfirming] = useState(false);
  const act = useAction();
  const changed = title !== tag.title || colour !== tagColor(tag.style);
  return (
    <li class="card">
      <TagChip tag={{ ...tag, title: title || tag.title, style: colour }} />
      <form
        class="row"
        onSubmit={async (e) => {
          e.preventDefault();
          const check = checkTagName(title, others);
          setRefusal(tagRefusal(check));
          if (!check.ok) return;
          // Only the colour lives in the style we write; other clients' styles are replaced on change.
          if (await act.run(() => api.updateTag(tag.id, check.name, colour))) await onChanged();
        }}
      >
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
        <button type="submit" disabled={act.busy || !changed}>
          {t('common.save')}
        </button>
        <button type="button" class="danger" onClick={() => setConfirming(true)}>
          {t('common.delete')}
        </button>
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
      <TagThings things={things} />
      <Refusal text={refusal} />
      <ErrorMessage error={act.error} />
    </li>
  );
}
