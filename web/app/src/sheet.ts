import { useLayoutEffect, useRef } from 'preact/hooks';

// Sheets and panels over a page: Back closes them before it leaves the page, and what was typed
// into a sheet stays as a draft until it is sent or cleared.

/** The history entry of each open sheet carries its depth under this name. */
const SHEET_STATE = 'nookerySheet';

function depthOf(state: unknown): number {
  const d = state !== null && typeof state === 'object' ? (state as Record<string, unknown>)[SHEET_STATE] : undefined;
  return typeof d === 'number' ? d : 0;
}

// A sheet closed otherwise than by Back steps off its entry itself. That step lands later; a
// sheet opened meanwhile waits for it, or the step would take the new sheet's entry instead.
let ownSteps = 0;
let ownPop = false;
let stepped: Promise<void> = Promise.resolve();
let stepDone = () => {};
// Never heard (an entry the browser dropped): the next sheet goes on after this long.
const STEP_WAIT_MS = 1000;
if (typeof addEventListener === 'function') {
  addEventListener('popstate', () => {
    if (ownSteps === 0) return;
    ownSteps--;
    // Registered first, so every sheet's listener below sees the flag during this event.
    ownPop = true;
    queueMicrotask(() => (ownPop = false));
    if (ownSteps === 0) stepDone();
  });
  // Gone to another page first: the step is no longer waited for.
  addEventListener('hashchange', () => {
    if (ownSteps === 0) return;
    ownSteps = 0;
    stepDone();
  });
}

function stepBack(): void {
  ownSteps++;
  if (ownSteps === 1) {
    stepped = new Promise<void>((resolve) => {
      const timer = setTimeout(() => {
        ownSteps = 0;
        resolve();
      }, STEP_WAIT_MS);
      stepDone = () => {
        clearTimeout(timer);
        resolve();
      };
    });
  }
  history.back();
}

/**
 * While `open`, the sheet has a history entry of its own: Back (the phone's button, a swipe)
 * takes that entry away and calls `close` instead of leaving the page. A sheet closed in any
 * other way takes its entry back, so that the next Back leaves the page as it should.
 */
export function useBackCloses(close: () => void, open = true): void {
  const closeRef = useRef(close);
  closeRef.current = close;
  // As the sheet is drawn, not a frame later: a Back pressed at once finds its entry.
  useLayoutEffect(() => {
    if (!open) return;
    let active = true;
    let depth = 0;
    let popped = false;
    void stepped.then(() => {
      if (!active) return;
      depth = depthOf(history.state) + 1;
      history.pushState({ ...(history.state ?? {}), [SHEET_STATE]: depth }, '', location.href);
    });
    const onPop = (e: PopStateEvent) => {
      if (ownPop || popped || depth === 0 || depthOf(e.state) >= depth) return;
      popped = true;
      closeRef.current();
    };
    addEventListener('popstate', onPop);
    return () => {
      active = false;
      removeEventListener('popstate', onPop);
      // Still on the sheet's own entry (not gone to another page from it): step off it.
      if (!popped && depth > 0 && depthOf(history.state) === depth) stepBack();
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

/**
 * Writes the draft as each change is typed (not after the next render: Back may end the sheet
 * first). `keep(patch)` takes the changed fields; a draft that `blank` calls empty is deleted,
 * and nothing is written while `paused()` (the sheet's work is stored).
 */
export function useDraft<T extends object>(key: string, initial: T, blank: (d: T) => boolean, paused: () => boolean) {
  const latest = useRef(initial);
  return (patch: Partial<T>) => {
    latest.current = { ...latest.current, ...patch };
    if (!paused()) saveDraft(key, blank(latest.current) ? null : latest.current);
  };
}
