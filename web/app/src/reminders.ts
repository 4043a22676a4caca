// Repeating reminders, done and snooze, the list of what is coming, and how an account is told
// of reminders (/api/v1/reminders). Times come as "YYYY-MM-DD HH:MM:SS" in the browser's zone,
// which the client names in every request.
import { ApiError, type Api } from './api';
import { displayToDate } from './time';

export type RepeatUnit = 'day' | 'week' | 'month' | 'year';

export interface Repeat {
  every: number;
  unit: RepeatUnit;
  from: 'date' | 'done';
}

export interface ReminderDetail {
  thing_id: number;
  notification_date: string;
  repeat: Repeat | null;
  done: { done_at: string; due_at: string }[];
}

export interface ComingReminder {
  thing_id: number;
  thing_title: string;
  place_id: number;
  place_path: { id: number; title: string }[];
  notification_date: string;
  overdue: boolean;
  repeat: Repeat | null;
}

export interface Delivery {
  mail_available: boolean;
  email: string | null;
  time: string | null;
  zone: string | null;
  calendar_since: string | null;
}

export async function coming(api: Api): Promise<ComingReminder[]> {
  return (await api.request<{ reminders: ComingReminder[] }>('GET', 'reminders/coming')).reminders ?? [];
}

/** Null when the thing has no reminder. */
export async function reminderDetail(api: Api, thingId: number): Promise<ReminderDetail | null> {
  try {
    return await api.request<ReminderDetail>('GET', `reminders/${thingId}`);
  } catch (e) {
    if (e instanceof ApiError && e.status === 404) return null;
    throw e;
  }
}

export function setRepeat(api: Api, thingId: number, repeat: Repeat) {
  return api.request<ReminderDetail>('PUT', `reminders/${thingId}/repeat`, repeat);
}

export function clearRepeat(api: Api, thingId: number) {
  return api.request<ReminderDetail>('DELETE', `reminders/${thingId}/repeat`);
}

/** keepalive: sent as the page goes (a done waiting for its undo). */
export function done(api: Api, thingId: number, keepalive = false) {
  return api.request<{ done_at: string; reminder: ReminderDetail | null }>(
    'POST',
    `reminders/${thingId}/done`,
    undefined,
    true,
    keepalive,
  );
}

export function snooze(api: Api, thingId: number, days: number) {
  return api.request<ReminderDetail>('POST', `reminders/${thingId}/snooze`, { days });
}

export function delivery(api: Api) {
  return api.request<Delivery>('GET', 'reminders/delivery');
}

export function setMail(api: Api, email: string, time: string) {
  return api.request<Delivery>('PUT', 'reminders/delivery/mail', { email, time });
}

export function stopMail(api: Api) {
  return api.request<Delivery>('DELETE', 'reminders/delivery/mail');
}

export function newCalendar(api: Api) {
  return api.request<{ url: string }>('POST', 'reminders/delivery/calendar');
}

export function stopCalendar(api: Api) {
  return api.request<Delivery>('DELETE', 'reminders/delivery/calendar');
}

export type DueGroup = 'overdue' | 'today' | 'week' | 'later';
export const DUE_GROUPS: readonly DueGroup[] = ['overdue', 'today', 'week', 'later'];

/**
 * Which part of the Due page a reminder goes in: overdue (its date has passed), today, the
 * next seven days, or later; in the order given (the service's, by date).
 */
export function groupComing(list: readonly ComingReminder[], now: Date): Record<DueGroup, ComingReminder[]> {
  const out: Record<DueGroup, ComingReminder[]> = { overdue: [], today: [], week: [], later: [] };
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  const weekEnd = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 7);
  for (const r of list) {
    const when = displayToDate(r.notification_date);
    if (r.overdue || (when !== null && when < now)) out.overdue.push(r);
    else if (when !== null && when < tomorrow) out.today.push(r);
    else if (when !== null && when < weekEnd) out.week.push(r);
    else out.later.push(r);
  }
  return out;
}
