import { describe, expect, it } from 'vitest';
import { blankTitle, checkTagName, tagsToShow, takeTagName } from '../src/newThing';

describe('a new thing and its tags', () => {
  it.each([
    ['', true],
    ['   ', true],
    ['\t\n ', true],
    ['\u00a0', true],
    [' a ', false],
    ['Ёлка', false],
  ])('title %j is blank: %s', (title, blank) => {
    expect(blankTitle(title)).toBe(blank);
  });

  const tags = [{ title: 'Tools' }, { title: 'Ёлочное' }];
  it.each([
    ['tools', { ok: false, reason: 'taken', existing: 'Tools' }],
    ['  TOOLS ', { ok: false, reason: 'taken', existing: 'Tools' }],
    ['ЁЛОЧНОЕ', { ok: false, reason: 'taken', existing: 'Ёлочное' }],
    ['   ', { ok: false, reason: 'blank' }],
    ['Елочное', { ok: false, reason: 'taken', existing: 'Ёлочное' }], // ё written as е is the same name
    ['ёлочное ', { ok: false, reason: 'taken', existing: 'Ёлочное' }],
    [' Garden ', { ok: true, name: 'Garden' }],
  ])('tag name %j gives %j', (name, result) => {
    expect(checkTagName(name, tags)).toEqual(result);
  });

  it('refuses a name already waiting to be made in the same step', () => {
    expect(checkTagName('paint', tags, ['Paint'])).toEqual({ ok: false, reason: 'taken', existing: 'Paint' });
  });

  describe('the name left in the tag box when the sheet is sent', () => {
    const all = [
      { id: 1, title: 'Tools' },
      { id: 2, title: 'Ёлочное' },
    ];
    const none = { chosen: new Set<number>(), newTags: [] as string[] };
    it.each([
      ['  TOOLS ', [1], []],
      ['елочное', [2], []],
      ['Paint ', [], ['Paint']],
      ['   ', [], []],
    ])('%j is taken as tags %j and new tags %j', (name, chosen, newTags) => {
      const out = takeTagName(name, all, none);
      expect([...out.chosen]).toEqual(chosen);
      expect(out.newTags).toEqual(newTags);
    });
    it('takes a name once, whether chosen already or waiting to be made', () => {
      const before = { chosen: new Set([1]), newTags: ['Paint'] };
      expect(takeTagName('tools', all, before)).toBe(before);
      expect(takeTagName('PAINT', all, before)).toBe(before);
    });
  });

  describe('the tags a picker shows', () => {
    const many = Array.from({ length: 60 }, (_, i) => ({ id: i + 1, title: i % 2 ? `Ёлка ${i}` : `Box ${i}` }));
    it('shows at most the limit while nothing is typed, the chosen ones besides', () => {
      const out = tagsToShow(many, '', new Set([60]), 10);
      expect(out.items.map((x) => x.id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 60]);
      expect(out.more).toBe(49);
    });
    it('finds by part of a name, case and ё folded', () => {
      const out = tagsToShow(many, 'ЕЛКА 5', new Set([2]), 10);
      expect(out.items.map((x) => x.title)).toEqual(['Ёлка 1', 'Ёлка 5', 'Ёлка 51', 'Ёлка 53', 'Ёлка 55', 'Ёлка 57', 'Ёлка 59']);
      expect(out.matched).toBe(6);
      expect(tagsToShow(many, 'nothing', new Set(), 10)).toEqual({ items: [], more: 0, matched: 0 });
    });
  });
});
