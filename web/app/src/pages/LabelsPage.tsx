import { useEffect, useMemo, useState } from 'preact/hooks';
import { LabelFace, LabelPrint } from '../components/LabelPrint';
import { useApp } from '../context';
import { t, type MessageKey } from '../i18n';
import { LABEL_SHEETS, labelBase, labelsStayHome, leafIds, sheetById, type LabelSheet } from '../labels';
import { flatten, pathText } from '../places';
import { fold } from '../search';

const SHEET_KEY = 'nookery.labelSheet';

const SHEET_NAMES: Record<LabelSheet['id'], MessageKey> = {
  'a4-3x8': 'labels.a4x24',
  'a4-2x7': 'labels.a4x14',
  'letter-3x10': 'labels.letterx30',
};

/** The sheet last printed on, kept for the next time (and for one-tap printing). */
export function savedSheet(): LabelSheet {
  try {
    return sheetById(localStorage.getItem(SHEET_KEY));
  } catch {
    return sheetById(null);
  }
}

/** Prints the labels of these places on the saved sheet, and nothing else of the page. */
export function printLabels(): void {
  document.documentElement.classList.add('printing-labels');
  const done = () => {
    document.documentElement.classList.remove('printing-labels');
    removeEventListener('afterprint', done);
  };
  addEventListener('afterprint', done);
  window.print();
}

export function LabelsPage({ ids }: { ids: number[] }) {
  const { tree, index, publicUrl, httpsPort } = useApp();
  const base = labelBase(publicUrl, location, httpsPort);
  const [chosen, setChosen] = useState<Set<number>>(() => new Set(ids));
  const [sheet, setSheet] = useState<LabelSheet>(savedSheet);
  const [filter, setFilter] = useState('');
  const all = useMemo(() => flatten(tree), [tree]);
  useEffect(() => {
    try {
      localStorage.setItem(SHEET_KEY, sheet.id);
    } catch {
      // the choice then lasts for this page only
    }
  }, [sheet]);
  const toggle = (id: number) => {
    const s = new Set(chosen);
    if (s.has(id)) s.delete(id);
    else s.add(id);
    setChosen(s);
  };
  const f = fold(filter.trim());
  const listed = f ? all.filter((e) => fold(`${pathText(index, e.place.id)}`).includes(f)) : all;
  const labels = all.filter((e) => chosen.has(e.place.id)).map((e) => e.place);
  const perSheet = sheet.cols * sheet.rows;
  return (
    <main id="main" class="labels-page">
      <div class="no-print">
        <h1>{t('labels.title')}</h1>
        <p class="muted">{t('labels.hint')}</p>
        {labelsStayHome(base) && (
          <p class="notice labels-stay-home" role="alert">
            {t('labels.stayHome', { url: base })}
          </p>
        )}
        <fieldset class="card label-sheets">
          <legend>{t('labels.sheet')}</legend>
          {LABEL_SHEETS.map((s) => (
            <label class="radio" key={s.id}>
              <input type="radio" name="label-sheet" checked={s.id === sheet.id} onChange={() => setSheet(s)} />
              <span>{t(SHEET_NAMES[s.id])}</span>
            </label>
          ))}
        </fieldset>
        <div class="row">
          <button type="button" class="primary" disabled={labels.length === 0} onClick={printLabels}>
            {t('labels.print', { n: labels.length })}
          </button>
          <span class="muted small">{labels.length > 0 && t('labels.sheets', { n: Math.ceil(labels.length / perSheet) })}</span>
        </div>
        <fieldset class="card label-choice">
          <legend>{t('labels.choose')}</legend>
          <div class="row">
            <button type="button" onClick={() => setChosen(new Set(leafIds(index)))}>
              {t('labels.leaves')}
            </button>
            <button type="button" onClick={() => setChosen(new Set(all.map((e) => e.place.id)))}>
              {t('labels.all')}
            </button>
            <button type="button" onClick={() => setChosen(new Set())}>
              {t('labels.none')}
            </button>
          </div>
          <label for="label-filter" class="visually-hidden">
            {t('picker.filter')}
          </label>
          <input
            id="label-filter"
            type="search"
            placeholder={t('picker.filter')}
            value={filter}
            onInput={(e) => setFilter((e.currentTarget as HTMLInputElement).value)}
          />
          <ul class="checklist picker-list">
            {listed.map(({ place, depth }) => (
              <li key={place.id} style={{ paddingInlineStart: `${Math.min(depth, 6) * 0.8}rem` }}>
                <label>
                  <input type="checkbox" checked={chosen.has(place.id)} onChange={() => toggle(place.id)} />
                  {place.title}
                </label>
              </li>
            ))}
          </ul>
        </fieldset>
        <ul class="label-sheet" aria-label={t('labels.preview')}>
          {labels.map((place) => (
            <li class="label" key={place.id}>
              <LabelFace place={place} />
            </li>
          ))}
        </ul>
      </div>
      <LabelPrint places={labels} sheet={sheet} />
    </main>
  );
}
