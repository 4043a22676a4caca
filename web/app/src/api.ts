import { COPIED_AT } from './offline/policy';
import type {
  DueReminder,
  FindAnswer,
  Image,
  Place,
  PlaceTree,
  Reminder,
  Tag,
  Thing,
  ThingExt,
  ValidationItem,
} from './types';

/** A change was not sent: there is no network, and the page shows an offline copy. */
export class OfflineError extends Error {
  constructor() {
    super('offline');
    this.name = 'OfflineError';
  }
}

/** The service answered with a failure status. */
export class ApiError extends Error {
  constructor(
    readonly status: number,
    /** The service's own text ("error" of the body), empty when it sent `{}`. */
    readonly serverMessage: string,
    /** Field failures when the body was a validation report. */
    readonly report: ValidationItem[] | null,
    /** Seconds to wait before trying again (Retry-After of a 429), when the service said. */
    readonly retryAfter: number | null = null,
  ) {
    super(serverMessage || `HTTP ${status}`);
    this.name = 'ApiError';
  }
}

/** The request never got an answer (service down, connection refused). */
export class NetworkError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'NetworkError';
  }
}

function isReport(v: unknown): v is ValidationItem[] {
  return Array.isArray(v) && v.every((i) => i !== null && typeof i === 'object' && typeof (i as ValidationItem).field === 'string');
}

/**
 * Turns a failed response body into an ApiError; bodies may be JSON, `{}` or a report. Anything
 * else (a proxy's HTML error page, plain text) is not the service's own word and is dropped.
 */
export function errorFromBody(status: number, text: string, retryAfter: number | null = null): ApiError {
  let parsed: unknown;
  try {
    parsed = text === '' ? {} : JSON.parse(text);
  } catch {
    return new ApiError(status, '', null, retryAfter);
  }
  if (isReport(parsed)) return new ApiError(status, '', parsed, retryAfter);
  if (parsed !== null && typeof parsed === 'object' && typeof (parsed as { error?: unknown }).error === 'string') {
    return new ApiError(status, (parsed as { error: string }).error, null, retryAfter);
  }
  return new ApiError(status, '', null, retryAfter);
}

/** Retry-After in whole seconds; the date form and anything else read as unknown. */
export function parseRetryAfter(value: string | null): number | null {
  if (value === null || !/^\s*\d{1,9}\s*$/.test(value)) return null;
  return Number(value.trim());
}

/** The service's text for a token that outlived its account's name or sign-in. */
export const TOKEN_REVOKED = 'Token is revoked';

export function browserTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

export interface ApiOptions {
  /** Absolute URL ending in "/api/v1/". */
  baseUrl: string;
  getToken(): string | null;
  /**
   * Called when a guarded request is refused with 403: the token it was sent with (null for
   * none) is no longer good. An answer to a request sent with an earlier token ends nothing.
   */
  onSignedOut(error: ApiError, sentWith: string | null): void;
  timeZone?: () => string;
  fetchFn?: typeof fetch;
  /** Told of every answer: its offline copy stamp, or null when it came from the network. */
  onAnswer?(copiedAt: string | null): void;
  /** Whether the page works from an offline copy now. */
  offline?(): boolean;
}

type Method = 'GET' | 'POST' | 'PUT' | 'DELETE';

export class Api {
  private readsAfter: Promise<unknown> = Promise.resolve();

  constructor(private readonly opts: ApiOptions) {}

  /** Reads sent from now on wait for this write, so that the page opened next shows what it did. */
  holdReads(write: Promise<unknown>): void {
    this.readsAfter = Promise.allSettled([this.readsAfter, write]);
  }

  /** Headers every guarded call carries; the uploader reuses them. */
  headers(): Record<string, string> {
    const h: Record<string, string> = { Timezone: (this.opts.timeZone ?? browserTimeZone)() };
    const token = this.opts.getToken();
    if (token) h.Authorization = `Bearer ${token}`;
    return h;
  }

