import { useEffect, useMemo, useState } from 'preact/hooks';
import { useApp } from '../context';
import { useAction, useLoad } from '../hooks';
import { getLang, t } from '../i18n';
import { href } from '../router';
import {
  adjustStock,
  checkDraft,
  countText,
  draftOf,
  getStock,
  lowStocks,
  placeStocks,
  removeStock,
  setStock,
  Stepper,
  stockChanges,
  UNIT_SUGGESTIONS,
  type DraftCheck,
  type Stock,
  type StockDraft,
} from '../stock';
import { UNDO_MS } from '../undo';
import { When } from './When';
import { ErrorMessage, Loading } from './ui';

/** One Stepper for a page: steps on the same thing go out one after another. */
export function useStepper(): Stepper {
  const { api } = useApp();
  const [, redraw] = useState(0);
  return useMemo(
    () =>
      new Stepper(
        (id, by) => adjustStock(api, id, by),
        () => redraw((n) => n + 1),
        UNDO_MS,
      ),
    [api],
  );
}

function signed(n: number): string {
  const text = new Intl.NumberFormat(getLang(), { maximumFractionDigits: 3 }).format(Math.abs(n));
  return n < 0 ? `−${text}` : `+${text}`;
}

export function LowMark({ stock }: { stock: Stock | undefined | null }) {
  if (!stock?.low) return null;
  return <span class="low-mark">{t('stock.low')}</span>;
}

/** − count + with an Undo of the latest taps; each tap is one step of 1. */
export function StockStepper(props: { stock: Stock; title: string; stepper: Stepper; onStock: (s: Stock) => void }) {
  const { stock, stepper } = props;
  const act = useAction();
  const id = stock.thing_id;
  const pending = stepper.pending(id);
  const step = (by: number) => void act.run(() => stepper.step(id, by).then(props.onStock));
  return (
    <span class="stepper">
      <button
        type="button"
        class="step"
        aria-label={t('stock.less', { title: props.title })}
        disabled={stock.count < 1}
        onClick={() => step(-1)}
      >
        −
      </button>
      <output class="count" aria-live="polite" id={`stock-count-${id}`}>
        {countText(stock.count, stock.unit, getLang())}
      </output>
      <button type="button" class="step" aria-label={t('stock.more', { title: props.title })} onClick={() => step(1)}>
        +
      </button>
      <LowMark stock={stock} />
      {pending !== 0 && (
        <button
          type="button"
          class="link undo-step"
          onClick={() => {
            const sent = stepper.undo(id);
            if (sent) void act.run(() => sent.then(props.onStock));
          }}
        >
          {t('stock.undo', { step: signed(pending) })}
        </button>
      )}
      <ErrorMessage error={act.error} />
    </span>
  );
}

function refusalText(check: DraftCheck): string {
  if (check.ok) return '';
  if (check.reason === 'unit') return t('stock.unitTooLong');
  if (check.reason === 'needsCount') return t('stock.needsCount');
  if (check.reason === 'decimals') return t('stock.decimals');
  if (check.reason === 'large') return t('stock.tooLarge');
  return t('stock.notNumber');
}

/** The count, unit and low-at fields of a form; refusal is the draft's check, shown by its field. */
export function StockFields(props: { idPrefix: string; value: StockDraft; onChange: (d: StockDraft) => void; check?: DraftCheck }) {
  const { idPrefix: p, value, check } = props;
  const wrong = check && !check.ok ? check.field : null;
  const field = (name: keyof StockDraft, label: string, extra: Record<string, unknown>) => (
    <span class="stock-field">
      <label for={`${p}-${name}`}>{label}</label>
      <input
        id={`${p}-${name}`}
        value={value[name]}
        aria-invalid={wrong === name}
        aria-describedby={wrong === name ? `${p}-stock-refusal` : undefined}
        onInput={(e) => props.onChange({ ...value, [name]: (e.currentTarget as HTMLInputElement).value })}
        {...extra}
      />
    </span>
  );
  return (
    <fieldset class="stock-fields">
      <legend>{t('stock.title')}</legend>
      <div class="row">
        {field('count', t('stock.count'), { inputMode: 'decimal', autoComplete: 'off', size: 6 })}
        {field('unit', t('stock.unit'), { list: `${p}-units`, autoComplete: 'off', maxLength: 20, size: 6 })}
        {field('lowAt', t('stock.lowAt'), { inputMode: 'decimal', autoComplete: 'off', size: 6 })}
      </div>
      <datalist id={`${p}-units`}>
        {UNIT_SUGGESTIONS.map((u) => (
          <option key={u} value={u} />
        ))}
      </datalist>
      {check && !check.ok && (
        <p class="error" role="alert" id={`${p}-stock-refusal`}>
          {refusalText(check)}
        </p>
      )}
    </fieldset>
  );
}

