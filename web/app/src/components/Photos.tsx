import { useState } from 'preact/hooks';
import { fileUrlFor } from '../api';
import { useApp } from '../context';
import { errorText } from '../errors';
import { useAction } from '../hooks';
import { t } from '../i18n';
import { preparePhoto, type PreparedPhoto } from '../photos';
import { href } from '../router';
import { shortTime } from '../time';
import type { Image } from '../types';
import { sendPhotos, type UploadTarget } from '../upload';
import { Lightbox } from './Lightbox';
import { Confirm, ErrorMessage } from './ui';

export function Gallery(props: {
  images: Image[];
  /** Title of the thing a thing photo belongs to, when the gallery spans a subtree. */
  thingTitle?: (thingId: number) => string | undefined;
  /** What the photo shows, under it in the viewer: its thing's or its place's title. */
  caption: (img: Image) => string;
  onChanged: () => void;
}) {
  const { api } = useApp();
  const [confirming, setConfirming] = useState<Image | null>(null);
  const [viewing, setViewing] = useState<number | null>(null);
  const del = useAction();
  if (props.images.length === 0) return <p class="muted">{t('photo.none')}</p>;
  return (
    <>
      <ErrorMessage error={del.error} />
      {confirming && (
        <Confirm
          text={t('photo.confirmDelete')}
          confirmLabel={t('common.delete')}
          busy={del.busy}
          onCancel={() => setConfirming(null)}
          onConfirm={async () => {
            if (await del.run(() => api.deleteImage(confirming))) {
              setConfirming(null);
              props.onChanged();
            }
          }}
        />
      )}
      {viewing !== null && (
        <Lightbox
          slides={props.images.map((img) => ({
            src: fileUrlFor(location.href, img.image),
            caption: props.caption(img),
            alt: props.caption(img),
          }))}
          start={viewing}
          onClose={() => setViewing(null)}
        />
      )}
      <ul class="gallery">
        {props.images.map((img, i) => {
          const thing = img.thing_id !== null ? props.thingTitle?.(img.thing_id) : undefined;
          const label =
            img.thing_id !== null
              ? thing !== undefined
                ? t('photo.ofThing', { title: thing })
                : t('photo.thingPhoto')
              : t('photo.placePhoto');
          return (
            <li key={`${img.thing_id !== null ? 't' : 'p'}${img.id}`} class={img.thing_id !== null ? 'of-thing' : 'of-place'}>
              <button type="button" class="photo-open" aria-haspopup="dialog" onClick={() => setViewing(i)}>
                <img src={fileUrlFor(location.href, img.image)} alt={`${label}: ${props.caption(img)}`} loading="lazy" decoding="async" />
              </button>
              <span class="photo-mark">
                {img.thing_id !== null && thing !== undefined ? <a href={href({ name: 'thing', id: img.thing_id })}>{label}</a> : label}
              </span>
              <span class="muted small">{shortTime(img.created_at)}</span>
              <button type="button" class="link danger-text" onClick={() => setConfirming(img)}>
                {t('photo.delete')}
              </button>
            </li>
          );
        })}
      </ul>
    </>
  );
}

type Phase =
  | { kind: 'idle' }
  | { kind: 'preparing'; done: number; total: number }
  | { kind: 'sending'; fraction: number }
  | { kind: 'finished'; sent: number; problems: string[] };

export function Uploader({ target, onUploaded }: { target: UploadTarget; onUploaded: () => void }) {
  const { api } = useApp();
  const [phase, setPhase] = useState<Phase>({ kind: 'idle' });
  const inputId = 'thingId' in target ? `photos-thing-${target.thingId}` : `photos-place-${target.placeId}`;

  const start = async (files: File[]) => {
    if (files.length === 0) return;
    const problems: string[] = [];
    const ready: PreparedPhoto[] = [];
    setPhase({ kind: 'preparing', done: 0, total: files.length });
    for (const [i, f] of files.entries()) {
      try {
        ready.push(await preparePhoto(f, i));
      } catch (e) {
        problems.push(errorText(e));
      }
      setPhase({ kind: 'preparing', done: i + 1, total: files.length });
    }
    let sent = 0;
    if (ready.length > 0) {
      setPhase({ kind: 'sending', fraction: 0 });
      const failures = await sendPhotos(api, target, ready, (fraction) => setPhase({ kind: 'sending', fraction }));
      const failedNames = new Set(failures.flatMap((f) => f.names));
      sent = ready.filter((p) => !failedNames.has(p.sourceName)).length;
      for (const f of failures) problems.push(t('photo.refused', { names: f.names.join(', '), reason: errorText(f.error) }));
    }
    setPhase({ kind: 'finished', sent, problems });
    if (sent > 0) onUploaded();
  };

  const busy = phase.kind === 'preparing' || phase.kind === 'sending';
  return (
    <div class="uploader">
      <input
        id={inputId}
        class="visually-hidden"
        type="file"
        accept="image/*"
        multiple
        disabled={busy}
        onChange={(e) => {
          const input = e.currentTarget as HTMLInputElement;
          const files = Array.from(input.files ?? []);
          input.value = '';
          void start(files);
        }}
      />
      {/* The label is the visible button; the input before it keeps keyboard focus. */}
      <label for={inputId} class={`button${busy ? ' disabled' : ''}`}>
        {t('photo.add')}
      </label>
      <div aria-live="polite" class={busy ? 'upload-status busy' : 'upload-status'}>
        {phase.kind === 'preparing' && (
          <p>
            {t('photo.preparing', { done: phase.done, total: phase.total })}
            <progress max={phase.total} value={phase.done} aria-label={t('photo.preparingLabel')} />
          </p>
        )}
        {phase.kind === 'sending' && (
          <p>
            {t('photo.sending', { percent: Math.round(phase.fraction * 100) })}
            <progress max={1} value={phase.fraction} aria-label={t('photo.sendingLabel')} />
          </p>
        )}
        {phase.kind === 'finished' && (
          <>
            {phase.sent > 0 && <p class="ok">{t('photo.sent', { n: phase.sent })}</p>}
            {phase.problems.map((p, i) => (
              <p class="error" role="alert" key={i}>
                {p}
              </p>
            ))}
          </>
        )}
      </div>
    </div>
  );
}
