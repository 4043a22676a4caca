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
