import { describe, expect, it } from 'vitest';
import { groupComing, type ComingReminder } from '../src/reminders';

function r(id: number, date: string, overdue = false): ComingReminder {
  return { thing_id: id, thing_title: `t${id}`, place_id: 1, place_path: [], notification_date: date, overdue, repeat: null };
}

describe('groupComing', () => {
  it('puts each reminder in overdue, today, the next seven days or later, keeping the order', () => {
    const now = new Date(2041, 2, 30, 10, 0, 0); // 30 March, 10:00 in the browser's zone
    const g = groupComing(
      [
        r(1, '2041-03-29 09:00:00', true),
        r(2, '2041-03-30 09:30:00'), // passed since the list was read
        r(3, '2041-03-30 23:59:59'),
        r(4, '2041-03-31 00:00:00'),
        r(5, '2041-04-05 23:59:00'),
        r(6, '2041-04-06 00:00:00'),
      ],
      now,
    );
    expect(g.overdue.map((x) => x.thing_id)).toEqual([1, 2]);
    expect(g.today.map((x) => x.thing_id)).toEqual([3]);
    expect(g.week.map((x) => x.thing_id)).toEqual([4, 5]);
    expect(g.later.map((x) => x.thing_id)).toEqual([6]);
  });
});
