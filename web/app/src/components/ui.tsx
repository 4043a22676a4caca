import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, worthRetrying } from '../errors';
import { t } from '../i18n';
import { useApp } from '../context';
import { pathText, type ShortPath } from '../places';
import { href } from '../router';
import { PICKER_LIMIT, pickChoices } from '../search';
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

/** A form's own refusal of what was typed, before anything is sent. */
export function Refusal({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p class="error" role="alert">
      {text}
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

/**
 * Picks a place: a box to type into filters the list, and each place shows its path, so two
 * boxes of the same name stay apart. Radio buttons, so keyboards and screen readers know it.
 */
export function PlacePicker(props: {
  id: string;
  label: string;
  choices: readonly Place[];
  value: number | null;
  onChange: (v: number | null) => void;
  /** The choice "top level" (no parent) comes first. */
  topLevel?: boolean;
}) {
  const { index } = useApp();
  const [filter, setFilter] = useState('');
  const shown = pickChoices(index, props.choices, filter, props.value, PICKER_LIMIT);
  const name = `${props.id}-choice`;
  return (
    <fieldset class="picker">
      <legend>{props.label}</legend>
      <label for={props.id} class="visually-hidden">
        {t('picker.filter')}
      </label>
      <input
        id={props.id}
        type="search"
        value={filter}
        placeholder={t('picker.filter')}
        autocomplete="off"
        onInput={(e) => setFilter((e.currentTarget as HTMLInputElement).value)}
      />
      <div class="picker-list">
        {props.topLevel && filter.trim() === '' && (
          <label class="pick">
            <input type="radio" name={name} checked={props.value === null} onChange={() => props.onChange(null)} />
            <span class="pick-title">{t('place.topLevel')}</span>
          </label>
        )}
        {shown.items.map((p) => (
          <label class="pick" key={p.id}>
            <input type="radio" name={name} checked={props.value === p.id} onChange={() => props.onChange(p.id)} />
            <span class="pick-text">
              <span class="pick-title">{p.title}</span>
              {p.parent_id !== null && <span class="pick-path">{pathText(index, p.parent_id)}</span>}
            </span>
          </label>
        ))}
      </div>
      <p class="muted small" aria-live="polite">
        {shown.items.length === 0 ? t('picker.none') : shown.more > 0 ? t('picker.more', { n: shown.more }) : ''}
      </p>
    </fieldset>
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
