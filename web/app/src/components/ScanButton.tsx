import type { ComponentType } from 'preact';
import { useState } from 'preact/hooks';
import { t } from '../i18n';

type Dialog = ComponentType<{ onClose: () => void }>;

// The scanner and its decoder are fetched on the first tap, not with the page.
let loaded: Dialog | null = null;

const ICON = 'M4 8V5a1 1 0 0 1 1-1h3M16 4h3a1 1 0 0 1 1 1v3M20 16v3a1 1 0 0 1-1 1h-3M8 20H5a1 1 0 0 1-1-1v-3M4 12h16';

export function ScanButton() {
  const [Open, setOpen] = useState<Dialog | null>(null);
  const [failed, setFailed] = useState(false);
  const open = async () => {
    setFailed(false);
    try {
      loaded ??= (await import('./ScanDialog')).ScanDialog;
      setOpen(() => loaded);
    } catch {
      setFailed(true);
    }
  };
  return (
    <>
      <button type="button" class="nav-button" onClick={() => void open()} aria-haspopup="dialog">
        <span class="nav-icon" aria-hidden="true">
          <svg viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round">
            <path d={ICON} />
          </svg>
        </span>
        <span class="nav-label">{t('scan.button')}</span>
      </button>
      {failed && (
        <p class="error scan-failed" role="alert">
          {t('scan.noDecoder')}
        </p>
      )}
      {Open && <Open onClose={() => setOpen(null)} />}
    </>
  );
}