/** The thing page's stock: the stepper, the fields to set it, and its latest changes. */
export function StockSection({ thingId, title }: { thingId: number; title: string }) {
  const { api } = useApp();
  const stock = useLoad(() => getStock(api, thingId), [thingId]);
  const changes = useLoad(() => stockChanges(api, thingId), [thingId]);
  const stepper = useStepper();
  const [shown, setShown] = useState<Stock | null | undefined>(undefined);
  const [draft, setDraft] = useState<StockDraft>(draftOf(null));
  const [check, setCheck] = useState<DraftCheck | undefined>(undefined);
  const act = useAction();
  useEffect(() => {
    setShown(stock.data);
    if (stock.data !== undefined) setDraft(draftOf(stock.data));
  }, [stock.data]);
  const current = shown === undefined ? stock.data : shown;
  const afterStep = (s: Stock) => {
    setShown(s);
    setDraft(draftOf(s));
    void changes.reload();
  };
  if (stock.loading && stock.data === undefined) return <Loading />;
  return (
    <>
      <ErrorMessage error={stock.error ?? changes.error} onRetry={() => Promise.all([stock.reload(), changes.reload()])} />
      {current ? (
        <StockStepper stock={current} title={title} stepper={stepper} onStock={afterStep} />
      ) : (
        <p class="muted">{t('stock.none')}</p>
      )}
      <form
        class="card stack"
        onSubmit={async (e) => {
          e.preventDefault();
          const c = checkDraft(draft);
          setCheck(c);
          if (!c.ok) return;
          await act.run(async () => {
            if (c.stock) afterStep(await setStock(api, thingId, c.stock));
            else if (current) {
              await removeStock(api, thingId);
              setShown(null);
              void changes.reload();
            }
          });
        }}
      >
        <StockFields idPrefix="thing-stock" value={draft} onChange={setDraft} check={check} />
        <p class="muted small">{t('stock.blankRemoves')}</p>
        <ErrorMessage error={act.error} onRetry={act.retry} />
        <button type="submit" class="primary" disabled={act.busy}>
          {t('stock.save')}
        </button>
      </form>
      {(changes.data ?? []).length > 0 && (
        <details class="stock-changes">
          <summary>{t('stock.changes', { n: changes.data!.length })}</summary>
          <ul>
            {changes.data!.map((c, i) => (
              <li key={i}>
                {c.step === null ? t('stock.setTo') : signed(c.step)} → {countText(c.count, current?.unit ?? null, getLang())} · {c.account}{' '}
                · <When display={c.created_at} />
              </li>
            ))}
          </ul>
        </details>
      )}
    </>
  );
}

/** The home page's count of things running low, opening to the list with their places. */
export function LowStockSummary() {
  const { api } = useApp();
  const low = useLoad(() => lowStocks(api), []);
  if (low.error) return <ErrorMessage error={low.error} onRetry={low.reload} />;
  if (!low.data || low.data.length === 0) return null;
  return (
    <section class="card low-summary" aria-labelledby="low-h">
      <details>
        <summary>
          <h2 id="low-h">{t('stock.lowCount', { n: low.data.length })}</h2>
        </summary>
        <ul class="low-list">
          {low.data.map((l) => (
            <li key={l.thing_id}>
              <a href={href({ name: 'thing', id: l.thing_id })}>{l.title}</a>{' '}
              <span class="count">{countText(l.count, l.unit, getLang())}</span>{' '}
              <span class="muted small">{l.path.map((p) => p.title).join(' › ')}</span>
            </li>
          ))}
        </ul>
      </details>
    </section>
  );
}

/** The stocks of a place's subtree, read beside the listing (which does not carry them). */
export function usePlaceStocks(placeId: number, things: readonly unknown[]) {
  const { api } = useApp();
  const loaded = useLoad(() => placeStocks(api, placeId), [placeId, things]);
  const [map, setMap] = useState<ReadonlyMap<number, Stock>>(new Map());
  useEffect(() => {
    if (loaded.data) setMap(loaded.data);
  }, [loaded.data]);
  const put = (s: Stock) => setMap((m) => new Map(m).set(s.thing_id, s));
  return { map, put, error: loaded.error, reload: loaded.reload };
}
