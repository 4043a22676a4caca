import { useState } from 'preact/hooks';
import { ApiError, type Api } from '../api';
import { errorText } from '../errors';
import { t } from '../i18n';

export function Login({ api, notice, onSignedIn }: { api: Api; notice: string; onSignedIn: (token: string, name: string) => void }) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  return (
    <main id="main" class="login">
      <h1>Nookery</h1>
      <p class="muted">{t('login.intro')}</p>
      {notice && (
        <p class="notice" role="status">
          {notice}
        </p>
      )}
      <form
        class="card stack"
        onSubmit={async (e) => {
          e.preventDefault();
          setBusy(true);
          setError('');
          try {
            onSignedIn(await api.login(username, password), username);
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
          type="password"
          autocomplete="current-password"
          required
          value={password}
          onInput={(e) => setPassword((e.currentTarget as HTMLInputElement).value)}
        />
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        <button type="submit" class="primary" disabled={busy}>
          {t('login.submit')}
        </button>
      </form>
    </main>
  );
}
