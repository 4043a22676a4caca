import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Api, TOKEN_REVOKED, apiBaseFor } from './api';
import { Header } from './components/Header';
import { OfflineBar } from './components/OfflineBar';
import { SecureNotice } from './components/SecureNotice';
import { UndoBar } from './components/UndoBar';
import { AppContext, type AppState } from './context';
import { forgetSearches } from './find';
import { getLang, setLang as applyLang, t, type Lang } from './i18n';
import { AccountPage } from './pages/AccountPage';
import { DuePage } from './pages/DuePage';
import { Home } from './pages/Home';
import { LabelsPage } from './pages/LabelsPage';
import { Login } from './pages/Login';
import { PlacePage } from './pages/PlacePage';
import { SearchPage } from './pages/SearchPage';
import { TagsPage } from './pages/TagsPage';
import { ThingPage } from './pages/ThingPage';
import { clearOfflineCopy, forgetInCopy, noteAnswer, offlineNow, offlineSignIn, onFirstWorker } from './offline/client';
import { indexTree } from './places';
import { clearDrafts } from './sheet';
import { readsOfDeletedPlace, readsOfThings } from './stale';
import { href, parseHash, type Route } from './router';
import { TOKEN_KEY, clearSession, dropSession, loadSession, saveSession, saveUsername, tokenExpiry, type Session } from './session';
import type { DueReminder, PlaceTree } from './types';
import { Deletions, UNDO_MS, withoutPlaces } from './undo';

export const LANG_KEY = 'nookery.lang';
// Written when the user signs out, so that every other tab closes its pages too.
const SIGNED_OUT_KEY = 'nookery.signedOut';

function useRoute(): Route {
  const [route, setRoute] = useState(() => parseHash(location.hash));
  useEffect(() => {
    const on = () => setRoute(parseHash(location.hash));
    addEventListener('hashchange', on);
    return () => removeEventListener('hashchange', on);
  }, []);
  return route;
}

