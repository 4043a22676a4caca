import { useState } from 'preact/hooks';
import { useApp } from '../context';
import { useAction, useLoad } from '../hooks';
import { t } from '../i18n';
import { clearRepeat, reminderDetail, setRepeat, type RepeatUnit } from '../reminders';
import { ErrorMessage } from './ui';

// The choices people make most; any other repeat set through the API shows as it is.
const CHOICES: { every: number; unit: RepeatUnit }[] = [
  { every: 1, unit: 'day' },
  { every: 1, unit: 'week' },
  { every: 2, unit: 'week' },
  { every: 1, unit: 'month' },
  { every: 3, unit: 'month' },
  { every: 6, unit: 'month' },
  { every: 1, unit: 'year' },
];

function label(every: number, unit: RepeatUnit): string {
  return every === 1 ? t(`repeat.every1.${unit}`) : t(`repeat.everyN.${unit}`, { n: every });
}

/** How a thing's reminder repeats; shown once the thing has a reminder (`version` reloads it). */
export function RepeatEditor({ thingId, version }: { thingId: number; version: string }) {
  const { api } = useApp();
  const detail = useLoad(() => reminderDetail(api, thingId), [thingId, version]);
  const act = useAction();
  const [said, setSaid] = useState('');
  const r = detail.data;
  if (!r) return null;
  const current = r.repeat ? `${r.repeat.every} ${r.repeat.unit}` : '';
  const choices = CHOICES.some((c) => `${c.every} ${c.unit}` === current) || !r.repeat ? CHOICES : [...CHOICES, r.repeat];
  const save = (form: HTMLFormElement) => {
    const value = (form.elements.namedItem('repeat') as HTMLSelectElement).value;
    const fromDone = (form.elements.namedItem('from-done') as HTMLInputElement).checked;
    const [every, unit] = value.split(' ');
    void act.run(
      () => (value ? setRepeat(api, thingId, { every: Number(every), unit: unit as RepeatUnit, from: fromDone ? 'done' : 'date' }) : clearRepeat(api, thingId)),
      async () => {
        setSaid(t('repeat.saved'));
        await detail.reload();
      },
    );
  };
  return (
    <form
      class="stack repeat-editor"
      onSubmit={(e) => {
        e.preventDefault();
        save(e.currentTarget);
      }}
    >
      <label for="reminder-repeat">{t('repeat.label')}</label>
      <select id="reminder-repeat" name="repeat" key={current} defaultValue={current}>
        <option value="">{t('repeat.none')}</option>
        {choices.map((c) => (
          <option key={`${c.every} ${c.unit}`} value={`${c.every} ${c.unit}`}>
            {label(c.every, c.unit)}
          </option>
        ))}
      </select>
      <label class="check">
        <input type="checkbox" name="from-done" key={String(r.repeat?.from)} defaultChecked={r.repeat?.from === 'done'} />
        {t('repeat.fromDoneLabel')}
      </label>
      <div class="row">
        <button type="submit" disabled={act.busy}>
          {t('repeat.save')}
        </button>
      </div>
      <p class="ok" role="status">
        {said}
      </p>
      <ErrorMessage error={act.error} onRetry={act.retry} />
    </form>
  );
}
