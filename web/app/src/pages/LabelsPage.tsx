import { useMemo, useState } from 'preact/hooks';
import { QrCode } from '../components/Qr';
import { useApp } from '../context';
import { t } from '../i18n';
import { flatten, INDENT_MAX, pathText } from '../places';
import { placePageUrl } from '../router';

export function LabelsPage({ ids }: { ids: number[] }) {
  const { tree, index } = useApp();
  const [chosen, setChosen] = useState<Set<number>>(() => new Set(ids));
  const all = useMemo(() => flatten(tree), [tree]);
  const toggle = (id: number) => {
    const s = new Set(chosen);
    if (s.has(id)) s.delete(id);
    else s.add(id);
    setChosen(s);
  };
  const labels = all.filter((e) => chosen.has(e.place.id));
  return (
    <main id="main">
      <h1 class="no-print">{t('labels.title')}</h1>
      <p class="muted no-print">{t('labels.hint')}</p>
      <fieldset class="card no-print label-choice">
        <legend>{t('labels.choose')}</legend>
        <div class="row">
          <button type="button" onClick={() => setChosen(new Set(all.map((e) => e.place.id)))}>
            {t('labels.all')}
          </button>
          <button type="button" onClick={() => setChosen(new Set())}>
            {t('labels.none')}
          </button>
        </div>
        <ul class="checklist">
          {all.map(({ place, depth }) => (
            <li key={place.id} style={{ paddingInlineStart: `${Math.min(depth, INDENT_MAX) * 1.2}rem` }}>
              <label>
                <input type="checkbox" checked={chosen.has(place.id)} onChange={() => toggle(place.id)} />
                {place.title}
              </label>
            </li>
          ))}
        </ul>
      </fieldset>
      <div class="row no-print">
        <button type="button" class="primary" disabled={labels.length === 0} onClick={() => window.print()}>
          {t('labels.print', { n: labels.length })}
        </button>
      </div>
      <ul class="label-sheet" aria-label={t('labels.sheet')}>
        {labels.map(({ place }) => (
          <li class="label" key={place.id}>
            <QrCode text={placePageUrl(location, place.id)} label={t('labels.qrOf', { title: place.title })} />
            <strong>{place.title}</strong>
            <span class="small">{pathText(index, place.id)}</span>
          </li>
        ))}
      </ul>
    </main>
  );
}
