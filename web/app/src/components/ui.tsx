import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { errorText } from '../errors';
import { t } from '../i18n';
import { href } from '../router';
import { choiceLabel, type FlatPlace, type ShortPath } from '../places';
import { tagColor, textOn } from '../tagColor';
import type { Tag } from '../types';

export function ErrorMessage({ error }: { error: unknown }) {
  if (!error) return null;
  return (
    <p class="error" role="alert">
      {errorText(error)}
    </p>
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

/** The trail down to a place; a deep one shows its first and last places around "…". */
export function Breadcrumbs({ path, current }: { path: ShortPath; current?: string }) {
  const last = path.tail.length - 1;
  const link = (p: { id: number; title: string }) => (
    <li key={p.id}>
      <a href={href({ name: 'place', id: p.id })}>{p.title}</a>
    </li>
  );
  return (
    <nav aria-label={t('nav.breadcrumbs')} class="crumbs">
      <ol>
        <li>
          <a href={href({ name: 'home' })}>{t('nav.places')}</a>
        </li>
        {path.head.map(link)}
        {path.skipped > 0 && (
          <li key="between">
            <span aria-hidden="true">…</span>
            <span class="visually-hidden">{t('nav.between', { n: path.skipped })}</span>
          </li>
        )}
        {path.tail.map((p, i) =>
          i === last && current === undefined ? (
            <li key={p.id}>
              <span aria-current="page">{p.title}</span>
            </li>
          ) : (
            link(p)
          ),
        )}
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
  choices: FlatPlace[];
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
      {props.choices.map((c) => (
        <option key={c.place.id} value={String(c.place.id)}>
          {choiceLabel(c)}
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