export function App() {
  const [session, setSession] = useState<Session | null>(() => loadSession());
  // Set when the service refused the token: a sign-in dialog then covers the page, which stays
  // as it was, with whatever the user had typed.
  const [ended, setEnded] = useState<string | null>(null);
  const [notice, setNotice] = useState('');
  const [lang, setLangState] = useState<Lang>(getLang());
  const [tree, setTree] = useState<PlaceTree[]>([]);
  const [treeLoaded, setTreeLoaded] = useState(false);
  const [treeError, setTreeError] = useState<unknown>(null);
  const fullIndex = useMemo(() => indexTree(tree), [tree]);
  const fullIndexRef = useRef(fullIndex);
  fullIndexRef.current = fullIndex;
  const [due, setDue] = useState<DueReminder[]>([]);
  const [dueError, setDueError] = useState<unknown>(null);
  const [publicUrl, setPublicUrl] = useState('');
  const [httpsPort, setHttpsPort] = useState(0);
  const takeSettings = (s: { publicUrl: string; httpsPort: number }) => {
    setPublicUrl(s.publicUrl);
    setHttpsPort(s.httpsPort);
  };
  const route = useRoute();
  const token = session?.token ?? null;
  const username = session?.username ?? '';
  const sessionRef = useRef(session);
  sessionRef.current = session;
  const tokenRef = useRef(token);
  tokenRef.current = token;

  const deletionsRef = useRef<Deletions | null>(null);

  const signOut = useCallback((message?: string) => {
    // Deletions still waiting for their undo go now, with the sign-in they were made in.
    deletionsRef.current?.flush(false);
    // Answers still on their way, to requests made with this token, end nothing more.
    tokenRef.current = null;
    sessionRef.current = null;
    clearSession();
    // The offline copy is this account's: nobody else picking up the phone sees it.
    clearOfflineCopy();
    // What this account searched for is its own too, and so is what it left typed in sheets.
    forgetSearches(localStorage);
    clearDrafts();
    try {
      localStorage.setItem(SIGNED_OUT_KEY, String(Date.now()));
    } catch {
      // other tabs then only learn it when the service refuses their token
    }
    setSession(null);
    setEnded(null);
    setTree([]);
    setTreeLoaded(false);
    setDue([]);
    setNotice(message ?? '');
  }, []);

  const sessionEnded = useCallback((message: string) => {
    const s = sessionRef.current;
    if (!s) return;
    dropSession(s);
    clearOfflineCopy();
    setEnded(message);
  }, []);

  const api = useMemo(
    () =>
      new Api({
        baseUrl: apiBaseFor(location.href),
        getToken: () => tokenRef.current,
        onSignedOut: (err, sentWith) => {
          // Refused with an earlier token: this sign-in (or the notice of a rename) stays.
          if (sentWith === null || sentWith !== tokenRef.current) return;
          sessionEnded(t(err.serverMessage === TOKEN_REVOKED ? 'login.revoked' : 'login.sessionEnded'));
        },
        onAnswer: noteAnswer,
        offline: offlineNow,
      }),
    [sessionEnded],
  );

  // The offline copy is this sign-in's, and without one there is none. Told while rendering, so
  // that every read of the pages (whose effects run before this one's) waits for it.
  const announced = useRef<string | null | undefined>(undefined);
  if (announced.current !== token) {
    announced.current = token;
    api.holdReads(offlineSignIn(token));
  }

  const signedIn = useCallback((tk: string, name: string, remember: boolean) => {
    const s: Session = { token: tk, expires: tokenExpiry(tk), username: name, remember };
    saveSession(s);
    tokenRef.current = tk;
    sessionRef.current = s;
    setNotice('');
    setEnded(null);
    setSession(s);
  }, []);

  const renewToken = useCallback(
    (tk: string) => {
      const s = sessionRef.current;
      if (s) signedIn(tk, s.username, s.remember);
    },
    [signedIn],
  );

  // Other tabs: a sign-in there signs this tab in; a sign-out there signs it out; a token
  // refused there is refused here as well.
  useEffect(() => {
    const on = (e: StorageEvent) => {
      if (e.key === SIGNED_OUT_KEY) {
        if (sessionRef.current?.remember) signOut(t('login.signedOutElsewhere'));
        return;
      }
      if (e.key !== TOKEN_KEY && e.key !== null) return;
      const mine = sessionRef.current;
      if (mine && !mine.remember) return; // this tab keeps its own sign-in
      const next = loadSession();
      if (next) {
        sessionRef.current = next;
        tokenRef.current = next.token;
        setSession(next);
        setEnded(null);
        setNotice('');
      } else if (mine) {
        setEnded(t('login.sessionEnded'));
      }
    };
    addEventListener('storage', on);
    return () => removeEventListener('storage', on);
  }, [signOut]);

  // The token's own expiry ends the sign-in even in a tab left open.
  useEffect(() => {
    const exp = session?.expires;
    if (!exp) return;
    let timer: ReturnType<typeof setTimeout>;
    const arm = () => {
      const left = exp * 1000 - Date.now();
      if (left <= 0) sessionEnded(t('login.sessionEnded'));
      else timer = setTimeout(arm, Math.min(left, 2 ** 31 - 1));
    };
    arm();
    return () => clearTimeout(timer);
  }, [session, sessionEnded]);

  const reloadTree = useCallback(async () => {
    try {
      setTree(await api.placeTree());
      setTreeLoaded(true);
      setTreeError(null);
    } catch (e) {
      setTreeError(e);
    }
  }, [api]);

  const reloadDue = useCallback(async () => {
    try {
      setDue(await api.due());
      setDueError(null);
    } catch (e) {
      // The badge keeps its last count; the due page shows the failure.
      setDueError(e);
    }
  }, [api]);

  const deletions = useMemo(
    () =>
      new Deletions(
        (d, keepalive) => {
          // Sent with the sign-in of the moment it was fired, even if a sign-out comes first.
          const as = api.as(tokenRef.current);
          return () => (d.kind === 'thing' ? as.deleteThing(d.id, keepalive) : as.deletePlace(d.id, keepalive)).then(() => undefined);
        },
        (d) => {
          // Every list that showed it is read again or, offline, not shown from the copy.
          const index = fullIndexRef.current;
          const stale =
            d.kind === 'place'
              ? readsOfDeletedPlace(index, d.id, d.thingIds ?? [])
              : readsOfThings(index, d.placeId !== undefined ? [{ id: d.id, place_id: d.placeId }] : []);
          void forgetInCopy(stale.map((path) => api.url(path))).then(() => {
            if (d.kind === 'place') void reloadTree();
            void reloadDue();
          });
        },
        UNDO_MS,
        (sent) => api.holdReads(sent),
      ),
    [api, reloadTree, reloadDue],
  );
  deletionsRef.current = deletions;
  const [deletionsSeen, setDeletionsSeen] = useState(0);
  useEffect(() => deletions.subscribe(() => setDeletionsSeen((n) => n + 1)), [deletions]);
  // A place waiting to be deleted is out of the tree everywhere it is shown; undo brings it back.
  const hiddenPlaces = useMemo(() => deletions.hidden('place'), [deletions, deletionsSeen]);
  const shownTree = useMemo(() => {
    const hidden = [...hiddenPlaces].filter((id) => fullIndex.has(id));
    return hidden.length > 0 ? withoutPlaces(tree, fullIndex, new Set(hidden)) : tree;
  }, [tree, fullIndex, hiddenPlaces]);
  const index = useMemo(() => (shownTree === tree ? fullIndex : indexTree(shownTree)), [shownTree, tree, fullIndex]);

  // Leaving the page a deletion was made on sends it at once, before the next page asks for
  // anything (its reads wait for the deletion); so does leaving the tab, with keepalive so that
  // the request outlives the page.
  useEffect(() => {
    const moved = () => deletions.flush(false, href(parseHash(location.hash)));
    addEventListener('hashchange', moved);
    return () => removeEventListener('hashchange', moved);
  }, [deletions]);
  useEffect(() => {
    const leave = () => deletions.flush(true);
    const hidden = () => {
      if (document.visibilityState === 'hidden') deletions.flush(true);
    };
    addEventListener('pagehide', leave);
    document.addEventListener('visibilitychange', hidden);
    return () => {
      removeEventListener('pagehide', leave);
      document.removeEventListener('visibilitychange', hidden);
    };
  }, [deletions]);

  useEffect(() => {
    if (!token) return;
    void reloadTree();
    void reloadDue();
    // A service without the setting (or failing) leaves labels with the page's own address.
    void api.settings().then(takeSettings, () => takeSettings({ publicUrl: '', httpsPort: 0 }));
    if (!username) void api.check().then(setUsername, () => undefined);
  }, [token]);

  // The first visit's reads happened before the worker could keep them: read once more.
  useEffect(
    () =>
      onFirstWorker(() => {
        if (!tokenRef.current) return;
        void reloadTree();
        void reloadDue();
        void api.settings().then(takeSettings, () => undefined);
      }),
    [reloadTree, reloadDue, api],
  );

  useEffect(() => {
    if (token) void reloadDue();
    scrollTo(0, 0);
  }, [route.name, route.name === 'place' || route.name === 'thing' ? route.id : 0]);

  useEffect(() => {
    const main = document.getElementById('main');
    const h1 = main?.querySelector('h1');
    if (h1) document.title = `${h1.textContent} · Nookery`;
  });

  const forget = useCallback((paths: readonly string[]) => forgetInCopy(paths.map((p) => api.url(p))), [api]);

  const setUsername = (n: string) => {
    const s = sessionRef.current;
    if (!s) return;
    saveUsername(s, n);
    setSession({ ...s, username: n });
  };

  const setLang = (l: Lang) => {
    localStorage.setItem(LANG_KEY, l);
    applyLang(l);
    setLangState(l);
  };

  // The page the user asked for stays in the address while they sign in, and opens after it.
  if (!token) {
    return (
      <>
        <OfflineBar />
        <Login api={api} notice={notice} lang={lang} setLang={setLang} onSignedIn={signedIn} />
      </>
    );
  }

  const state: AppState = {
    api,
    tree: shownTree,
    treeLoaded,
    index,
    treeError,
    reloadTree,
    due,
    dueError,
    reloadDue,
    publicUrl,
    httpsPort,
    lang,
    setLang,
    signOut,
    renewToken,
    username,
    setUsername,
    deletions,
    forget,
  };

  return (
    <AppContext.Provider value={state}>
      <a
        class="skip"
        href="#main"
        onClick={(e) => {
          e.preventDefault();
          const main = document.getElementById('main');
          main?.setAttribute('tabindex', '-1');
          main?.focus();
        }}
      >
        {t('nav.skip')}
      </a>
      <Header route={route} />
      <OfflineBar />
      <SecureNotice />
      {/* A new key per page: what was typed on one place's page never shows up on the next. */}
      <Page route={route} key={`${lang} ${href(route)}`} />
      <UndoBar />
      {ended !== null && (
        <Login api={api} notice={ended} lang={lang} setLang={setLang} onSignedIn={signedIn} dialog initialName={username} />
      )}
    </AppContext.Provider>
  );
}