  url(path: string): string {
    return new URL(path.replace(/^\//, ''), this.opts.baseUrl).toString();
  }

  /** The same client with its calls carrying the given token whatever the sign-in is by then. */
  as(token: string | null): Api {
    return new Api({ ...this.opts, getToken: () => token });
  }

  /** The token guarded calls carry now. */
  token(): string | null {
    return this.opts.getToken();
  }

  /** Whether the page works from an offline copy now; the uploader asks it too. */
  offline(): boolean {
    return this.opts.offline?.() ?? false;
  }

  /** Reports a 403 from a guarded call sent with that token; the uploader calls it too. */
  signedOut(error: ApiError, sentWith: string | null): void {
    this.opts.onSignedOut(error, sentWith);
  }

  /** `keepalive` lets the request outlive the page (a deletion sent as the tab closes). */
  async request<T>(
    method: Method,
    path: string,
    body?: unknown,
    guarded = true,
    keepalive = false,
    signal?: AbortSignal,
  ): Promise<T> {
    const sentWith = guarded ? this.opts.getToken() : null;
    const headers = guarded ? this.headers() : { Timezone: (this.opts.timeZone ?? browserTimeZone)() };
    const init: RequestInit = { method, headers };
    if (keepalive) init.keepalive = true;
    if (signal) init.signal = signal;
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    if (method === 'GET') await this.readsAfter;
    let res: Response;
    try {
      res = await (this.opts.fetchFn ?? fetch)(this.url(path), init);
    } catch (e) {
      // A change that meets no network is refused in so many words; it is never queued.
      if (method !== 'GET' && this.offline()) throw new OfflineError();
      throw new NetworkError(e instanceof Error ? e.message : String(e));
    }
    this.opts.onAnswer?.(res.headers.get(COPIED_AT));
    const text = await res.text();
    if (!res.ok) {
      const retryAfter = res.status === 429 ? parseRetryAfter(res.headers.get('Retry-After')) : null;
      const err = errorFromBody(res.status, text, retryAfter);
      if (res.status === 403 && guarded) this.opts.onSignedOut(err, sentWith);
      throw err;
    }
    try {
      return JSON.parse(text) as T;
    } catch {
      throw new ApiError(res.status, 'unreadable answer', null);
    }
  }

  // Accounts
  async login(username: string, password: string): Promise<string> {
    const r = await this.request<{ token: string }>('POST', 'auth/login', { username, password }, false);
    return r.token;
  }
  async check(): Promise<string> {
    return (await this.request<{ username: string }>('GET', 'auth/check')).username;
  }
  addUser(username: string, password: string) {
    return this.request<object>('POST', 'users', { username, password });
  }
  updateUser(change: { username?: string; password?: string }) {
    return this.request<object>('PUT', 'users', change);
  }

  // Places
  async placeTree(): Promise<PlaceTree[]> {
    return (await this.request<{ places: PlaceTree[] | null }>('GET', 'places/tree')).places ?? [];
  }
  async places(): Promise<Place[]> {
    return (await this.request<{ places: Place[] }>('GET', 'places')).places ?? [];
  }
  place(id: number) {
    return this.request<Place>('GET', `places/${id}`);
  }
  addPlace(title: string, parentId: number | null) {
    return this.request<Place>('POST', 'places', { title, parent_id: parentId });
  }
  updatePlace(id: number, title: string, parentId: number | null) {
    return this.request<Place>('PUT', `places/${id}`, { title, parent_id: parentId });
  }
  deletePlace(id: number, keepalive = false) {
    return this.request<object>('DELETE', `places/${id}`, undefined, true, keepalive);
  }

  // Things
  thing(id: number) {
    return this.request<Thing>('GET', `things/${id}`);
  }
  /** One page of the search made for people; a later search aborts this one through signal. */
  find(q: string, offset: number, limit: number, signal?: AbortSignal): Promise<FindAnswer> {
    const query = new URLSearchParams({ q, limit: String(limit), offset: String(offset) });
    return this.request<FindAnswer>('GET', `find?${query}`, undefined, true, false, signal);
  }
  async placeThings(placeId: number): Promise<ThingExt[]> {
    return (await this.request<{ things: ThingExt[] }>('GET', `things/place/${placeId}`)).things ?? [];
  }
  addThing(placeId: number, title: string, description: string) {
    return this.request<Thing>('POST', 'things', { place_id: placeId, title, description });
  }
  updateThing(id: number, placeId: number, title: string, description: string) {
    return this.request<Thing>('PUT', `things/${id}`, { place_id: placeId, title, description });
  }
  deleteThing(id: number, keepalive = false) {
    return this.request<object>('DELETE', `things/${id}`, undefined, true, keepalive);
  }

  // Tags
  async tags(): Promise<Tag[]> {
    return (await this.request<{ tags: Tag[] }>('GET', 'tags')).tags ?? [];
  }
  async thingTags(thingId: number): Promise<Tag[]> {
    return (await this.request<{ tags: Tag[] }>('GET', `tags/thing/${thingId}`)).tags ?? [];
  }
  addTag(title: string, style: string) {
    return this.request<Tag>('POST', 'tags', { title, style });
  }
  updateTag(id: number, title: string, style: string) {
    return this.request<Tag>('PUT', `tags/${id}`, { title, style });
  }
  deleteTag(id: number) {
    return this.request<object>('DELETE', `tags/${id}`);
  }
  attachTag(tagId: number, thingId: number) {
    return this.request<Tag>('POST', `tags/${tagId}/thing/${thingId}`);
  }
  detachTag(tagId: number, thingId: number) {
    return this.request<object>('DELETE', `tags/${tagId}/thing/${thingId}`);
  }

  // Photographs
  async placeImages(placeId: number): Promise<Image[]> {
    return (await this.request<{ images: Image[] }>('GET', `images/place/${placeId}`)).images ?? [];
  }
  async thingImages(thingId: number): Promise<Image[]> {
    return (await this.request<{ images: Image[] }>('GET', `images/thing/${thingId}`)).images ?? [];
  }
  deleteImage(img: Image) {
    const kind = img.thing_id !== null ? 'thing' : 'place';
    return this.request<object>('DELETE', `images/${kind}/${img.id}`);
  }

  // Reminders
  /** The thing's reminder, or null when it has none (the service answers 404). */
  async reminder(thingId: number): Promise<Reminder | null> {
    try {
      return await this.request<Reminder>('GET', `things/notifications/${thingId}`);
    } catch (e) {
      if (e instanceof ApiError && e.status === 404) return null;
      throw e;
    }
  }
  async due(): Promise<DueReminder[]> {
    return (await this.request<{ notifications: DueReminder[] }>('GET', 'things/notifications/expired')).notifications ?? [];
  }
  addReminder(thingId: number, rfc3339: string) {
    return this.request<Reminder>('POST', 'things/notifications', { thing_id: thingId, notification_date: rfc3339 });
  }
  updateReminder(thingId: number, rfc3339: string) {
    return this.request<Reminder>('PUT', `things/notifications/${thingId}`, { notification_date: rfc3339 });
  }
  deleteReminder(thingId: number) {
    return this.request<object>('DELETE', `things/notifications/${thingId}`);
  }

  // Settings
  /** The service's public address for QR labels; '' when the operator set none. */
  async publicUrl(): Promise<string> {
    return (await this.request<{ public_url?: string }>('GET', 'settings')).public_url ?? '';
  }
}

/** Where the API lives relative to the page, so the client also works under a path prefix. */
export function apiBaseFor(pageUrl: string): string {
  const u = new URL(pageUrl);
  u.hash = '';
  u.search = '';
  return new URL('api/v1/', u).toString();
}

/** A stored photograph path ("/files/x.jpg") as a URL next to the page. */
export function fileUrlFor(pageUrl: string, storedPath: string): string {
  const u = new URL(pageUrl);
  u.hash = '';
  u.search = '';
  return new URL(storedPath.replace(/^\/+/, ''), u).toString();
}
