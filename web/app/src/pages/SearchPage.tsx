import { searchRefusal } from '../components/Header';
import { ErrorMessage, Loading } from '../components/ui';
import { useApp } from '../context';
import { useLoad } from '../hooks';
import { t } from '../i18n';
import { pathText } from '../places';
import { href } from '../router';
import { checkSearch } from '../search';

export function SearchPage({ q }: { q: string }) {
  const { api, index } = useApp();
  const check = checkSearch(q);
  const result = useLoad(() => (check.ok ? api.search(check.text) : Promise.resolve([])), [q]);
  return (
    <main id="main">
      <h1>{t('search.results', { q })}</h1>
      {!check.ok ? (
        <p class="error" role="alert">
          {searchRefusal(check)}
        </p>
      ) : (
        <>
          <ErrorMessage error={result.error} />
          {result.loading && <Loading />}
          {result.data && !result.loading && (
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
    </main>
  );
}
