import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { AddThingSheet } from '../components/AddThingSheet';
import { BulkAddSheet } from '../components/BulkAddSheet';
import { LabelPrint } from '../components/LabelPrint';
import { PlaceMenu, type PlaceMode } from '../components/PlaceMenu';
import { ThingList } from '../components/ThingList';
import { savedSheet } from './LabelsPage';
import { Gallery, Uploader } from '../components/Photos';
import { Breadcrumbs, Confirm, ErrorMessage, Loading, PlacePicker, Refusal } from '../components/ui';
import { useApp } from '../context';
import { isNotFound } from '../errors';
import { useAction, useLoad } from '../hooks';
import { t } from '../i18n';
import { blankTitle } from '../newThing';
import { canMovePlace, parentChoices, shortPath } from '../places';
import { href } from '../router';
import { useBackCloses } from '../sheet';
import type { Place, Thing, ThingExt } from '../types';

type Mode = PlaceMode;

let renderMarked = false;

export function PlacePage({ id }: { id: number }) {
  const { api, index, reloadTree, deletions } = useApp();
  const place = useLoad(() => api.place(id), [id]);
  const things = useLoad(() => api.placeThings(id), [id]);
  // Things waiting to be deleted, or lying in a place that is, are out of the list until undone
  // (or back if the deletion fails).
  const shownThings = things.data?.filter((th) => !deletions.hidesThing(th));
  const images = useLoad(() => api.placeImages(id), [id]);
  // Once a deletion is done the lists are read again: the service's word, kept for offline use.
  const deletedSoFar = deletions.done();
  const deletedSeen = useRef(deletedSoFar);
  useEffect(() => {
    if (deletedSeen.current === deletedSoFar) return;
    deletedSeen.current = deletedSoFar;
    void things.reload();
    void images.reload();
  }, [deletedSoFar]);
  const [mode, setMode] = useState<Mode>('none');
  const [adding, setAdding] = useState(false);
  const [added, setAdded] = useState<Thing | null>(null);
  const [addingMany, setAddingMany] = useState(false);
  const [addedMany, setAddedMany] = useState(0);
  useEffect(() => {
    setMode('none');
    setAddedMany(0);
  }, [id]);
  // An open panel (rename, move, delete) is closed by Back before the page is left.
  useBackCloses(() => setMode('none'), mode !== 'none');

  useEffect(() => {
    // Lets a browser test read how long the first full place page took.
    if (things.data && !renderMarked) {
      renderMarked = true;
      performance.mark('nookery:place-things-rendered');
    }
  }, [things.data]);

  const thingTitles = useMemo(() => new Map((things.data ?? []).map((th) => [th.id, th.title])), [things.data]);

  const node = index.get(id);
  if (isNotFound(place.error)) {
    return (
      <main id="main">
        <Breadcrumbs path={{ head: [], skipped: 0, tail: [] }} current={t('place.missing')} />
        <ErrorMessage error={place.error} />
      </main>
    );
  }
  // While the service fails, the page keeps what the tree already knows of the place.
  const p = place.data ?? node?.place;
  const path = node ? shortPath(index, id) : { head: [], skipped: 0, tail: p ? [p] : [] };
  const children = node?.children ?? [];
  const failed = [place, things, images].filter((l) => l.error);

  const afterChange = async () => {
    setMode('none');
    await Promise.all([reloadTree(), place.reload()]);
  };

  return (
    <main id="main">
      <Breadcrumbs path={path} />
      <h1>{p?.title ?? '…'}</h1>
      <ErrorMessage error={failed[0]?.error} onRetry={() => Promise.all(failed.map((l) => l.reload()))} />
      {p && <PlaceMenu id={id} mode={mode} setMode={setMode} />}
      {p && mode === 'rename' && <RenamePlace place={p} onDone={afterChange} />}
      {p && mode === 'move' && <MovePlace place={p} onDone={afterChange} />}
      {p && mode === 'delete' && (
        <DeletePlace
          place={p}
          childTitles={children.map((c) => c.place.title)}
          things={(shownThings ?? []).filter((th) => th.place_id === id)}
          photoCount={(images.data ?? []).filter((img) => img.place_id === id).length}
          onCancel={() => setMode('none')}
        />
      )}

      {children.length > 0 && (
        <nav aria-labelledby="inside-h" class="inside">
          <h2 id="inside-h">{t('place.inside')}</h2>
          <ul class="links inline">
            {children.map((c) => (
              <li key={c.place.id}>
                <a href={href({ name: 'place', id: c.place.id })}>{c.place.title}</a>
              </li>
            ))}
          </ul>
        </nav>
      )}

      <section aria-labelledby="things-h">
        <h2 id="things-h">
          {t('place.things')} {shownThings && <span class="muted">({shownThings.length})</span>}
        </h2>
        {p && (
          <button type="button" class="primary fab" aria-haspopup="dialog" onClick={() => setAdding(true)}>
            <span aria-hidden="true">+</span> {t('thing.add')}
          </button>
        )}
        {p && (
          <button type="button" aria-haspopup="dialog" onClick={() => setAddingMany(true)}>
            {t('bulk.addSeveral')}
          </button>
        )}
        {addedMany > 0 && (
          <p class="ok" role="status">
            {t('bulk.addedHere', { n: addedMany })}
          </p>
        )}
        {added && (
          <p class="ok" role="status">
            {t('thing.added', { title: added.title })}
          </p>
        )}
        {shownThings ? (
          <ThingList
            things={shownThings}
            placeId={id}
            focusId={added?.id}
            onChanged={async () => {
              // Deleted things take their photos with them.
              await Promise.all([things.reload(), images.reload()]);
            }}
          />
        ) : (
          !things.error && <Loading />
        )}
      </section>

      <AddSubPlace parentId={id} onAdded={reloadTree} />

      {p && <LabelPrint places={[p]} sheet={savedSheet()} />}
      {adding && p && (
        <AddThingSheet
          placeId={id}
          placeTitle={p.title}
          onClose={async (thing) => {
            setAdding(false);
            if (!thing) return;
            // The message and the focus come with the new row, not before it.
            await Promise.all([things.reload(), images.reload()]);
            setAdded(thing);
          }}
        />
      )}

      {addingMany && p && (
        <BulkAddSheet
          placeId={id}
          placeTitle={p.title}
          onClose={async (n) => {
            setAddingMany(false);
            if (n === 0) return;
            await things.reload();
            setAddedMany(n);
          }}
        />
      )}

      <section aria-labelledby="photos-h">
        <h2 id="photos-h">{t('place.photos')}</h2>
        <p class="muted small">{t('place.photosHint')}</p>
        {images.data && (
          <Gallery
            images={images.data}
            thingTitle={(tid) => thingTitles.get(tid)}
            caption={(img) =>
              img.thing_id !== null
                ? (thingTitles.get(img.thing_id) ?? t('photo.thingPhoto'))
                : (index.get(img.place_id ?? id)?.place.title ?? p?.title ?? '')
            }
            onChanged={images.reload}
          />
        )}
        <Uploader target={{ placeId: id }} onUploaded={images.reload} />
      </section>
    </main>
  );
}

