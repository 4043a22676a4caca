import { describe, expect, it } from 'vitest';
import { clearDrafts, draftKey, loadDraft, saveDraft } from '../src/sheet';

/** The Storage interface over a Map, as sessionStorage behaves. */
function memoryStorage(): Storage {
  const m = new Map<string, string>();
  return {
    get length() {
      return m.size;
    },
    key: (i) => [...m.keys()][i] ?? null,
    getItem: (k) => m.get(k) ?? null,
    setItem: (k, v) => void m.set(k, String(v)),
    removeItem: (k) => void m.delete(k),
    clear: () => m.clear(),
  };
}

describe('drafts of sheets', () => {
  it('keeps one per account, kind and place; nothing typed deletes it', () => {
    const s = memoryStorage();
    const anna = draftKey('anna', 'add', 7);
    saveDraft(anna, { title: 'Дрель' }, s);
    expect(loadDraft(anna, s)).toEqual({ title: 'Дрель' });
    expect(loadDraft(draftKey('boris', 'add', 7), s)).toBeNull();
    expect(loadDraft(draftKey('anna', 'add', 8), s)).toBeNull();
    expect(loadDraft(draftKey('anna', 'bulk', 7), s)).toBeNull();
    saveDraft(anna, null, s);
    expect(s.length).toBe(0);
  });

  it('reads a damaged draft as none', () => {
    const s = memoryStorage();
    for (const text of ['{', '[1]', '"x"', 'null']) {
      s.setItem(draftKey('a', 'add', 1), text);
      expect(loadDraft(draftKey('a', 'add', 1), s)).toBeNull();
    }
  });

  it('a sign-out deletes every account’s drafts and nothing else', () => {
    const s = memoryStorage();
    saveDraft(draftKey('anna', 'add', 1), { title: 'a' }, s);
    saveDraft(draftKey('boris', 'bulk', 2), { text: 'b' }, s);
    s.setItem('nookery.view.1', 'kept');
    clearDrafts(s);
    expect(s.length).toBe(1);
    expect(s.getItem('nookery.view.1')).toBe('kept');
  });
});
