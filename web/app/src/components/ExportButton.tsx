import { useState } from 'preact/hooks';
import type { Api } from '../api';
import { useApp } from '../context';
import { inventoryCsv, type CsvSeparator } from '../csv';
import { errorText } from '../errors';
import { t } from '../i18n';
import { placeStocks } from '../stock';
import type { ThingExt } from '../types';

/** Reminder reads in flight at once while exporting. */
const REMINDER_READS = 4;

/**
 * Reads the whole inventory in a handful of requests, whatever its size: the tree, one subtree
 * listing (things with their tags) per top-level place, and the due reminders. The service
 * lists reminders in bulk only once they are due; with `allReminders` the ones still ahead are
 * read too, one request per thing, a few at once, so that an import of the file brings every
 * reminder back.
 */
export async function collectInventory(api: Api, allReminders = false, sep: CsvSeparator = ',') {
  const tree = await api.placeTree();
  const [lists, due, stockLists] = await Promise.all([
    Promise.all(tree.map((top) => api.placeThings(top.place.id))),
    api.due(),
    Promise.all(tree.map((top) => placeStocks(api, top.place.id))),
  ]);
  const stocks = new Map(stockLists.flatMap((m) => [...m]));
  const things: ThingExt[] = lists.flat();
  const reminders = new Map(due.map((d) => [d.thing_id, d.notification_date]));
  const ahead = allReminders ? [...new Set(things.map((th) => th.id))].filter((id) => !reminders.has(id)) : [];
  let next = 0;
  const lane = async () => {
    while (next < ahead.length) {
      const id = ahead[next++];
      const r = await api.reminder(id);
      if (r) reminders.set(id, r.notification_date);
    }
  };
  await Promise.all(Array.from({ length: REMINDER_READS }, lane));
  return inventoryCsv(tree, things, reminders, [], stocks, sep);
}

export function ExportButton() {
  const { api } = useApp();
  const [state, setState] = useState<{ busy: boolean; error: string }>({ busy: false, error: '' });
  const [allReminders, setAllReminders] = useState(false);
  const [sep, setSep] = useState<CsvSeparator>(',');
  const run = async () => {
    setState({ busy: true, error: '' });
    try {
      const csv = await collectInventory(api, allReminders, sep);
      const url = URL.createObjectURL(new Blob([csv], { type: 'text/csv;charset=utf-8' }));
      const a = document.createElement('a');
      a.href = url;
      a.download = `nookery-${new Date().toISOString().slice(0, 10)}.csv`;
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10_000);
      setState({ busy: false, error: '' });
    } catch (e) {
      setState({ busy: false, error: errorText(e) });
    }
  };
  return (
    <div class="export">
      <button type="button" onClick={run} disabled={state.busy}>
        {t('export.button')}
      </button>
      <span aria-live="polite" class="muted">
        {state.busy && t('common.loading')}
      </span>
      <label class="check">
        <input type="checkbox" checked={allReminders} onChange={(e) => setAllReminders((e.currentTarget as HTMLInputElement).checked)} />{' '}
        {t('export.allReminders')}
      </label>
      <fieldset class="export-separator">
        <legend>{t('export.separator')}</legend>
        {(
          [
            [',', t('export.comma')],
            [';', t('export.semicolon')],
          ] as const
        ).map(([value, text]) => (
          <label class="radio" key={value}>
            <input type="radio" name="export-separator" checked={sep === value} onChange={() => setSep(value)} /> {text}
          </label>
        ))}
      </fieldset>
      {state.error && (
        <p class="error" role="alert">
          {state.error}
        </p>
      )}
    </div>
  );
}