function RenamePlace({ place, onDone }: { place: Place; onDone: () => Promise<void> }) {
  const { api } = useApp();
  const [title, setTitle] = useState(place.title);
  const [refusal, setRefusal] = useState('');
  const act = useAction();
  return (
    <form
      class="card inline-form"
      onSubmit={async (e) => {
        e.preventDefault();
        setRefusal(blankTitle(title) ? t('place.titleBlank') : '');
        if (blankTitle(title)) return;
        await act.run(() => api.updatePlace(place.id, title.trim(), place.parent_id), onDone);
      }}
    >
      <label for="rename-place">{t('place.newTitle')}</label>
      <div class="row">
        <input id="rename-place" required value={title} onInput={(e) => setTitle((e.currentTarget as HTMLInputElement).value)} />
        <button type="submit" class="primary" disabled={act.busy}>
          {t('common.save')}
        </button>
      </div>
      <Refusal text={refusal} />
      <ErrorMessage error={act.error} onRetry={act.retry} />
    </form>
  );
}

function MovePlace({ place, onDone }: { place: Place; onDone: () => Promise<void> }) {
  const { api, tree, index } = useApp();
  const choices = useMemo(() => parentChoices(tree, place.id).map((e) => e.place), [tree, place.id]);
  const [parent, setParent] = useState<number | null>(place.parent_id);
  const [refusal, setRefusal] = useState('');
  const act = useAction();
  return (
    <form
      class="card inline-form"
      onSubmit={async (e) => {
        e.preventDefault();
        if (!canMovePlace(index, place.id, parent)) {
          setRefusal(t('place.cannotMoveInside'));
          return;
        }
        await act.run(() => api.updatePlace(place.id, place.title, parent), onDone);
      }}
    >
      <PlacePicker id="move-place" label={t('place.newParent')} choices={choices} value={parent} onChange={setParent} topLevel />
      <div class="row">
        <button type="submit" class="primary" disabled={act.busy}>
          {t('common.move')}
        </button>
      </div>
      <p class="muted small">{t('place.moveHint')}</p>
      {refusal && (
        <p class="error" role="alert">
          {refusal}
        </p>
      )}
      <ErrorMessage error={act.error} onRetry={act.retry} />
    </form>
  );
}

