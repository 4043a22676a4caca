import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, worthRetrying } from '../errors';
import { t } from '../i18n';
import { href } from '../router';
import { tagColor, textOn } from '../tagColor';
import type { Place, Tag } from '../types';

/** A failure as a sentence, with a way to try again when trying again may help. */
export function ErrorMessage({ error, onRetry }: { error: unknown; onRetry?: () => unknown }) {
  const [busy, setBusy] = useState(false);
  if (!error) return null;
  return (
    <div class="error-box" role="alert">
      <p class="error">{errorText(error)}</p>
      {onRetry && worthRetrying(error) && (
        <button
          type="button"
          disabled={busy}
          onClick={async () => {
            setBusy(true);
            try {
              await onRetry();
            } finally {
              setBusy(false);
            }
          }}
        >
          {t('common.retry')}
        </button>
      )}
    </div>
  );
}

export function Loading() {
  return (
    <p class="muted" role="status">
      {t('common.loading')}
    </p>
  );
}

export function TagChip({ tag, onRemove, busy }: { tag: Tag; onRemove?: () => void; busy?: boolean }) {
  const bg = tagColor(tag.style);
  return (
    <span class="chip" style={{ background: bg, color: textOn(bg) }}>
      {tag.title}
      {onRemove && (
        <button
          type="button"
          class="chip-x"
          disabled={busy}
          onClick={onRemove}
          aria-label={t('tag.removeFrom', { tag: tag.title })}
          style={{ color: textOn(bg) }}
        >
          ×
        </button>
      )}
    </span>
  );
}

export function Tags({ tags }: { tags: Tag[] | null }) {
  if (!tags || tags.length === 0) return null;
  return (
    <span class="chips">
      {tags.map((tg) => (
        <TagChip key={tg.id} tag={tg} />
      ))}
    </span>
  );
}

export function Breadcrumbs({ path, current }: { path: Place[]; current?: string }) {
  return (
    <nav aria-label={t('nav.breadcrumbs')} class="crumbs">
      <ol>
        <li>
          <a href={href({ name: 'home' })}>{t('nav.places')}</a>
        </li>
        {path.map((p, i) => (
          <li key={p.id}>
            {i === path.length - 1 && current === undefined ? (
              <span aria-current="page">{p.title}</span>
            ) : (
              <a href={href({ name: 'place', id: p.id })}>{p.title}</a>
            )}
          </li>
        ))}
        {current !== undefined && (
          <li>
            <span aria-current="page">{current}</span>
          </li>
        )}
      </ol>
    </nav>
  );
}

/** A native select listing the tree with indentation; phones show their own picker. */
export function PlaceSelect(props: {
  id: string;
  choices: { place: Place; depth: number }[];
  value: number | null;
  onChange: (v: number | null) => void;
  topLevel?: boolean;
  required?: boolean;
}) {
  return (
    <select
      id={props.id}
      value={props.value === null ? '' : String(props.value)}
      required={props.required}
      onChange={(e) => {
        const v = (e.currentTarget as HTMLSelectElement).value;
        props.onChange(v === '' ? null : Number(v));
      }}
    >
      {props.topLevel ? <option value="">{t('place.topLevel')}</option> : <option value="">{t('common.choose')}</option>}
      {props.choices.map(({ place, depth }) => (
        <option key={place.id} value={String(place.id)}>
          {'\u00a0\u00a0'.repeat(depth) + (depth > 0 ? '└ ' : '') + place.title}
        </option>
      ))}
    </select>
  );
}

/** An in-page confirmation that takes focus, so it works with keyboard and screen readers. */
export function Confirm(props: {
  text: string;
  confirmLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
  busy?: boolean;
  children?: ComponentChildren;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => ref.current?.focus(), []);
  return (
    <div
      class="confirm"
      role="alertdialog"
      aria-modal="false"
      aria-labelledby="confirm-text"
      tabIndex={-1}
      ref={ref}
      onKeyDown={(e) => e.key === 'Escape' && props.onCancel()}
    >
      <p id="confirm-text">{props.text}</p>
      {props.children}
      <div class="row">
        <button type="button" class="danger" disabled={props.busy} onClick={props.onConfirm}>
          {props.confirmLabel}
        </button>
        <button type="button" disabled={props.busy} onClick={props.onCancel}>
          {t('common.cancel')}
        </button>
      </div>
    </div>
  );
}
