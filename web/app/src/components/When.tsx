import { t, type MessageKey } from '../i18n';
import { displayToDate, relativeTo, shortTime } from '../time';

const KEYS: Record<'minute' | 'hour' | 'day', [MessageKey, MessageKey]> = {
  minute: ['time.inMinute', 'time.overdueMinute'],
  hour: ['time.inHour', 'time.overdueHour'],
  day: ['time.inDay', 'time.overdueDay'],
};

/** "in 2 days", "overdue by 3 days": a reminder's date as it stands from now. */
export function relativeText(display: string, now = new Date()): string {
  const when = displayToDate(display);
  if (!when) return '';
  const r = relativeTo(when, now);
  if (r.unit === 'now') return t('time.now');
  return t(KEYS[r.unit][r.past ? 1 : 0], { n: r.n });
}

/** A reminder's date to the minute, and how far it is from now. */
export function When({ display }: { display: string }) {
  const rel = relativeText(display);
  const overdue = (displayToDate(display)?.getTime() ?? Infinity) <= Date.now();
  return (
    <span class="when">
      <time dateTime={display.replace(' ', 'T')}>{shortTime(display)}</time>
      {rel && <span class={overdue ? 'badge-soft overdue' : 'badge-soft'}>{rel}</span>}
    </span>
  );
}
