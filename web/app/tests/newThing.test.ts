import { describe, expect, it } from 'vitest';
import { blankTitle, checkTagName } from '../src/newThing';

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
    ['Елочное', { ok: true, name: 'Елочное' }], // е and ё make two names: only case is ignored
    [' Garden ', { ok: true, name: 'Garden' }],
  ])('tag name %j gives %j', (name, result) => {
    expect(checkTagName(name, tags)).toEqual(result);
  });

  it('refuses a name already waiting to be made in the same step', () => {
    expect(checkTagName('paint', tags, ['Paint'])).toEqual({ ok: false, reason: 'taken', existing: 'Paint' });
  });
});
