import { searchRefusal } from '../components/Header';
import { ErrorMessage, Loading } from '../components/ui';
import { useApp } from '../context';
import { useLoad } from '../hooks';
import { t } from '../i18n';
import { pathText } from '../places';
import { href } from '../router';
import { checkSearch, findPlaces } from '../search';

export function SearchPage({ q }: { q: string }) {
  const { api, index } = useApp();
  const check = checkSearch(q);
  const result = useLoad(() => (check.ok ? api.search(check.text) : Promise.resolve([])), [q]);
  const places = findPlaces(index, q);
  return (
    <main id="main">
      <h1>{t('search.results', { q })}</h1>
      {places.length > 0 && (
        <section aria-labelledby="found-places-h">
          <h2 id="found-places-h">{t('search.places')}</h2>
          <ul class="things">
            {places.map((n) => (
              <li key={n.place.id}>
                <a href={href({ name: 'place', id: n.place.id })} class="thing-title">
                  {n.place.title}
                </a>
                {n.parent && <span class="where">{pathText(index, n.parent.place.id)}</span>}
              </li>
            ))}
          </ul>
        </section>
      )}
      <section aria-labelledby="found-things-h">
        <h2 id="found-things-h">{t('search.things')}</h2>
        {!check.ok ? (
          <p class="error" role="alert">
            {searchRefusal(check)}
          </p>
        ) : (
          <>
            <ErrorMessage error={result.error} />
            {result.loading && <Loading />}
            {result.data && !result.loading && !result.error && (
              <div aria-live="polite">
                {result.data.length === 0 ? (
                  <p class="muted">{t('search.nothing')}</p>
                ) : (
                  <>
                    <p class="muted">{t('search.found', { n: result.data.length })}</p>
                    <ul class="things">
                      {result.data.map((th) => (
                        <li key={th.id}>
                          <a href={href({ name: 'thing', id: th.id })} class="thing-title">
                            {th.title}
                          </a>
                          <span class="where">
                            <a href={href({ name: 'place', id: th.place_id })}>{pathText(index, th.place_id) || `#${th.place_id}`}</a>
                          </span>
                          {th.description && <span class="muted small">{th.description}</span>}
                        </li>
                      ))}
                    </ul>
                  </>
                )}
              </div>
            )}
          </>
        )}
      </section>
    </main>
  );
}