function DeletePlace(props: { place: Place; childTitles: string[]; things: ThingExt[]; photoCount: number; onCancel: () => void }) {
  const { deletions } = useApp();
  if (props.childTitles.length > 0) {
    return (
      <div class="card warn" role="alert">
        <p>{t('place.cannotDelete', { title: props.place.title, n: props.childTitles.length, list: props.childTitles.join(', ') })}</p>
        <button type="button" onClick={props.onCancel}>
          {t('common.close')}
        </button>
      </div>
    );
  }
  const n = props.things.length;
  return (
    <Confirm
      text={t('place.confirmDelete', { title: props.place.title })}
      confirmLabel={t('place.deleteConfirm')}
      onCancel={props.onCancel}
      onConfirm={() => {
        // The deletion waits on the page of the place around it, where Undo brings it back.
        const page = props.place.parent_id ? href({ name: 'place', id: props.place.parent_id }) : href({ name: 'home' });
        location.hash = page;
        deletions.schedule({
          kind: 'place',
          id: props.place.id,
          title: props.place.title,
          things: n,
          photos: props.photoCount,
          page,
          thingIds: props.things.map((th) => th.id),
        });
      }}
    >
      {n > 0 && <p>{t('place.deleteThings', { n, list: props.things.map((th) => th.title).join(', ') })}</p>}
      {props.photoCount > 0 && <p>{t('place.deletePhotos', { n: props.photoCount })}</p>}
      {n === 0 && props.photoCount === 0 && <p class="muted">{t('place.deleteEmpty')}</p>}
    </Confirm>
  );
}

function AddSubPlace({ parentId, onAdded }: { parentId: number; onAdded: () => Promise<void> }) {
  const { api } = useApp();
  const [title, setTitle] = useState('');
  const [refusal, setRefusal] = useState('');
  const act = useAction();
  return (
    <form
      class="inline-form"
      onSubmit={async (e) => {
        e.preventDefault();
        setRefusal(blankTitle(title) ? t('place.titleBlank') : '');
        if (blankTitle(title)) return;
        await act.run(
          () => api.addPlace(title.trim(), parentId),
          async () => {
            setTitle('');
            await onAdded();
          },
        );
      }}
    >
      <label for="new-sub-place">{t('place.addInside')}</label>
      <div class="row">
        <input id="new-sub-place" required value={title} onInput={(e) => setTitle((e.currentTarget as HTMLInputElement).value)} />
        <button type="submit" disabled={act.busy}>
          {t('common.add')}
        </button>
      </div>
      <Refusal text={refusal} />
      <ErrorMessage error={act.error} onRetry={act.retry} />
    </form>
  );
}
