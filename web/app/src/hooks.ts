import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

export interface Loaded<T> {
  data: T | undefined;
  error: unknown;
  loading: boolean;
  reload: () => Promise<void>;
}

/** Loads once per change of `deps`; a late answer for old deps is dropped. */
export function useLoad<T>(load: () => Promise<T>, deps: readonly unknown[]): Loaded<T> {
  const [data, setData] = useState<T | undefined>(undefined);
  const [error, setError] = useState<unknown>(null);
  const [loading, setLoading] = useState(true);
  const generation = useRef(0);
  const loadRef = useRef(load);
  loadRef.current = load;

  const reload = useCallback(async () => {
    const mine = ++generation.current;
    setLoading(true);
    try {
      const v = await loadRef.current();
      if (mine === generation.current) {
        setData(v);
        setError(null);
      }
    } catch (e) {
      if (mine === generation.current) setError(e);
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    setData(undefined);
    void reload();
  }, deps);

  return { data, error, loading, reload };
}

/**
 * Runs a user action, keeping its busy flag and error message. `retry` runs the last failed
 * action again, with what it was given then, and its follow-up (`then`) when it succeeds.
 */
export function useAction(): {
  busy: boolean;
  error: unknown;
  run: (fn: () => Promise<unknown>, then?: () => unknown) => Promise<boolean>;
  retry: () => Promise<boolean>;
  clear: () => void;
} {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const last = useRef<{ fn: () => Promise<unknown>; then?: () => unknown } | null>(null);
  const run = useCallback(async (fn: () => Promise<unknown>, then?: () => unknown) => {
    last.current = { fn, then };
    setBusy(true);
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(e);
      return false;
    } finally {
      setBusy(false);
    }
    last.current = null;
    await then?.();
    return true;
  }, []);
  const retry = useCallback(async () => (last.current ? run(last.current.fn, last.current.then) : false), [run]);
  return { busy, error, run, retry, clear: () => setError(null) };
}
