import { useState } from 'preact/hooks';
import { useApp } from '../context';
import { useAction, useLoad } from '../hooks';
import { t } from '../i18n';
import { delivery, newCalendar, setMail, stopCalendar, stopMail } from '../reminders';
import { shortTime } from '../time';
import { ErrorMessage } from './ui';

/** The account's daily reminder mail and its secret calendar address. */
export function ReminderDelivery() {
  const { api } = useApp();
  const d = useLoad(() => delivery(api), []);
  const act = useAction();
  const [calendarUrl, setCalendarUrl] = useState('');
  const v = d.data;
  if (!v) return <ErrorMessage error={d.error} onRetry={d.reload} />;
  return (
    <section class="card stack" aria-labelledby="delivery-h">
      <h2 id="delivery-h">{t('delivery.title')}</h2>
      {!v.mail_available ? (
        <p class="muted small">{t('delivery.noMail')}</p>
      ) : (
        <form
          class="stack"
          onSubmit={(e) => {
            e.preventDefault();
            const f = e.currentTarget;
            const email = (f.elements.namedItem('email') as HTMLInputElement).value.trim();
            const time = (f.elements.namedItem('time') as HTMLInputElement).value;
            void act.run(() => setMail(api, email, time), d.reload);
          }}
        >
          {v.email && <p>{t('delivery.mailSet', { time: v.time ?? '', zone: v.zone ?? '', email: v.email })}</p>}
          <label for="delivery-email">{t('delivery.email')}</label>
          <input id="delivery-email" name="email" type="email" required autoComplete="email" defaultValue={v.email ?? ''} />
          <label for="delivery-time">{t('delivery.time')}</label>
          <input id="delivery-time" name="time" type="time" required defaultValue={v.time ?? '08:00'} />
          <div class="row">
            <button type="submit" disabled={act.busy}>
              {t('delivery.save')}
            </button>
            {v.email && (
              <button type="button" disabled={act.busy} onClick={() => act.run(() => stopMail(api), d.reload)}>
                {t('delivery.stop')}
              </button>
            )}
          </div>
        </form>
      )}
      {v.calendar_since && !calendarUrl && <p class="muted small">{t('delivery.calendarSince', { when: shortTime(v.calendar_since) })}</p>}
      {calendarUrl && (
        <p>
          {t('delivery.calendarHint')} <code class="calendar-url">{calendarUrl}</code>
        </p>
      )}
      <div class="row">
        <button
          type="button"
          disabled={act.busy}
          onClick={() =>
            act.run(async () => {
              const { url } = await newCalendar(api);
              setCalendarUrl(new URL(url, location.href.split('#')[0]).toString());
              await d.reload();
            })
          }
        >
          {v.calendar_since ? t('delivery.replaceCalendar') : t('delivery.newCalendar')}
        </button>
        {v.calendar_since && (
          <button
            type="button"
            disabled={act.busy}
            onClick={() =>
              act.run(async () => {
                await stopCalendar(api);
                setCalendarUrl('');
                await d.reload();
              })
            }
          >
            {t('delivery.stopCalendar')}
          </button>
        )}
      </div>
      <ErrorMessage error={act.error} onRetry={act.retry} />
    </section>
  );
}