// The import page is fetched the first time it is opened: most visits never need it.
function LazyImportPage() {
  const [page, setPage] = useState<{ C: preact.FunctionComponent } | null>(null);
  const [failed, setFailed] = useState<unknown>(null);
  useEffect(() => {
    import('./pages/ImportPage').then((m) => setPage({ C: m.ImportPage }), setFailed);
  }, []);
  if (page) return <page.C />;
  return (
    <main id="main">
      {failed ? (
        <p class="error" role="alert">
          {t('error.network')}
        </p>
      ) : (
        <p class="muted">{t('common.loading')}</p>
      )}
    </main>
  );
}

function Page({ route }: { route: Route }) {
  switch (route.name) {
    case 'home':
      return <Home />;
    case 'place':
      return <PlacePage id={route.id} />;
    case 'thing':
      return <ThingPage id={route.id} />;
    case 'tags':
      return <TagsPage />;
    case 'search':
      return <SearchPage q={route.q} />;
    case 'due':
      return <DuePage />;
    case 'account':
      return <AccountPage />;
    case 'labels':
      return <LabelsPage ids={route.ids} />;
    case 'import':
      return <LazyImportPage />;
    default:
      return (
        <main id="main">
          <h1>{t('notFound.title')}</h1>
          <p>
            <a href="#/">{t('nav.places')}</a>
          </p>
        </main>
      );
  }
}
