import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { rowOffsets, visibleRange } from '../windowing';

/** Lists up to this many rows whole; longer ones only around the view. */
export const WINDOW_FROM = 120;
const ESTIMATE = 72;
const MARGIN = 800;

/**
 * A list of the page's rows that puts only the rows near the view into the document once it is
 * long: a place with 1,000 things then costs a screenful of elements, not 1,000 rows. The rows
 * left out are room (padding) of their measured or estimated height, so the scroll bar and
 * the page's length stay true, and each row tells its position out of the whole.
 */
export function WindowedList<T>(props: {
  items: readonly T[];
  keyOf: (item: T) => number;
  row: (item: T) => ComponentChildren;
  class?: string;
  label?: string;
}) {
  const list = useRef<HTMLUListElement>(null);
  const heights = useRef(new Map<number, number>());
  // Sum of the measured heights: rows not drawn yet count as the mean of those drawn, so the
  // list's length is near the truth after the first screen and does not jump at the end.
  const measured = useRef(0);
  const [view, setView] = useState({ top: 0, bottom: typeof innerHeight === 'number' ? innerHeight : 800 });
  const [, remeasured] = useState(0);
  const windowed = props.items.length > WINDOW_FROM;

  useLayoutEffect(() => {
    if (!windowed) return;
    let frame = 0;
    const update = () => {
      frame = 0;
      const top = list.current ? -list.current.getBoundingClientRect().top : 0;
      setView((v) => (v.top === top && v.bottom === top + innerHeight ? v : { top, bottom: top + innerHeight }));
    };
    const later = () => {
      if (!frame) frame = requestAnimationFrame(update);
    };
    update();
    addEventListener('scroll', later, { passive: true });
    addEventListener('resize', later);
    return () => {
      removeEventListener('scroll', later);
      removeEventListener('resize', later);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [windowed]);

  // Rows as drawn replace the estimate; a change moves the rows below, so draw again once.
  useLayoutEffect(() => {
    if (!windowed || !list.current) return;
    let changed = false;
    for (const li of Array.from(list.current.children) as HTMLElement[]) {
      const key = Number(li.dataset.key);
      const h = li.offsetHeight;
      const old = heights.current.get(key);
      if (Math.abs((old ?? -1) - h) > 0.5) {
        measured.current += h - (old ?? 0);
        heights.current.set(key, h);
        changed = true;
      }
    }
    if (changed) remeasured((n) => n + 1);
  });

  if (!windowed) {
    return (
      <ul class={props.class} aria-label={props.label}>
        {props.items.map((it) => (
          <li key={props.keyOf(it)}>{props.row(it)}</li>
        ))}
      </ul>
    );
  }
  const estimate = heights.current.size > 0 ? measured.current / heights.current.size : ESTIMATE;
  const offsets = rowOffsets(props.items.length, (i) => heights.current.get(props.keyOf(props.items[i])), estimate);
  const { start, end } = visibleRange(offsets, view.top, view.bottom, MARGIN, 10);
  const total = offsets[offsets.length - 1];
  return (
    <ul
      ref={list}
      class={props.class}
      aria-label={props.label}
      style={{ paddingTop: `${offsets[start]}px`, paddingBottom: `${total - offsets[end]}px` }}
    >
      {props.items.slice(start, end).map((it, i) => (
        <li key={props.keyOf(it)} data-key={props.keyOf(it)} aria-setsize={props.items.length} aria-posinset={start + i + 1}>
          {props.row(it)}
        </li>
      ))}
    </ul>
  );
}
