import { render } from 'preact';
import { App, LANG_KEY } from './app';
import { pickLang, setLang } from './i18n';
import { startOffline } from './offline/client';
import './style.css';

let saved: string | null = null;
try {
  saved = localStorage.getItem(LANG_KEY);
} catch {
  // Private modes may refuse storage; the browser's language still decides.
}
setLang(pickLang(saved, navigator.languages?.length ? navigator.languages : [navigator.language]));
const root = document.getElementById('app')!;
root.textContent = ''; // the boot placeholder
render(<App />, root);
startOffline();
