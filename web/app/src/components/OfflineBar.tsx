import { getLang, t } from '../i18n';
import { applyUpdate, useOffline } from '../offline/client';

function when(ms: number): string {
  try {
    return new Intl.DateTimeFormat(getLang(), { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(ms));
  } catch {
    return new Date(ms).toISOString();
  }
}

/** The offline mark with the time of the copy, and the offer to reload into a new build. */
export function OfflineBar() {
  const { copiedAt, update } = useOffline();
  return (
    <>
      {copiedAt !== null && (
        <p class="offline-mark" role="status">
          {t('offline.mark', { time: when(copiedAt) })}
        </p>
      )}
      {update && (
        <p class="update-offer" role="status">
          <span>{t('offline.update')}</span>
          <button type="button" class="primary" onClick={applyUpdate}>
            {t('offline.reload')}
          </button>
        </p>
      )}
    </>
  );
}
