// The service writes times as "YYYY-MM-DD HH:MM:SS" in the zone the request named, and
// takes reminder dates as RFC 3339 with an offset. The browser's date-time input speaks
// "YYYY-MM-DDTHH:MM" in the browser's own zone, which is the zone we name.

const DISPLAY = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/;
const INPUT = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?$/;

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

/** A service time as a value for <input type="datetime-local">, or '' when unreadable. */
export function displayToInput(display: string): string {
  const m = DISPLAY.exec(display);
  return m ? `${m[1]}-${m[2]}-${m[3]}T${m[4]}:${m[5]}` : '';
}

/** Offset in minutes east of UTC as "+HH:MM" / "-HH:MM". */
export function formatOffset(minutes: number): string {
  const sign = minutes < 0 ? '-' : '+';
  const a = Math.abs(minutes);
  return `${sign}${pad(Math.floor(a / 60))}:${pad(a % 60)}`;
}

function daysIn(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

/**
 * A date-time input value read in the browser's zone, as RFC 3339 with that zone's
 * offset at that moment. A wall time skipped by a clock change moves forward, as the
 * browser's Date does. Null for malformed or impossible dates (2024-02-30).
 */
export function inputToRfc3339(value: string): string | null {
  const m = INPUT.exec(value.trim());
  if (!m) return null;
  const [y, mo, d, h, mi] = [1, 2, 3, 4, 5].map((i) => Number(m[i]));
  const s = m[6] ? Number(m[6]) : 0;
  if (mo < 1 || mo > 12 || d < 1 || d > daysIn(y, mo) || h > 23 || mi > 59 || s > 59) return null;
  const date = new Date(y, mo - 1, d, h, mi, s);
  date.setFullYear(y); // years below 100 would otherwise count from 1900
  return (
    `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}` +
    `T${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}` +
    formatOffset(-date.getTimezoneOffset())
  );
}

/** Default for a new reminder: tomorrow at 09:00 in the browser's zone. */
export function tomorrowMorningInput(now: Date = new Date()): string {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 9, 0, 0);
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T09:00`;
}

/** Service times sort as text; this compares two of them ('' first). */
export function compareDisplay(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** A service time without its seconds, as people read a clock: "2024-05-01 09:30". */
export function shortTime(display: string): string {
  const m = DISPLAY.exec(display);
  return m ? `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}` : display;
}

/** A service time (in the browser's zone, which we name) as a Date; null when unreadable. */
export function displayToDate(display: string): Date | null {
  const m = DISPLAY.exec(display);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = [1, 2, 3, 4, 5, 6].map((i) => Number(m[i]));
  const date = new Date(y, mo - 1, d, h, mi, s);
  date.setFullYear(y);
  return date;
}

export type Relative = { unit: 'now' } | { unit: 'minute' | 'hour' | 'day'; n: number; past: boolean };

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/**
 * How far a moment lies from now, in the largest unit that keeps the number readable:
 * minutes below an hour, hours below two days, days beyond. Within a minute it is "now".
 */
export function relativeTo(when: Date, now: Date): Relative {
  const diff = when.getTime() - now.getTime();
  const a = Math.abs(diff);
  const past = diff < 0;
  if (a < MINUTE) return { unit: 'now' };
  if (a < HOUR) return { unit: 'minute', n: Math.floor(a / MINUTE), past };
  if (a < 2 * DAY) return { unit: 'hour', n: Math.floor(a / HOUR), past };
  return { unit: 'day', n: Math.floor(a / DAY), past };
}

/** The moment `days` days after `now`, to the minute, as RFC 3339 in the browser's zone. */
export function laterRfc3339(now: Date, days: number): string {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, now.getHours(), now.getMinutes());
  const value = `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
  return inputToRfc3339(value)!;
}
