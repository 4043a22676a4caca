import { useApp } from '../context';
import { errorText } from '../errors';
import { t } from '../i18n';
import type { Deletion } from '../undo';

function goesWith(d: Deletion): string {
  const parts: string[] = [];
  if (d.things > 0) parts.push(t('undo.things', { n: d.things }));
  if (d.photos > 0) parts.push(t('undo.photos', { n: d.photos }));
  return parts.length > 0 ? t('undo.with', { list: parts.join(', ') }) : '';
}

/** One line per deletion waiting (with its Undo), and per deletion the service refused. */
export function UndoBar() {
  const { deletions } = useApp();
  const items = deletions.list();
  if (items.length === 0) return null;
  return (
    <div class="undo-bar" role="status" aria-live="polite">
      {items.map((d) =>
        d.state === 'failed' ? (
          <p class="undo-item error" key={d.key} role="alert">
            <span>{t('undo.failed', { title: d.title, error: errorText(d.error) })}</span>
            <button type="button" onClick={() => deletions.dismiss(d.key)}>
              {t('common.close')}
            </button>
          </p>
        ) : (
          <p class="undo-item" key={d.key}>
            <span>
              <strong>{t('undo.deleted')}</strong> · “{d.title}”{goesWith(d) && ` ${goesWith(d)}`}
            </span>
            <button type="button" disabled={d.state !== 'waiting'} onClick={() => deletions.undo(d.key)}>
              {t('undo.undo')}
            </button>
          </p>
        ),
      )}
    </div>
  );
}
