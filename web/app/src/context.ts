import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { Api } from './api';
import type { Lang } from './i18n';
import type { PlaceIndex } from './places';
import type { DueReminder, PlaceTree } from './types';
import type { Deletions } from './undo';

export interface AppState {
  api: Api;
  tree: PlaceTree[];
  /** False until the first tree answer arrived. */
  treeLoaded: boolean;
  index: PlaceIndex;
  treeError: unknown;
  reloadTree: () => Promise<void>;
  due: DueReminder[];
  dueError: unknown;
  reloadDue: () => Promise<void>;
  /** PUBLIC_URL of the service, '' when unset or not known. */
  publicUrl: string;
  /** The service's HTTPS port, 0 when it serves none. */
  httpsPort: number;
  lang: Lang;
  setLang: (l: Lang) => void;
  signOut: (notice?: string) => void;
  /** Goes on with a new token for the same sign-in (after a change of the password). */
  renewToken: (token: string) => void;
  username: string;
  setUsername: (n: string) => void;
  /** Deletions waiting out their undo window. */
  deletions: Deletions;
  /** Drops reads (API paths) a change made untrue from the offline copy. */
  forget: (paths: readonly string[]) => Promise<void>;
}

export const AppContext = createContext<AppState | null>(null);

export function useApp(): AppState {
  const s = useContext(AppContext);
  if (!s) throw new Error('no app state');
  return s;
}
