import { useState } from 'preact/hooks';
import { useApp } from '../context';
import { t } from '../i18n';
import { href, type Route } from '../router';
import { checkSearch, describeChar, type SearchCheck } from '../search';

export function searchRefusal(check: SearchCheck): string {
  if (check.ok) return '';
  if (check.reason === 'chars') return t('search.badChars', { chars: check.bad.map(describeChar).join(' ') });
  if (check.reason === 'short') return t('search.tooShort');
  return t('search.empty');
}

export function SearchForm({ initial = '' }: { initial?: string }) {
  const [text, setText] = useState(initial);
  const [refusal, setRefusal] = useState('');
  return (
    <form
      role="search"
      class="search"
      onSubmit={(e) => {
        e.preventDefault();
        const check = checkSearch(text);
        // Only an empty box stays here; the search page explains any other refusal, in place of
        // the results of the search before, and still finds places by title.
        if (!check.ok && check.reason === 'empty') {
          setRefusal(searchRefusal(check));
          return;
        }
        setRefusal('');
        location.hash = href({ name: 'search', q: check.ok ? check.text : text });
      }}
    >
      <label for="search-input" class="visually-hidden">
        {t('search.label')}
      </label>
      <input
        id="search-input"
        type="search"
        value={text}
        placeholder={t('search.placeholder')}
        aria-describedby="search-hint"
        enterKeyHint="search"
        onInput={(e) => {
          setText((e.currentTarget as HTMLInputElement).value);
          setRefusal('');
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
        <SearchForm key={route.name === 'search' ? route.q : ''} initial={route.name === 'search' ? route.q : ''} />
        <nav aria-label={t('nav.main')} class="main-nav">
          {link({ name: 'home' }, t('nav.places'))}
          {link({ name: 'tags' }, t('nav.tags'))}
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
