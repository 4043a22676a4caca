import { useState } from 'preact/hooks';
import { useApp } from '../context';
import { t } from '../i18n';
import { betterAddress } from '../secure';

const SEEN_KEY = 'nookery.secureNoticeSeen';

function seen(): boolean {
  try {
    return localStorage.getItem(SEEN_KEY) === '1';
  } catch {
    return false;
  }
}

/**
 * Said once, over plain HTTP from another machine: what works only at the secure address, with
 * a link to it and to /trust, where a phone learns to trust the household certificate.
 */
export function SecureNotice() {
  const { httpsPort } = useApp();
  const [hidden, setHidden] = useState(seen);
  const address = betterAddress(location, httpsPort);
  if (hidden || !address) return null;
  const close = () => {
    try {
      localStorage.setItem(SEEN_KEY, '1');
    } catch {
      // then it is said again on the next visit
    }
    setHidden(true);
  };
  return (
    <div class="notice secure-notice" role="note">
      <p>
        {t('secure.need')} <a href={address}>{address}</a>
      </p>
      <p>
        {t('secure.trust')} <a href="/trust">{t('secure.trustLink')}</a>
      </p>
      <button type="button" onClick={close}>
        {t('secure.ok')}
      </button>
    </div>
  );
}
