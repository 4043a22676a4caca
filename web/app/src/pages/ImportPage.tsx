import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ErrorMessage } from '../components/ui';
import { useApp } from '../context';
import { readCsv } from '../csvRead';
import { getLang, t } from '../i18n';
import {
  MAX_IMPORT_BYTES,
  MAX_IMPORT_ROWS,
  planImport,
  plannedPath,
  readRecords,
  type DuplicateMode,
  type Existing,
  type ImportPlan,
  type ImportRecord,
  type RefusedRow,
} from '../importPlan';
import { importMadeText, runImport, type ImportOutcome } from '../importRun';
import { pathText } from '../places';
import { decodeText, ENCODINGS, type Decoded, type Encoding } from '../textDecode';
import type { Tag, ThingExt } from '../types';

/** Lists in the preview show this many entries, then how many more there are. */
const SHOWN = 50;
/** Titles in the lists are cut after this many characters: a row may hold a whole book. */
const TITLE_SHOWN = 120;

const ENCODING_NAMES: Record<Encoding, string> = {
  'utf-8': 'UTF-8',
  'windows-1251': 'Windows-1251',
  'koi8-r': 'KOI8-R',
  ibm866: 'DOS 866',
  'windows-1252': 'Windows-1252',
  'utf-16le': 'UTF-16 LE',
  'utf-16be': 'UTF-16 BE',
};

const short = (title: string) => (title.length > TITLE_SHOWN ? `${title.slice(0, TITLE_SHOWN)}…` : title);

type Loaded = { records: ImportRecord[]; format: 'export' | 'simple'; existing: Existing; tags: Tag[]; fileName: string };

function refusalText(r: RefusedRow): string {
  switch (r.reason) {
    case 'emptyTitle':
      return t('import.emptyTitle');
    case 'badDate':
      return t('import.badDate', { date: r.cell });
    case 'noPlace':
      return t('import.noPlace');
    case 'badQuantity':
      return t('import.badQuantity', { cell: r.cell });
    case 'unknownPlace':
      return t('import.unknownPlace', { place: r.cell });
    default:
      return t('import.badType', { type: r.cell });
  }
}

function More({ n }: { n: number }) {
  return n > SHOWN ? <li class="muted">{t('import.more', { n: n - SHOWN })}</li> : null;
}

