import { useEffect, useRef, useState } from 'preact/hooks';
import { ErrorMessage } from '../components/ui';
import { When, relativeText } from '../components/When';
import { useApp } from '../context';
import { useAction, useLoad } from '../hooks';
import { t, type MessageKey } from '../i18n';
import { href } from '../router';
import { coming, done, DUE_GROUPS, groupComing, snooze, type ComingReminder, type Repeat } from '../reminders';
import { UNDO_MS } from '../undo';

const GROUP_TITLES: Record<(typeof DUE_GROUPS)[number], MessageKey> = {
  overdue: 'due.overdue',
  today: 'due.today',
  week: 'due.week',
  later: 'due.later',
};

/** "every 3 months (from when done)". */
export function repeatText(r: Repeat): string {
  const text = r.every === 1 ? t(`repeat.every1.${r.unit}` as MessageKey) : t(`repeat.everyN.${r.unit}` as MessageKey, { n: r.every });
  return r.from === 'done' ? `${text} ${t('repeat.fromDone')}` : text;
}

interface Waiting {
  id: number;
  title: string;
}

export function DuePage() {
  const { api, reloadDue, deletions } = useApp();
  const list = useLoad(() => coming(api), []);
  const [said, setSaid] = useState('');
  // A one-time reminder marked done waits UNDO_MS before it is sent, like a deletion.
  const [waiting, setWaiting] = useState<Waiting[]>([]);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());

  const reload = async () => {
    await list.reload();
    await reloadDue();
  };
  const send = (w: Waiting, keepalive: boolean) => {
    clearTimeout(timers.current.get(w.id));
    timers.current.delete(w.id);
    const sent = done(api, w.id, keepalive);
    if (keepalive) return;
    void sent
      .then(() => setSaid(t('due.removed', { title: w.title })))
      .catch((e) => setSaid(String(e instanceof Error ? e.message : e)))
      .finally(() => {
        setWaiting((ws) => ws.filter((x) => x.id !== w.id));
        void reload();
      });
  };
  const waitingRef = useRef(waiting);
  waitingRef.current = waiting;
  useEffect(() => {
    // Leaving the page or the tab sends what waits.
    const flush = () => {
      for (const w of waitingRef.current) if (timers.current.has(w.id)) send(w, true);
    };
    addEventListener('pagehide', flush);
    return () => {
      removeEventListener('pagehide', flush);
      flush();
    };
  }, []);

  const markDone = (r: ComingReminder) => {
    const w = { id: r.thing_id, title: r.thing_title };
    setWaiting((ws) => [...ws, w]);
    timers.current.set(
      w.id,
      setTimeout(() => send(w, false), UNDO_MS),
    );
  };
  const undo = (id: number) => {
    clearTimeout(timers.current.get(id));
    timers.current.delete(id);
    setWaiting((ws) => ws.filter((x) => x.id !== id));
  };

  const hidden = new Set(waiting.map((w) => w.id));
  // A reminder goes with its thing, and with the place the thing lies in.
  const items = (list.data ?? []).filter(
    (r) => !hidden.has(r.thing_id) && !deletions.hidesThing({ id: r.thing_id, place_id: r.place_id }),
  );
  const groups = groupComing(items, new Date());
  return (
    <main id="main">
      <h1>{t('due.title')}</h1>
      <ErrorMessage error={list.error} onRetry={list.reload} />
      <p class="ok" role="status">
        {said}
      </p>
      {waiting.length > 0 && (
        <div class="undo-bar" aria-live="polite">
          {waiting.map((w) => (
            <p class="undo-item" key={w.id}>
              <span>{t('due.doneWaiting', { title: w.title })}</span>
              <button type="button" disabled={!timers.current.has(w.id)} onClick={() => undo(w.id)}>
                {t('undo.undo')}
              </button>
            </p>
          ))}
        </div>
      )}
      {list.data !== undefined && items.length === 0 && <p class="muted">{t('due.none')}</p>}
      {DUE_GROUPS.filter((g) => groups[g].length > 0).map((g) => (
        <section key={g} aria-labelledby={`due-${g}`}>
          <h2 id={`due-${g}`}>{t(GROUP_TITLES[g])}</h2>
          <table class="due">
            <thead>
              <tr>
                <th scope="col">{t('due.thing')}</th>
                <th scope="col">{t('due.place')}</th>
                <th scope="col">{t('due.date')}</th>
                <th scope="col">{t('due.actions')}</th>
              </tr>
            </thead>
            <tbody>
              {groups[g].map((r) => (
                <DueRow key={r.thing_id} r={r} onSaid={setSaid} onDoneOnce={markDone} onChanged={reload} />
              ))}
            </tbody>
          </table>
        </section>
      ))}
    </main>
  );
}

function DueRow({
  r,
  onSaid,
  onDoneOnce,
  onChanged,
}: {
  r: ComingReminder;
  onSaid: (s: string) => void;
  onDoneOnce: (r: ComingReminder) => void;
  onChanged: () => Promise<void>;
}) {
  const { api } = useApp();
  const act = useAction();
  const path = r.place_path.map((p) => p.title).join(' / ');
  const later = (days: number) => {
    let when = '';
    return act.run(
      async () => {
        when = (await snooze(api, r.thing_id, days)).notification_date;
      },
      async () => {
        onSaid(t('due.snoozed', { title: r.thing_title, when: relativeText(when) }));
        await onChanged();
      },
    );
  };
  const finish = () => {
    if (!r.repeat) {
      onDoneOnce(r);
      return;
    }
    let next = '';
    void act.run(
      async () => {
        next = (await done(api, r.thing_id)).reminder?.notification_date ?? '';
      },
      async () => {
        onSaid(t('due.doneNext', { title: r.thing_title, when: relativeText(next) }));
        await onChanged();
      },
    );
  };
  return (
    <tr>
      <td>
        <a href={href({ name: 'thing', id: r.thing_id })}>{r.thing_title}</a>
        {r.repeat && <span class="muted small repeat"> · {repeatText(r.repeat)}</span>}
      </td>
      <td>{r.place_id ? <a href={href({ name: 'place', id: r.place_id })}>{path}</a> : null}</td>
      <td>
        <When display={r.notification_date} />
      </td>
      <td>
        <div class="row due-actions">
          <button
            type="button"
            class="primary"
            disabled={act.busy}
            aria-label={
              r.repeat ? t('due.doneRepeatOf', { title: r.thing_title, repeat: repeatText(r.repeat) }) : t('due.doneOf', { title: r.thing_title })
            }
            onClick={finish}
          >
            {t('due.done')}
          </button>
          <button type="button" disabled={act.busy} aria-label={t('due.snoozeDayOf', { title: r.thing_title })} onClick={() => later(1)}>
            {t('due.snoozeDay')}
          </button>
          <button type="button" disabled={act.busy} aria-label={t('due.snoozeWeekOf', { title: r.thing_title })} onClick={() => later(7)}>
            {t('due.snoozeWeek')}
          </button>
        </div>
        <ErrorMessage error={act.error} onRetry={act.retry} />
      </td>
    </tr>
  );
}
