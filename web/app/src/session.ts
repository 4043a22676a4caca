// Where the sign-in is kept. "Remember me" keeps it in localStorage, which every tab of the
// site shares and which outlives the browser, so a scanned label opening a new tab is signed in;
// without it the sign-in stays with the tab (sessionStorage). Either way it is kept only until
// the token's own expiry.

export const TOKEN_KEY = 'nookery.token';
export const NAME_KEY = 'nookery.user';

export interface Session {
  token: string;
  /** Seconds since the epoch from the token's "exp" claim; null when it names none. */
  expires: number | null;
  username: string;
  /** Kept across tabs and visits (localStorage) rather than for this tab alone. */
  remember: boolean;
}

/** The "exp" claim of a JWT, read without checking the signature (the service checks that). */
export function tokenExpiry(token: string): number | null {
  const part = token.split('.')[1];
  if (!part) return null;
  try {
    const b64 = part.replace(/-/g, '+').replace(/_/g, '/');
    const json = atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4));
    const exp = (JSON.parse(json) as { exp?: unknown }).exp;
    return typeof exp === 'number' && Number.isFinite(exp) ? exp : null;
  } catch {
    return null;
  }
}

export function expired(s: Pick<Session, 'expires'>, nowMs: number): boolean {
  return s.expires !== null && s.expires * 1000 <= nowMs;
}

/** The stored entry, or null when it is absent, unreadable or expired. */
export function parseStored(raw: string | null, username: string | null, remember: boolean, nowMs: number): Session | null {
  if (!raw) return null;
  let entry: { token?: unknown; expires?: unknown };
  try {
    entry = JSON.parse(raw) as typeof entry;
  } catch {
    return null;
  }
  if (typeof entry?.token !== 'string' || entry.token === '') return null;
  const s: Session = {
    token: entry.token,
    expires: typeof entry.expires === 'number' ? entry.expires : tokenExpiry(entry.token),
    username: username ?? '',
    remember,
  };
  return expired(s, nowMs) ? null : s;
}

// Private modes may refuse storage: then the sign-in lasts as long as the page.
function store(kind: 'local' | 'session'): Storage | null {
  try {
    return kind === 'local' ? localStorage : sessionStorage;
  } catch {
    return null;
  }
}

/** The sign-in of this tab, else the one shared by every tab; expired ones are dropped. */
export function loadSession(nowMs = Date.now()): Session | null {
  for (const kind of ['session', 'local'] as const) {
    const st = store(kind);
    const raw = st?.getItem(TOKEN_KEY) ?? null;
    const s = parseStored(raw, st?.getItem(NAME_KEY) ?? null, kind === 'local', nowMs);
    if (s) return s;
    if (raw) {
      st?.removeItem(TOKEN_KEY);
      st?.removeItem(NAME_KEY);
    }
  }
  return null;
}

/** Keeps a new sign-in; one for this tab alone leaves the one the other tabs share alone. */
export function saveSession(s: Session): void {
  const tab = store('session');
  tab?.removeItem(TOKEN_KEY);
  tab?.removeItem(NAME_KEY);
  const st = store(s.remember ? 'local' : 'session');
  try {
    st?.setItem(TOKEN_KEY, JSON.stringify({ token: s.token, expires: s.expires }));
    st?.setItem(NAME_KEY, s.username);
  } catch {
    // A full or refused storage: the sign-in lasts as long as the page.
  }
}

export function saveUsername(s: Session, username: string): void {
  try {
    store(s.remember ? 'local' : 'session')?.setItem(NAME_KEY, username);
  } catch {
    // as above
  }
}

/** Forgets a sign-in the service refused, where it was kept. */
export function dropSession(s: Pick<Session, 'remember'>): void {
  const st = store(s.remember ? 'local' : 'session');
  st?.removeItem(TOKEN_KEY);
  st?.removeItem(NAME_KEY);
}

/** Signing out: this tab and every other one on this device. */
export function clearSession(): void {
  for (const kind of ['session', 'local'] as const) {
    const st = store(kind);
    st?.removeItem(TOKEN_KEY);
    st?.removeItem(NAME_KEY);
  }
}
