import { describe, expect, it } from 'vitest';
import { LABEL_SHEETS, labelPosition, labelUrl, leafIds, sheetById, shortId } from '../src/labels';
import { indexTree } from '../src/places';
import { house } from './fixtures';

describe('label sheets', () => {
  it.each(LABEL_SHEETS.map((s) => [s.id, s] as const))('%s: every label lies on the page, none overlaps the next', (_, s) => {
    expect(s.pitch.x).toBeGreaterThanOrEqual(s.label.width);
    expect(s.pitch.y).toBeGreaterThanOrEqual(s.label.height);
    const last = labelPosition(s, s.cols * s.rows - 1);
    expect(last.page).toBe(0);
    expect(last.x + s.label.width).toBeLessThanOrEqual(s.page.width + 0.01);
    expect(last.y + s.label.height).toBeLessThanOrEqual(s.page.height + 0.01);
  });

  it('counts the labels per sheet and starts a new page after the last one', () => {
    expect(LABEL_SHEETS.map((s) => [s.id, s.cols * s.rows])).toEqual([
      ['a4-3x8', 24],
      ['a4-2x7', 14],
      ['letter-3x10', 30],
    ]);
    const s = sheetById('a4-2x7');
    expect(labelPosition(s, 1)).toEqual({ page: 0, x: 4.65 + 101.6, y: 15.15 });
    expect(labelPosition(s, 14)).toEqual({ page: 1, x: 4.65, y: 15.15 });
    expect(sheetById('nonsense').id).toBe('a4-3x8');
  });

  it('a label holds the public address when there is one, else the page address', () => {
    const page = { origin: 'http://localhost:8080', pathname: '/' };
    expect(labelUrl('', page, 7)).toBe('http://localhost:8080/#/place/7');
    expect(labelUrl('https://home.example/nook/', page, 7)).toBe('https://home.example/nook/#/place/7');
    expect(shortId(7)).toBe('#7');
  });

  it('finds the innermost places', () => {
    expect(leafIds(indexTree(house())).sort()).toEqual([2, 5, 6]);
  });
});
