import { useState } from 'preact/hooks';
import { ApiError, TOKEN_REVOKED } from '../api';
import { ExportButton } from '../components/ExportButton';
import { ReminderDelivery } from '../components/ReminderDelivery';
import { ErrorMessage } from '../components/ui';
import { useApp } from '../context';
import { useAction } from '../hooks';
import { LANGS, t } from '../i18n';
import { LANG_NAMES } from './Login';

export function AccountPage() {
  const { username, lang, setLang, signOut } = useApp();
  return (
    <main id="main">
      <h1>{t('account.title')}</h1>
      <p>{username ? t('account.signedInAs', { name: username }) : ''}</p>

      <section class="card stack" aria-labelledby="lang-h">
        <h2 id="lang-h">{t('account.language')}</h2>
        <div class="row" role="radiogroup" aria-labelledby="lang-h">
          {LANGS.map((l) => (
            <label key={l} class="radio">
              <input type="radio" name="lang" value={l} checked={lang === l} onChange={() => setLang(l)} />
              <span lang={l}>{LANG_NAMES[l]}</span>
            </label>
          ))}
        </div>
      </section>

      <ChangeName />
      <ChangePassword />
      <AddAccount />
      <ReminderDelivery />

      <section class="card stack" aria-labelledby="export-h">
        <h2 id="export-h">{t('export.title')}</h2>
        <p class="muted small">{t('export.hint')}</p>
        <ExportButton />
      </section>

      <button type="button" class="danger" onClick={() => signOut()}>
        {t('account.signOut')}
      </button>
    </main>
  );
}

function ChangeName() {
  const { api, signOut } = useApp();
  const [name, setName] = useState('');
  const act = useAction();
  return (
    <form
      class="card stack"
      onSubmit={async (e) => {
        e.preventDefault();
        // The token names the old account name, so the service will no longer know it.
        if (await act.run(() => api.updateUser({ username: name }))) signOut(t('account.nameChanged', { name: name.trim() }));
      }}
    >
      <h2>{t('account.changeName')}</h2>
      <label for="new-name">{t('account.newName')}</label>
      <input
        id="new-name"
        required
        autocomplete="username"
        value={name}
        onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
      />
      <p class="muted small">{t('account.nameHint')}</p>
      <ErrorMessage error={act.error} />
      <button type="submit" disabled={act.busy || name.trim() === ''}>
        {t('common.save')}
      </button>
    </form>
  );
}

// 403 {} to a change of the password: the current one was wrong (a revoked token says so in words).
const wrongCurrent = (e: unknown) => e instanceof ApiError && e.status === 403 && e.serverMessage !== TOKEN_REVOKED;

function ChangePassword() {
  const { api, renewToken } = useApp();
  const [current, setCurrent] = useState('');
  const [pw, setPw] = useState('');
  const [again, setAgain] = useState('');
  const [mismatch, setMismatch] = useState(false);
  const [done, setDone] = useState(false);
  const act = useAction();
  return (
    <form
      class="card stack"
      onSubmit={async (e) => {
        e.preventDefault();
        setDone(false);
        if (pw !== again) {
          setMismatch(true);
          return;
        }
        setMismatch(false);
        let token = '';
        const sent = await act.run(async () => {
          token = await api.changePassword(current, pw);
        });
        if (sent) {
          renewToken(token);
          setCurrent('');
          setPw('');
          setAgain('');
          setDone(true);
        }
      }}
    >
      <h2>{t('account.changePassword')}</h2>
      <label for="current-password">{t('account.currentPassword')}</label>
      <input
        id="current-password"
        type="password"
        required
        autocomplete="current-password"
        value={current}
        onInput={(e) => setCurrent((e.currentTarget as HTMLInputElement).value)}
      />
      <label for="new-password">{t('account.newPassword')}</label>
      <input
        id="new-password"
        type="password"
        required
        autocomplete="new-password"
        value={pw}
        onInput={(e) => setPw((e.currentTarget as HTMLInputElement).value)}
      />
      <label for="new-password-again">{t('account.repeatPassword')}</label>
      <input
        id="new-password-again"
        type="password"
        required
        autocomplete="new-password"
        value={again}
        onInput={(e) => setAgain((e.currentTarget as HTMLInputElement).value)}
      />
      {mismatch && (
        <p class="error" role="alert">
          {t('account.mismatch')}
        </p>
      )}
      {done && (
        <p class="ok" role="status">
          {t('account.passwordChanged')}
        </p>
      )}
      {wrongCurrent(act.error) ? (
        <p class="error" role="alert">
          {t('account.wrongCurrent')}
        </p>
      ) : (
        <ErrorMessage error={act.error} />
      )}
      <p class="muted small">{t('account.passwordHint')}</p>
      <button type="submit" disabled={act.busy || pw.trim() === '' || current === ''}>
        {t('common.save')}
      </button>
    </form>
  );
}

function AddAccount() {
  const { api } = useApp();
  const [name, setName] = useState('');
  const [pw, setPw] = useState('');
  const [done, setDone] = useState('');
  const act = useAction();
  return (
    <form
      class="card stack"
      onSubmit={async (e) => {
        e.preventDefault();
        setDone('');
        if (await act.run(() => api.addUser(name, pw))) {
          setDone(t('account.added', { name: name.trim() }));
          setName('');
          setPw('');
        }
      }}
    >
      <h2>{t('account.addAccount')}</h2>
      <label for="add-name">{t('field.username')}</label>
      <input id="add-name" required autocomplete="off" value={name} onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)} />
      <label for="add-password">{t('field.password')}</label>
      <input
        id="add-password"
        type="password"
        required
        autocomplete="new-password"
        value={pw}
        onInput={(e) => setPw((e.currentTarget as HTMLInputElement).value)}
      />
      {done && (
        <p class="ok" role="status">
          {done}
        </p>
      )}
      <ErrorMessage error={act.error} />
      <button type="submit" disabled={act.busy}>
        {t('common.add')}
      </button>
    </form>
  );
}