export function ImportPage() {
  const { api, index, reloadTree, reloadDue } = useApp();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [refusal, setRefusal] = useState('');
  const [loadError, setLoadError] = useState<unknown>(null);
  const [reading, setReading] = useState(false);
  const [mode, setMode] = useState<DuplicateMode>('skip');
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [outcome, setOutcome] = useState<ImportOutcome | null>(null);
  const [ranPlan, setRanPlan] = useState<ImportPlan | null>(null);
  const [file, setFile] = useState<File | null>(null);
  const [encoding, setEncoding] = useState<Encoding | 'auto'>('auto');
  const [decoded, setDecoded] = useState<Pick<Decoded, 'encoding' | 'by'> | null>(null);
  const stop = useRef(false);
  // Leaving the page stops the import after the requests in flight.
  useEffect(
    () => () => {
      stop.current = true;
    },
    [],
  );

  const plan = useMemo(() => (loaded ? planImport(loaded, loaded.existing, mode) : null), [loaded, mode]);
  const running = progress !== null && outcome === null;

  const choose = async (file: File | undefined, enc: Encoding | 'auto' = encoding) => {
    setFile(file ?? null);
    setDecoded(null);
    setLoaded(null);
    setOutcome(null);
    setRanPlan(null);
    setProgress(null);
    setRefusal('');
    setLoadError(null);
    if (!file) return;
    if (file.size > MAX_IMPORT_BYTES) {
      setRefusal(t('import.tooLarge', { mb: MAX_IMPORT_BYTES / 1024 / 1024 }));
      return;
    }
    setReading(true);
    try {
      const text = decodeText(new Uint8Array(await file.arrayBuffer()), enc);
      setDecoded({ encoding: text.encoding, by: text.by });
      const read = readCsv(text.text, MAX_IMPORT_ROWS + 1);
      if (!read.ok) {
        setRefusal(read.reason === 'rows' ? t('import.tooManyRows', { n: read.limit }) : t('import.openQuote', { line: read.line }));
        return;
      }
      const cols = readRecords(read.rows, read.lines);
      if (!cols.ok) {
        setRefusal(t('import.missingColumns', { columns: cols.missing.join(', ') }));
        return;
      }
      // What exists decides the duplicates: the tree, every thing (one listing per top place) and the tags.
      const tree = await api.placeTree();
      const [lists, tags] = await Promise.all([Promise.all(tree.map((top) => api.placeThings(top.place.id))), api.tags()]);
      const things: ThingExt[] = lists.flat();
      setLoaded({ records: cols.records, format: cols.format, existing: { tree, things, tags }, tags, fileName: file.name });
    } catch (e) {
      setLoadError(e);
    } finally {
      setReading(false);
    }
  };

  const start = async () => {
    if (!plan || !loaded) return;
    stop.current = false;
    setRanPlan(plan);
    setProgress({ done: 0, total: plan.tags.length + plan.places.length + plan.things.length });
    const result = await runImport(api, plan, loaded.tags, {
      stopped: () => stop.current,
      progress: (done, total) => setProgress({ done, total }),
    });
    setOutcome(result);
    void reloadTree();
    void reloadDue();
  };

  const existingTitle = (id: number) => pathText(index, id) || `#${id}`;
  const pathOf = (p: ImportPlan, ref: ImportPlan['things'][number]['place']) => {
    const { titles, more } = plannedPath(p, ref, existingTitle);
    return (more ? '… / ' : '') + titles.join(' / ');
  };

  return (
    <main id="main" class="import">
      <h1>{t('import.title')}</h1>
      <p>{t('import.hint')}</p>
      <p class="muted small">{t('import.pathHint')}</p>
      <label for="import-file">{t('import.file')}</label>
      <input
        id="import-file"
        type="file"
        accept=".csv,text/csv,text/plain"
        disabled={running}
        onChange={(e) => void choose((e.currentTarget as HTMLInputElement).files?.[0])}
      />
      <label for="import-encoding">{t('import.encoding')}</label>
      <select
        id="import-encoding"
        value={encoding}
        disabled={running}
        onChange={(e) => {
          const enc = (e.currentTarget as HTMLSelectElement).value as Encoding | 'auto';
          setEncoding(enc);
          if (file) void choose(file, enc);
        }}
      >
        <option value="auto">{t('import.encodingAuto')}</option>
        {ENCODINGS.map((enc) => (
          <option key={enc} value={enc}>
            {ENCODING_NAMES[enc]}
          </option>
        ))}
      </select>
      {decoded && (
        <p class={decoded.by === 'guess' ? 'warn' : 'muted small'} data-testid="import-encoding" role="status">
          {t(decoded.by === 'guess' ? 'import.readAsGuess' : 'import.readAs', { encoding: ENCODING_NAMES[decoded.encoding] })}
        </p>
      )}
      {reading && <p aria-live="polite">{t('common.loading')}</p>}
      {refusal && (
        <p class="error" role="alert">
          {refusal}
        </p>
      )}
      <ErrorMessage error={loadError} />

      {plan && loaded && !ranPlan && (
        <section aria-labelledby="preview-h" class="card">
          <h2 id="preview-h">{t('import.preview', { name: loaded.fileName })}</h2>
          <ul class="import-summary" data-testid="import-summary">
            <li>{t('import.places', { n: plan.places.length })}</li>
            <li>{t('import.things', { n: plan.things.length })}</li>
            <li>{t('import.tags', { n: plan.tags.length })}</li>
            <li>{t('import.reminders', { n: plan.reminders })}</li>
          </ul>

          {plan.duplicates.length > 0 && (
            <fieldset>
              <legend>{t('import.duplicates', { n: plan.duplicates.length })}</legend>
              <ul class="import-list" data-testid="import-duplicates">
                {plan.duplicates.slice(0, SHOWN).map((d) => (
                  <li key={`${d.kind}${d.line}${d.placeId}`}>
                    {d.kind === 'place'
                      ? t('import.dupPlace', { line: d.line, title: short(d.title) })
                      : t('import.dupThing', { line: d.line, title: short(d.title), place: existingTitle(d.placeId) })}
                  </li>
                ))}
                <More n={plan.duplicates.length} />
              </ul>
              <label class="radio">
                <input type="radio" name="dup" checked={mode === 'skip'} onChange={() => setMode('skip')} /> {t('import.skipDuplicates')}
              </label>
              <label class="radio">
                <input type="radio" name="dup" checked={mode === 'create'} onChange={() => setMode('create')} />{' '}
                {t('import.createDuplicates')}
              </label>
            </fieldset>
          )}

          {plan.refused.length > 0 && <Refused rows={plan.refused} />}

          <details>
            <summary>{t('import.whatComes')}</summary>
            <ul class="import-list">
              {plan.places.slice(0, SHOWN).map((_p, i) => (
                <li key={`p${i}`}>{pathOf(plan, { planned: i })}</li>
              ))}
              <More n={plan.places.length} />
            </ul>
            <ul class="import-list">
              {plan.things.slice(0, SHOWN).map((th, i) => (
                <li key={`t${i}`}>
                  {short(th.title)} <span class="muted">— {pathOf(plan, th.place)}</span>
                  {th.tags.length > 0 && <span class="muted"> · {th.tags.join(', ')}</span>}
                </li>
              ))}
              <More n={plan.things.length} />
            </ul>
          </details>

          <button type="button" class="primary" onClick={start} disabled={plan.places.length + plan.things.length + plan.tags.length === 0}>
            {t('import.start')}
          </button>
        </section>
      )}

      {progress && (
        <section aria-labelledby="run-h" class="card">
          <h2 id="run-h">{t('import.running')}</h2>
          <progress max={progress.total} value={progress.done} aria-labelledby="run-h" />
          <p aria-live="polite" data-testid="import-progress">
            {t('import.progress', { done: progress.done, total: progress.total })}
          </p>
          {running && (
            <button
              type="button"
              onClick={() => {
                stop.current = true;
              }}
            >
              {t('import.stop')}
            </button>
          )}
        </section>
      )}

      {outcome && ranPlan && (
        <section aria-labelledby="report-h" class="card" data-testid="import-report">
          <h2 id="report-h">{t('import.report')}</h2>
          <p role="status">{importMadeText(getLang(), outcome)}</p>
          {outcome.stoppedAt && (
            <p class="warn" data-testid="import-stopped">
              {outcome.stoppedAt.line > 0
                ? t('import.stoppedAt', { line: outcome.stoppedAt.line, title: outcome.stoppedAt.title })
                : t('import.stoppedTags')}
            </p>
          )}
          {outcome.failures.length > 0 && (
            <>
              <h3>{t('import.failed', { n: outcome.failures.length })}</h3>
              <ul class="import-list" data-testid="import-failures">
                {outcome.failures.map((f, i) => (
                  <li key={i}>
                    {f.line > 0 ? t('import.rowLine', { line: f.line, title: short(f.title) }) : `“${short(f.title)}”`}: {f.message}
                  </li>
                ))}
              </ul>
            </>
          )}
          {ranPlan.refused.length > 0 && <Refused rows={ranPlan.refused} limit={MAX_IMPORT_ROWS} />}
          <p>
            <a href="#/">{t('nav.places')}</a>
          </p>
        </section>
      )}
    </main>
  );
}

function Refused({ rows, limit = SHOWN }: { rows: RefusedRow[]; limit?: number }) {
  return (
    <>
      <h3>{t('import.refused', { n: rows.length })}</h3>
      <ul class="import-list" data-testid="import-refused">
        {rows.slice(0, limit).map((r) => (
          <li key={r.line}>
            {t('import.rowLine', { line: r.line, title: short(r.title) })}: {refusalText(r)}
          </li>
        ))}
        {rows.length > limit && <li class="muted">{t('import.more', { n: rows.length - limit })}</li>}
      </ul>
    </>
  );
}
