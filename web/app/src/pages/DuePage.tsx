import { useEffect } from 'preact/hooks';
import { ErrorMessage } from '../components/ui';
import { useApp } from '../context';
import { t } from '../i18n';
import { pathText } from '../places';
import { href } from '../router';

export function DuePage() {
  const { due, dueError, reloadDue, index } = useApp();
  useEffect(() => void reloadDue(), []);
  return (
    <main id="main">
      <h1>{t('due.title')}</h1>
      <ErrorMessage error={dueError} onRetry={reloadDue} />
      {dueError && due.length === 0 ? null : due.length === 0 ? (
        <p class="muted">{t('due.none')}</p>
      ) : (
        <table class="due">
          <caption class="visually-hidden">{t('due.title')}</caption>
          <thead>
            <tr>
              <th scope="col">{t('due.thing')}</th>
              <th scope="col">{t('due.place')}</th>
              <th scope="col">{t('due.date')}</th>
            </tr>
          </thead>
          <tbody>
            {due.map((d) => (
              <tr key={d.thing_id}>
                <td>
                  <a href={href({ name: 'thing', id: d.thing_id })}>{d.thing_title}</a>
                </td>
                <td>
                  <a href={href({ name: 'place', id: d.place_id })}>{pathText(index, d.place_id) || d.place_title}</a>
                </td>
                <td>
                  <time>{d.notification_date}</time>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </main>
  );
}
