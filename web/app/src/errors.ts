import { ApiError, NetworkError, OfflineError, TOKEN_REVOKED } from './api';
import { t, type MessageKey } from './i18n';
import { PhotoError } from './photos';

const FIELD_KEYS: Record<string, MessageKey> = {
  Title: 'field.title',
  Style: 'field.colour',
  PlaceID: 'field.place',
  ThingID: 'field.thing',
  Username: 'field.username',
  Password: 'field.password',
  CurrentPassword: 'account.currentPassword',
  NotificationDate: 'field.date',
};

// The few texts of the service that mean something to a person; every other text names its
// internals (database drivers, parsers) and is never shown.
const KNOWN_MESSAGES: Record<string, MessageKey> = {
  'a place cannot be moved inside itself': 'place.cannotMoveInside',
  'image: unknown format': 'error.notPicture',
  'a password may be at most 72 bytes long': 'account.passwordTooLong',
};

/** "AddThingRequest.PlaceID" → the field's name in the interface language. */
export function fieldLabel(reported: string): string {
  const name = reported.split('.').pop() ?? reported;
  const key = FIELD_KEYS[name];
  return key ? t(key) : name;
}

function statusKey(status: number): MessageKey {
  if (status === 403) return 'error.signedOut';
  if (status === 404) return 'error.notFound';
  if (status === 408 || status === 504) return 'error.timeout';
  if (status === 413) return 'error.tooLarge';
  if (status === 503) return 'error.busy';
  if (status === 502) return 'error.unavailable';
  if (status >= 500) return 'error.server';
  return 'error.refused';
}

/** What to tell the user about a failed call: a plain sentence in their language. */
export function errorText(e: unknown): string {
  if (e instanceof OfflineError) return t('offline.refused');
  if (e instanceof NetworkError) return t('error.network');
  if (e instanceof PhotoError) return t(e.kind === 'decode' ? 'photo.notPicture' : 'photo.tooLarge', { name: e.fileName });
  if (e instanceof ApiError) {
    if (e.report && e.report.length > 0) {
      return e.report.map((i) => t('error.required', { field: fieldLabel(i.field) })).join(' ');
    }
    if (e.status === 403 && e.serverMessage === TOKEN_REVOKED) return t('login.revoked');
    if (e.status === 429) return t('error.tooMany', { seconds: e.retryAfter ?? 60 });
    const known = KNOWN_MESSAGES[e.serverMessage];
    if (known) return t(known);
    // A 200 whose body was not JSON: something between us and the service answered.
    if (e.status < 400) return t('error.unavailable');
    return t(statusKey(e.status));
  }
  return t('error.unexpected');
}

/** Whether trying the same again may help: not for refusals of what was sent. */
export function worthRetrying(e: unknown): boolean {
  if (e instanceof NetworkError || e instanceof OfflineError) return true;
  if (e instanceof ApiError) return e.status >= 500 || e.status === 408 || e.status === 429 || e.status < 400;
  return !(e instanceof PhotoError);
}

/** The service says the thing asked for is not there (as opposed to failing to look). */
export function isNotFound(e: unknown): boolean {
  return e instanceof ApiError && e.status === 404;
}
