import { useEffect, useRef, useState } from 'preact/hooks';
import { searchRefusal } from '../components/Header';
import { ErrorMessage, Loading } from '../components/ui';
import { useApp } from '../context';
import { checkFind, FIND_PAGE, markWords, recentSearches, rememberSearch } from '../find';
import { t } from '../i18n';
import { href } from '../router';
import type { FindAnswer, PathStep } from '../types';

function Marked({ text, q }: { text: string; q: string }) {
  return (
    <>
      {markWords(text, q).map((p, i) => (p.mark ? <mark key={i}>{p.text}</mark> : p.text))}
    </>
  );
}

function Path({ path, q }: { path: PathStep[]; q: string }) {
  if (path.length === 0) return null;
  return (
    <span class="where">
      {path.map((s, i) => (
        <span key={s.id}>
          {i > 0 && ' / '}
          <a href={href({ name: 'place', id: s.id })}>
            <Marked text={s.title} q={q} />
          </a>
        </span>
      ))}
    </span>
  );
}

export function SearchPage({ q }: { q: string }) {
  const { api } = useApp();
  const check = checkFind(q);
  const [found, setFound] = useState<FindAnswer | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [loading, setLoading] = useState(false);
  const running = useRef<AbortController | null>(null);

  // offset 0 starts over; a later offset adds the next page of both lists.
  const load = (offset: number) => {
    running.current?.abort();
    if (!check.ok) return;
    const mine = new AbortController();
    running.current = mine;
    setLoading(true);
    setError(null);
    api.find(check.text, offset, FIND_PAGE, mine.signal).then(
      (page) => {
        if (mine.signal.aborted) return;
        setFound((before) =>
          offset === 0 || !before
            ? page
            : { ...page, things: [...before.things, ...page.things], places: [...before.places, ...page.places] },
        );
        setLoading(false);
        if (offset === 0) rememberSearch(localStorage, check.text);
      },
      (e: unknown) => {
        // An aborted search was replaced by a newer one, which reports for itself.
        if (mine.signal.aborted) return;
        setError(e);
        setLoading(false);
      },
    );
  };

  useEffect(() => {
    setFound(null);
    load(0);
    return () => running.current?.abort();
  }, [q]);

  if (q.trim() === '') {
    const recent = recentSearches(localStorage);
    return (
      <main id="main">
        <h1>{t('search.recent')}</h1>
        {recent.length === 0 ? (
          <p class="muted">{t('search.hint')}</p>
        ) : (
          <ul class="things">
            {recent.map((r) => (
              <li key={r}>
                <a href={href({ name: 'search', q: r })}>{r}</a>
              </li>
            ))}
          </ul>
        )}
      </main>
    );
  }

  const pages = found ? Math.max(found.things.length, found.places.length) : 0;
  const more = found && (found.things.length < found.total_things || found.places.length < found.total_places);
  return (
    <main id="main">
      <h1>{t('search.results', { q })}</h1>
      {!check.ok ? (
        <p class="error" role="alert">
          {searchRefusal(check)}
        </p>
      ) : (
        <div aria-live="polite">
          {found?.fuzzy && <p class="notice">{t('search.fuzzy')}</p>}
          {found && found.places.length > 0 && (
            <section aria-labelledby="found-places-h">
              <h2 id="found-places-h">{t('search.places')}</h2>
              <ul class="things">
                {found.places.map((p) => (
                  <li key={p.id}>
                    <a href={href({ name: 'place', id: p.id })} class="thing-title">
                      <Marked text={p.title} q={check.text} />
                    </a>
                    <Path path={p.path} q={check.text} />
                  </li>
                ))}
              </ul>
            </section>
          )}
          {found && (
            <section aria-labelledby="found-things-h">
              <h2 id="found-things-h">{t('search.things')}</h2>
              {found.total_things === 0 ? (
                <p class="muted">{t('search.nothing')}</p>
              ) : (
                <>
                  <p class="muted">{t('search.found', { n: found.total_things })}</p>
                  <ul class="things">
                    {found.things.map((th) => (
                      <li key={th.id}>
                        <a href={href({ name: 'thing', id: th.id })} class="thing-title">
                          <Marked text={th.title} q={check.text} />
                        </a>
                        <Path path={th.path} q={check.text} />
                        {th.tags && th.tags.length > 0 && (
                          <span class="muted small">
                            {th.tags.map((g, i) => (
                              <span key={g.id}>
                                {i > 0 && ', '}
                                <Marked text={g.title} q={check.text} />
                              </span>
                            ))}
                          </span>
                        )}
                        {th.description && (
                          <span class="muted small">
                            <Marked text={th.description} q={check.text} />
                          </span>
                        )}
                      </li>
                    ))}
                  </ul>
                </>
              )}
            </section>
          )}
          <ErrorMessage error={error} />
          {loading && <Loading />}
          {more && !loading && (
            <button type="button" onClick={() => load(pages)}>
              {t('search.more')}
            </button>
          )}
        </div>
      )}
    </main>
  );
}
