import { useEffect, useState } from 'preact/hooks';
import { ErrorMessage } from '../components/ui';
import { When, relativeText } from '../components/When';
import { useApp } from '../context';
import { useAction } from '../hooks';
import { t } from '../i18n';
import { pathText } from '../places';
import { href } from '../router';
import { laterRfc3339 } from '../time';
import type { DueReminder } from '../types';

export function DuePage() {
  const { due: all, dueError, reloadDue, index, deletions } = useApp();
  // A reminder goes with its thing, and with the place the thing lies in.
  const due = all.filter((d) => !deletions.hidesThing({ id: d.thing_id, place_id: d.place_id }));
  const [said, setSaid] = useState('');
  useEffect(() => void reloadDue(), []);
  return (
    <main id="main">
      <h1>{t('due.title')}</h1>
      <ErrorMessage error={dueError} onRetry={reloadDue} />
      <p class="ok" role="status">
        {said}
      </p>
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
              <th scope="col">{t('due.actions')}</th>
            </tr>
          </thead>
          <tbody>
            {due.map((d) => (
              <DueRow key={d.thing_id} d={d} place={pathText(index, d.place_id) || d.place_title} onSaid={setSaid} />
            ))}
          </tbody>
        </table>
      )}
    </main>
  );
}

function DueRow({ d, place, onSaid }: { d: DueReminder; place: string; onSaid: (s: string) => void }) {
  const { api, reloadDue } = useApp();
  const act = useAction();
  const snooze = (days: number) => {
    const date = laterRfc3339(new Date(), days);
    return act.run(
      () => api.updateReminder(d.thing_id, date),
      async () => {
        const r = await api.reminder(d.thing_id).catch(() => null);
        onSaid(t('due.snoozed', { title: d.thing_title, when: r ? relativeText(r.notification_date) : '' }));
        await reloadDue();
      },
    );
  };
  return (
    <tr>
      <td>
        <a href={href({ name: 'thing', id: d.thing_id })}>{d.thing_title}</a>
      </td>
      <td>
        <a href={href({ name: 'place', id: d.place_id })}>{place}</a>
      </td>
      <td>
        <When display={d.notification_date} />
      </td>
      <td>
        <div class="row due-actions">
          <button
            type="button"
            class="primary"
            disabled={act.busy}
            aria-label={t('due.doneOf', { title: d.thing_title })}
            onClick={() =>
              act.run(
                () => api.deleteReminder(d.thing_id),
                async () => {
                  onSaid(t('due.removed', { title: d.thing_title }));
                  await reloadDue();
                },
              )
            }
          >
            {t('due.done')}
          </button>
          <button type="button" disabled={act.busy} aria-label={t('due.snoozeDayOf', { title: d.thing_title })} onClick={() => snooze(1)}>
            {t('due.snoozeDay')}
          </button>
          <button type="button" disabled={act.busy} aria-label={t('due.snoozeWeekOf', { title: d.thing_title })} onClick={() => snooze(7)}>
            {t('due.snoozeWeek')}
          </button>
        </div>
        <ErrorMessage error={act.error} onRetry={act.retry} />
      </td>
    </tr>
  );
}
