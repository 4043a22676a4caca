import { ApiError, NetworkError, TOKEN_REVOKED } from './api';
import { t, type MessageKey } from './i18n';
import { PhotoError } from './photos';

const FIELD_KEYS: Record<string, MessageKey> = {
  Title: 'field.title',
  Style: 'field.colour',
  PlaceID: 'field.place',
  ThingID: 'field.thing',
  Username: 'field.username',
  Password: 'field.password',
  NotificationDate: 'field.date',
};

/** "AddThingRequest.PlaceID" → the field's name in the interface language. */
export function fieldLabel(reported: string): string {
  const name = reported.split('.').pop() ?? reported;
  const key = FIELD_KEYS[name];
  return key ? t(key) : name;
}

/** What to tell the user about a failed call, in their language. */
export function errorText(e: unknown): string {
  if (e instanceof NetworkError) return t('error.network');
  if (e instanceof PhotoError) return t(e.kind === 'decode' ? 'photo.notPicture' : 'photo.tooLarge', { name: e.fileName });
  if (e instanceof ApiError) {
    if (e.report && e.report.length > 0) {
      return e.report.map((i) => t('error.required', { field: fieldLabel(i.field) })).join(' ');
    }
    if (e.status === 403) return t(e.serverMessage === TOKEN_REVOKED ? 'login.revoked' : 'error.signedOut');
    if (e.status === 429) return t('error.tooMany', { seconds: e.retryAfter ?? 60 });
    if (e.status === 413) return t('error.tooLarge');
    if (e.serverMessage) return t('error.server', { message: e.serverMessage });
    if (e.status === 404) return t('error.notFound');
    if (e.status === 400) return t('error.refused');
    return t('error.status', { status: e.status });
  }
  return e instanceof Error ? e.message : String(e);
}
