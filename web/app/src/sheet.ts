import { useEffect, useRef } from 'preact/hooks';

// Sheets and panels over a page: Back closes them before it leaves the page, and what was typed
// into a sheet stays as a draft until it is sent or cleared.

/** The history entry of each open sheet carries its depth under this name. */
const SHEET_STATE = 'nookerySheet';

function depthOf(state: unknown): number {
  const d = state !== null && typeof state === 'object' ? (state as Record<string, unknown>)[SHEET_STATE] : undefined;
  return typeof d === 'number' ? d : 0;
}

/**
 * While `open`, the sheet has a history entry of its own: Back (the phone's button, a swipe)
 * takes that entry away and calls `close` instead of leaving the page. A sheet closed in any
 * other way takes its entry back, so that the next Back leaves the page as it should.
 */
export function useBackCloses(close: () => void, open = true): void {
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return;
    const depth = depthOf(history.state) + 1;
    history.pushState({ ...(history.state ?? {}), [SHEET_STATE]: depth }, '', location.href);
    let popped = false;
    const onPop = (e: PopStateEvent) => {
      if (popped || depthOf(e.state) >= depth) return;
      popped = true;
      closeRef.current();
    };
    addEventListener('popstate', onPop);
    return () => {
      removeEventListener('popstate', onPop);
      // Still on the sheet's own entry (not gone to another page from it): step off it.
      if (!popped && depthOf(history.state) === depth) history.back();
    };
  }, [open]);
}

const DRAFT_PREFIX = 'nookery.draft.';

/** Where one account's draft of one kind of sheet of one place is kept. */
export function draftKey(user: string, kind: string, placeId: number): string {
  return `${DRAFT_PREFIX}${kind}.${placeId}.${encodeURIComponent(user)}`;
}

/**
 * Drafts live in sessionStorage: they outlast Back, a reload and a sign-in again in this tab,
 * not the tab; each names its account, and a sign-out deletes them all.
 */
function store(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

export function loadDraft<T>(key: string, storage = store()): Partial<T> | null {
  try {
    const text = storage?.getItem(key);
    const v: unknown = text ? JSON.parse(text) : null;
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Partial<T>) : null;
  } catch {
    return null;
  }
}

/** Keeps the draft; null (nothing typed) deletes it. */
export function saveDraft(key: string, draft: object | null, storage = store()): void {
  try {
    if (draft === null) storage?.removeItem(key);
    else storage?.setItem(key, JSON.stringify(draft));
  } catch {
    // A full or refused storage keeps the draft only as long as the sheet is open.
  }
}

/** Every draft of every account: what one typed is not shown to whoever signs in next. */
export function clearDrafts(storage = store()): void {
  if (!storage) return;
  try {
    const keys: string[] = [];
    for (let i = 0; i < storage.length; i++) {
      const k = storage.key(i);
      if (k?.startsWith(DRAFT_PREFIX)) keys.push(k);
    }
    for (const k of keys) storage.removeItem(k);
  } catch {
    // nothing kept, nothing to clear
  }
}
