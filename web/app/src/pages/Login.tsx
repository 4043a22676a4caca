import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError, type Api } from '../api';
import { errorText } from '../errors';
import { LANGS, t, type Lang } from '../i18n';

export const LANG_NAMES: Record<Lang, string> = { en: 'English', ru: 'Русский' };

/** The interface language, chosen before signing in as well as after. */
function LanguageSwitch({ lang, setLang }: { lang: Lang; setLang: (l: Lang) => void }) {
  return (
    <div class="row lang-switch" role="group" aria-label={t('account.language')}>
      {LANGS.map((l) => (
        <button type="button" key={l} lang={l} aria-pressed={lang === l} onClick={() => setLang(l)}>
          {LANG_NAMES[l]}
        </button>
      ))}
    </div>
  );
}

/**
 * Sign-in. As a page when nobody is signed in; as a dialog over the page when the service
 * refused the token, so that the page and what was typed on it stay for after.
 */
export function Login({
  api,
  notice,
  onSignedIn,
  dialog = false,
  initialName = '',
  lang,
  setLang,
}: {
  api: Api;
  notice: string;
  lang: Lang;
  setLang: (l: Lang) => void;
  onSignedIn: (token: string, name: string, remember: boolean) => void;
  dialog?: boolean;
  initialName?: string;
}) {
  const [username, setUsername] = useState(initialName);
  const [password, setPassword] = useState('');
  // On by default: this is mostly a household's own phone; a shared computer unticks it.
  const [remember, setRemember] = useState(true);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const box = useRef<HTMLDialogElement>(null);
  const passwordInput = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!dialog) return;
    box.current?.showModal();
    if (initialName) passwordInput.current?.focus();
  }, []);

  const form = (
    <form
      class="card stack"
      onSubmit={async (e) => {
        e.preventDefault();
        setBusy(true);
        setError('');
        try {
          const token = await api.login(username, password);
          box.current?.close();
          onSignedIn(token, username, remember);
        } catch (err) {
          // A 403 here is a wrong name or password, not an ended session.
          setError(err instanceof ApiError && err.status === 403 ? t('login.wrong') : errorText(err));
        } finally {
          setBusy(false);
        }
      }}
    >
      <label for="login-name">{t('field.username')}</label>
      <input
        id="login-name"
        autocomplete="username"
        autocapitalize="none"
        autocorrect="off"
        spellcheck={false}
        required
        value={username}
        onInput={(e) => setUsername((e.currentTarget as HTMLInputElement).value)}
      />
      <label for="login-password">{t('field.password')}</label>
      <input
        id="login-password"
        ref={passwordInput}
        type="password"
        autocomplete="current-password"
        required
        value={password}
        onInput={(e) => setPassword((e.currentTarget as HTMLInputElement).value)}
      />
      <label class="check">
        <input type="checkbox" checked={remember} onChange={(e) => setRemember((e.currentTarget as HTMLInputElement).checked)} />
        <span>
          {t('login.remember')}
          <span class="muted small block">{t('login.rememberHint')}</span>
        </span>
      </label>
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      <button type="submit" class="primary" disabled={busy}>
        {t('login.submit')}
      </button>
    </form>
  );

  if (dialog) {
    return (
      <dialog class="sheet login-again" ref={box} aria-labelledby="login-again-h" onCancel={(e) => e.preventDefault()}>
        <h2 id="login-again-h">{t('login.again')}</h2>
        <p class="notice" role="status">
          {notice}
        </p>
        <p class="muted small">{t('login.kept')}</p>
        {form}
      </dialog>
    );
  }
  return (
    <main id="main" class="login">
      <LanguageSwitch lang={lang} setLang={setLang} />
      <h1>Nookery</h1>
      <p class="muted">{t('login.intro')}</p>
      {notice && (
        <p class="notice" role="status">
          {notice}
        </p>
      )}
      {form}
    </main>
  );
}
