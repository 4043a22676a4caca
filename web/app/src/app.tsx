import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Api, apiBaseFor } from './api';
import { Header } from './components/Header';
import { AppContext, type AppState } from './context';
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
import { indexTree } from './places';
import { href, parseHash, type Route } from './router';
import type { DueReminder, PlaceTree } from './types';

const TOKEN_KEY = 'nookery.token';
const NAME_KEY = 'nookery.user';
export const LANG_KEY = 'nookery.lang';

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
  const [token, setToken] = useState<string | null>(() => sessionStorage.getItem(TOKEN_KEY));
  const [username, setUsernameState] = useState(() => sessionStorage.getItem(NAME_KEY) ?? '');
  const [notice, setNotice] = useState('');
  const [lang, setLangState] = useState<Lang>(getLang());
  const [tree, setTree] = useState<PlaceTree[]>([]);
  const [treeLoaded, setTreeLoaded] = useState(false);
  const [treeError, setTreeError] = useState<unknown>(null);
  const [due, setDue] = useState<DueReminder[]>([]);
  const [dueError, setDueError] = useState<unknown>(null);
  const route = useRoute();
  const tokenRef = useRef(token);
  tokenRef.current = token;

  const signOut = useCallback((message?: string) => {
    sessionStorage.removeItem(TOKEN_KEY);
    sessionStorage.removeItem(NAME_KEY);
    setToken(null);
    setTree([]);
    setTreeLoaded(false);
    setDue([]);
    setNotice(message ?? '');
  }, []);

  const api = useMemo(
    () =>
      new Api({
        baseUrl: apiBaseFor(location.href),
        getToken: () => tokenRef.current,
        onSignedOut: () => signOut(t('login.sessionEnded')),
      }),
    [signOut],
  );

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

  useEffect(() => {
    if (!token) return;
    void reloadTree();
    void reloadDue();
    if (!username) void api.check().then(setUsername, () => undefined);
  }, [token]);

  useEffect(() => {
    if (token) void reloadDue();
    scrollTo(0, 0);
  }, [route.name, route.name === 'place' || route.name === 'thing' ? route.id : 0]);

  useEffect(() => {
    const main = document.getElementById('main');
    const h1 = main?.querySelector('h1');
    if (h1) document.title = `${h1.textContent} · Nookery`;
  });

  const setUsername = (n: string) => {
    sessionStorage.setItem(NAME_KEY, n);
    setUsernameState(n);
  };

  const setLang = (l: Lang) => {
    localStorage.setItem(LANG_KEY, l);
    applyLang(l);
    setLangState(l);
  };

  if (!token) {
    return (
      <Login
        api={api}
        notice={notice}
        onSignedIn={(tk, name) => {
          sessionStorage.setItem(TOKEN_KEY, tk);
          tokenRef.current = tk;
          setNotice('');
          setUsername(name);
          setToken(tk);
        }}
      />
    );
  }

  const state: AppState = {
    api,
    tree,
    treeLoaded,
    index: indexTree(tree),
    treeError,
    reloadTree,
    due,
    dueError,
    reloadDue,
    lang,
    setLang,
    signOut,
    username,
    setUsername,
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
      {/* A new key per page: what was typed on one place's page never shows up on the next. */}
      <Page route={route} key={`${lang} ${href(route)}`} />
    </AppContext.Provider>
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
