import { useRef } from 'preact/hooks';
import { t } from '../i18n';
import { printLabels } from '../pages/LabelsPage';
import { href } from '../router';

export type PlaceMode = 'none' | 'rename' | 'move' | 'delete';

/**
 * A place's own actions behind one control, so that on a phone the things come right after the
 * title. Choosing an action closes the menu; a form it opens shows below it.
 */
export function PlaceMenu({ id, mode, setMode }: { id: number; mode: PlaceMode; setMode: (m: PlaceMode) => void }) {
  const menu = useRef<HTMLDetailsElement>(null);
  const close = () => menu.current?.removeAttribute('open');
  const toggle = (m: PlaceMode) => () => {
    close();
    setMode(mode === m ? 'none' : m);
  };
  return (
    <details class="menu place-menu" ref={menu}>
      <summary>{t('place.actions')}</summary>
      <div class="menu-items">
        <button type="button" aria-expanded={mode === 'rename'} onClick={toggle('rename')}>
          {t('common.rename')}
        </button>
        <button type="button" aria-expanded={mode === 'move'} onClick={toggle('move')}>
          {t('common.move')}
        </button>
        <button
          type="button"
          onClick={() => {
            close();
            printLabels();
          }}
        >
          {t('place.label')}
        </button>
        <a class="button" href={href({ name: 'labels', ids: [id] })}>
          {t('place.labelSheet')}
        </a>
        <button type="button" class="danger" aria-expanded={mode === 'delete'} onClick={toggle('delete')}>
          {t('common.delete')}
        </button>
      </div>
    </details>
  );
}
