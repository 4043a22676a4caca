import { afterEach, describe, expect, it, vi } from 'vitest';
import { checkDraft, countText, parseCount, Stepper, type Stock } from '../src/stock';

describe('parseCount', () => {
  it.each([
    ['', { ok: true, value: null }],
    ['0', { ok: true, value: 0 }],
    ['0.001', { ok: true, value: 0.001 }],
    ['1,5', { ok: true, value: 1.5 }],
    [' 8 ', { ok: true, value: 8 }],
    ['2.', { ok: true, value: 2 }],
    ['1000000000', { ok: true, value: 1e9 }],
    ['999999999999.999', { ok: true, value: 999999999999.999 }],
    ['1000000000000', { ok: false, reason: 'large' }],
    ['1.2345', { ok: false, reason: 'decimals' }],
    ['-1', { ok: false, reason: 'number' }],
    ['1e3', { ok: false, reason: 'number' }],
    ['many', { ok: false, reason: 'number' }],
    ['.5', { ok: false, reason: 'number' }],
  ])('%j', (text, want) => expect(parseCount(text)).toEqual(want));
});

describe('checkDraft', () => {
  it('sends nothing for a blank draft, and wants a count beside a unit or threshold', () => {
    expect(checkDraft({ count: '', unit: '', lowAt: '' })).toEqual({ ok: true, stock: null });
    expect(checkDraft({ count: '', unit: 'kg', lowAt: '' })).toEqual({ ok: false, field: 'count', reason: 'needsCount' });
    expect(checkDraft({ count: '2', unit: ' kg ', lowAt: '0,5' })).toEqual({ ok: true, stock: { count: 2, unit: 'kg', low_at: 0.5 } });
    expect(checkDraft({ count: '2', unit: 'ж'.repeat(21), lowAt: '' })).toEqual({ ok: false, field: 'unit', reason: 'unit' });
    expect(checkDraft({ count: '2', unit: '', lowAt: 'x' })).toEqual({ ok: false, field: 'lowAt', reason: 'number' });
  });
});

describe('countText', () => {
  it('writes the language decimal sign and the unit', () => {
    expect(countText(1.5, 'kg', 'en')).toBe('1.5 kg');
    expect(countText(1.5, 'кг', 'ru')).toBe('1,5 кг');
    expect(countText(3, null, 'en')).toBe('3');
  });
});

describe('Stepper', () => {
  afterEach(() => vi.useRealTimers());
  const stock = (count: number): Stock => ({ thing_id: 1, count, unit: null, low_at: null, low: false, updated_at: '' });

  it('sends each tap as its own step in order, and Undo takes the window’s taps back in one step', async () => {
    vi.useFakeTimers();
    const sent: number[] = [];
    let count = 10;
    const s = new Stepper(
      async (_id, by) => stock((count += (sent.push(by), by))),
      () => {},
      8000,
    );
    await Promise.all([s.step(1, -1), s.step(1, -1), s.step(1, -1)]);
    expect(sent).toEqual([-1, -1, -1]);
    expect(s.pending(1)).toBe(-3);
    expect((await s.undo(1))!.count).toBe(10);
    expect(sent).toEqual([-1, -1, -1, 3]);
    expect(s.pending(1)).toBe(0);
    expect(s.undo(1)).toBeNull();
  });

  it('offers Undo for 8 seconds after the last tap', async () => {
    vi.useFakeTimers();
    const s = new Stepper(
      async () => stock(1),
      () => {},
      8000,
    );
    await s.step(1, 1);
    vi.advanceTimersByTime(7999);
    expect(s.pending(1)).toBe(1);
    vi.advanceTimersByTime(1);
    expect(s.pending(1)).toBe(0);
  });

  it('a refused step is not taken back by Undo', async () => {
    const s = new Stepper(
      async () => Promise.reject(new Error('the count cannot go below 0')),
      () => {},
      8000,
    );
    await expect(s.step(1, -1)).rejects.toThrow();
    expect(s.pending(1)).toBe(0);
  });
});
