import { useEffect, useRef, useState } from 'preact/hooks';
import { useApp } from '../context';
import { checkFind, FIND_DEBOUNCE_MS, FIND_MAX_CHARS, FIND_MAX_WORDS, type FindCheck, recentSearches } from '../find';
import { t } from '../i18n';
import { href, type Route } from '../router';
import { ScanButton } from './ScanButton';

export function searchRefusal(check: FindCheck): string {
  if (check.ok) return '';
  if (check.reason === 'long') return t('search.tooLong', { n: FIND_MAX_CHARS });
  if (check.reason === 'words') return t('search.tooManyWords', { n: FIND_MAX_WORDS });
  return t('search.empty');
}

/**
 * Searches as the text is typed: a pause sends it, and the results page follows the box
 * (replacing its own history entry, so Back leaves the search rather than every keystroke).
 */
export function SearchForm({ initial = '', onSearchPage }: { initial?: string; onSearchPage: boolean }) {
  const [text, setText] = useState(initial);
  const [refusal, setRefusal] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const sent = useRef(initial);
  // Back or a link to another search: the box shows what the page shows.
  useEffect(() => {
    if (initial !== sent.current) {
      sent.current = initial;
      setText(initial);
    }
  }, [initial]);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const go = (value: string, replace: boolean) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const check = checkFind(value);
    // An empty box sent on purpose opens the searches kept on this device.
    if (!check.ok && check.reason === 'empty' && (replace || recentSearches(localStorage).length === 0)) return false;
    const target = href({ name: 'search', q: check.ok ? check.text : value.trim() });
    sent.current = check.ok ? check.text : value.trim();
    if (replace) location.replace(target);
    else location.hash = target;
    return true;
  };

  return (
    <form
      role="search"
      class="search"
      onSubmit={(e) => {
        e.preventDefault();
        // Only an empty box stays here; the search page explains any other refusal.
        if (!go(text, false)) setRefusal(searchRefusal(checkFind(text)));
        else setRefusal('');
      }}
    >
      <label for="search-input" class="visually-hidden">
        {t('search.label')}
      </label>
      <input
        id="search-input"
        type="search"
        value={text}
        autoComplete="off"
        placeholder={t('search.placeholder')}
        aria-describedby="search-hint"
        enterKeyHint="search"
        onInput={(e) => {
          const value = (e.currentTarget as HTMLInputElement).value;
          setText(value);
          setRefusal('');
          if (timer.current) clearTimeout(timer.current);
          timer.current = setTimeout(() => go(value, onSearchPage), FIND_DEBOUNCE_MS);
        }}
      />
      <button type="submit">{t('search.button')}</button>
      <p id="search-hint" class={refusal ? 'error search-hint' : 'visually-hidden'} aria-live="polite">
        {refusal || t('search.hint')}
      </p>
    </form>
  );
}

// Line icons for the menu; on a phone the menu sits at the bottom, under the thumb.
const ICONS: Record<'home' | 'tags' | 'due' | 'account', string> = {
  home: 'M3 11 12 4l9 7v9H15v-6H9v6H3z',
  tags: 'M3 4h8l10 10-7 7L4 11zM8 8h.01',
  due: 'M6 17v-6a6 6 0 0 1 12 0v6l2 2H4zM10 21h4',
  account: 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21a8 8 0 0 1 16 0',
};

export function Header({ route }: { route: Route }) {
  const { due } = useApp();
  const link = (r: Route & { name: keyof typeof ICONS }, label: string, extra?: preact.ComponentChildren) => (
    <a href={href(r)} aria-current={route.name === r.name ? 'page' : undefined}>
      <span class="nav-icon" aria-hidden="true">
        <svg
          viewBox="0 0 24 24"
          width="24"
          height="24"
          fill="none"
          stroke="currentColor"
          stroke-width="2"
          stroke-linejoin="round"
          stroke-linecap="round"
        >
          <path d={ICONS[r.name]} />
        </svg>
        {extra}
      </span>
      <span class="nav-label">{label}</span>
    </a>
  );
  return (
    <header class="top">
      <div class="bar">
        <a class="brand" href={href({ name: 'home' })}>
          Nookery
        </a>
        <SearchForm initial={route.name === 'search' ? route.q : ''} onSearchPage={route.name === 'search'} />
        <nav aria-label={t('nav.main')} class="main-nav">
          {link({ name: 'home' }, t('nav.places'))}
          {link({ name: 'tags' }, t('nav.tags'))}
          <ScanButton />
          {link(
            { name: 'due' },
            t('nav.due'),
            due.length > 0 ? (
              <span class="badge" aria-label={t('due.badge', { n: due.length })}>
                {due.length}
              </span>
            ) : null,
          )}
          {link({ name: 'account' }, t('nav.account'))}
        </nav>
      </div>
    </header>
  );
}
