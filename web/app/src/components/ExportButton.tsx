import { useState } from 'preact/hooks';
import type { Api } from '../api';
import { useApp } from '../context';
import { inventoryCsv } from '../csv';
import { errorText } from '../errors';
import { t } from '../i18n';
import type { ThingExt } from '../types';

async function mapLimited<T, R>(items: readonly T[], limit: number, fn: (x: T) => Promise<R>, tick: () => void): Promise<R[]> {
  const out: R[] = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await fn(items[i]);
      tick();
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return out;
}

/** Reads the whole inventory: every top-level place's subtree of things, then each thing's reminder. */
export async function collectInventory(api: Api, progress: (done: number, total: number) => void) {
  const tree = await api.placeTree();
  const lists = await Promise.all(tree.map((top) => api.placeThings(top.place.id)));
  const things: ThingExt[] = lists.flat();
  let done = 0;
  const dates = await mapLimited(
    things,
    6,
    (th) => api.reminder(th.id),
    () => progress(++done, things.length),
  );
  const reminders = new Map<number, string>();
  things.forEach((th, i) => {
    const r = dates[i];
    if (r) reminders.set(th.id, r.notification_date);
  });
  return inventoryCsv(tree, things, reminders);
}

export function ExportButton() {
  const { api } = useApp();
  const [state, setState] = useState<{ busy: boolean; done: number; total: number; error: string }>({
    busy: false,
    done: 0,
    total: 0,
    error: '',
  });
  const run = async () => {
    setState({ busy: true, done: 0, total: 0, error: '' });
    try {
      const csv = await collectInventory(api, (done, total) => setState((s) => ({ ...s, done, total })));
      const url = URL.createObjectURL(new Blob([csv], { type: 'text/csv;charset=utf-8' }));
      const a = document.createElement('a');
      a.href = url;
      a.download = `nookery-${new Date().toISOString().slice(0, 10)}.csv`;
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10_000);
      setState({ busy: false, done: 0, total: 0, error: '' });
    } catch (e) {
      setState({ busy: false, done: 0, total: 0, error: errorText(e) });
    }
  };
  return (
    <div class="export">
      <button type="button" onClick={run} disabled={state.busy}>
        {t('export.button')}
      </button>
      <span aria-live="polite" class="muted">
        {state.busy && (state.total > 0 ? t('export.progress', { done: state.done, total: state.total }) : t('common.loading'))}
      </span>
      {state.error && (
        <p class="error" role="alert">
          {state.error}
        </p>
      )}
    </div>
  );
}
