import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../src/api';
import { Deletions, type DeletionRequest } from '../src/undo';

const WINDOW = 1000;
const req = (id: number, page = '#/place/1'): DeletionRequest => ({ kind: 'thing', id, title: `t${id}`, things: 0, photos: 0, page });

/**
 * A queue whose sender answers each id as `answers` says (nothing: done; an error: thrown), with
 * what was sent (id and keepalive) and what was reported deleted.
 */
function queue(answers: Record<number, unknown> = {}) {
  const sent: [number, boolean][] = [];
  const deleted: number[] = [];
  const d = new Deletions(
    (del, keepalive) => async () => {
      sent.push([del.id, keepalive]);
      if (answers[del.id] !== undefined) throw answers[del.id];
    },
    (del) => deleted.push(del.id),
    WINDOW,
  );
  return { d, sent, deleted };
}

const states = (d: Deletions) => d.list().map((x) => [x.id, x.state]);
const refused = new ApiError(400, 'Place is not empty', null);

describe('the queue of deletions', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['done', undefined, { sent: [[1, false]], deleted: [1], left: [], hidden: [1] }],
    // Already gone (with its place, or from another tab) is what was asked for.
    ['404, taken as done', new ApiError(404, 'not found', null), { sent: [[1, false]], deleted: [1], left: [], hidden: [1] }],
    ['refused', refused, { sent: [[1, false]], deleted: [], left: [[1, 'failed']], hidden: [] }],
    ['no answer', new TypeError('Failed to fetch'), { sent: [[1, false]], deleted: [], left: [[1, 'failed']], hidden: [] }],
  ])('after the window a deletion is sent once; answered %s', async (_name, answer, want) => {
    const { d, sent, deleted } = queue({ 1: answer });
    d.schedule(req(1));
    await vi.advanceTimersByTimeAsync(WINDOW - 1);
    expect(sent).toEqual([]);
    expect([...d.hidden('thing')]).toEqual([1]);
    await vi.advanceTimersByTimeAsync(WINDOW * 10);
    expect(sent).toEqual(want.sent);
    expect(deleted).toEqual(want.deleted);
    expect(states(d)).toEqual(want.left);
    // A failed deletion shows its thing again.
    expect([...d.hidden('thing')]).toEqual(want.hidden);
    if (want.left.length) expect(d.list()[0].error).toBe(answer);
  });

  it('undo takes back a waiting deletion only: nothing is sent, ever', async () => {
    const { d, sent, deleted } = queue();
    d.schedule(req(1));
    d.schedule(req(2));
    expect(d.undo(d.list()[0].key)).toBe(true);
    expect(states(d)).toEqual([[2, 'waiting']]);
    expect(d.undo(12345)).toBe(false);
    await vi.advanceTimersByTimeAsync(WINDOW * 10);
    expect(sent).toEqual([[2, false]]);
    expect(deleted).toEqual([2]);
    expect([...d.hidden('thing')]).toEqual([2]);
  });

  it('undo is too late once the deletion is on its way', async () => {
    let answer = () => {};
    const d = new Deletions(
      () => () => new Promise<void>((r) => (answer = r)),
      () => {},
      WINDOW,
    );
    d.schedule(req(1));
    d.flush(false);
    await vi.advanceTimersByTimeAsync(0);
    const [one] = d.list();
    expect(one.state).toBe('sending');
    expect(d.undo(one.key)).toBe(false);
    answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(d.list()).toEqual([]);
  });

  it('dismiss forgets a failed deletion, and nothing else', async () => {
    const { d, sent } = queue({ 1: refused });
    d.schedule(req(1));
    await vi.advanceTimersByTimeAsync(WINDOW);
    d.schedule(req(2));
    const [failed, waiting] = d.list();
    d.dismiss(waiting.key);
    expect(states(d)).toEqual([
      [1, 'failed'],
      [2, 'waiting'],
    ]);
    d.dismiss(failed.key);
    expect(states(d)).toEqual([[2, 'waiting']]);
    expect(sent).toEqual([[1, false]]);
  });

  it.each([
    // Leaving a page sends what was made on another one; a refusal shown there has been seen.
    ['a page: those made elsewhere go now', '#/place/1', [[2, false]], [[4, 'failed'], [1, 'waiting']]],
    ['no page: every waiting one goes', undefined, [[1, false], [2, false]], [[3, 'failed'], [4, 'failed']]],
  ])('flush with %s', async (_name, page, wantSent, wantLeft) => {
    const { d, sent } = queue({ 3: refused, 4: refused });
    d.schedule(req(3, '#/place/2'));
    d.schedule(req(4, '#/place/1'));
    await vi.advanceTimersByTimeAsync(WINDOW);
    sent.length = 0;
    d.schedule(req(1, '#/place/1'));
    d.schedule(req(2, '#/place/2'));
    d.flush(false, page);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(wantSent);
    expect(states(d)).toEqual(wantLeft);
  });

  it('a closing tab sends at once, without waiting for the one before', async () => {
    const sent: [number, boolean][] = [];
    const d = new Deletions(
      (del, keepalive) => () => {
        sent.push([del.id, keepalive]);
        // The first never answers: the page is going.
        return del.id === 1 ? new Promise<void>(() => {}) : Promise.resolve();
      },
      () => {},
      WINDOW,
    );
    d.schedule(req(1));
    d.flush(false);
    await vi.advanceTimersByTimeAsync(0);
    d.schedule(req(2));
    d.flush(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([
      [1, false],
      [2, true],
    ]);
  });

  it('deletions go one after another, in the order they were made', async () => {
    const answers: (() => void)[] = [];
    const sent: number[] = [];
    const d = new Deletions(
      (del) => () => {
        sent.push(del.id);
        return new Promise<void>((r) => answers.push(r));
      },
      () => {},
      WINDOW,
    );
    for (const id of [1, 2, 3]) d.schedule(req(id));
    d.flush(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([1]);
    answers[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([1, 2]);
    answers[1]();
    answers.length = 0;
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([1, 2, 3]);
  });
});
