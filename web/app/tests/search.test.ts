import { describe, expect, it } from 'vitest';
import { checkSearch, describeChar } from '../src/search';

describe('checkSearch follows the service rules', () => {
  it.each([
    ['box', 'box'],
    ['Box 12', 'Box 12'],
    ['  drill  ', 'drill'],
    ['дрель', 'дрель'],
    ['ДРЕЛЬ синяя 2', 'ДРЕЛЬ синяя 2'],
    ['абв', 'абв'], // three Cyrillic letters count as three, not six bytes
    ['a b', 'a b'],
    ['123', '123'],
  ])('accepts %j as %j', (input, text) => {
    expect(checkSearch(input)).toEqual({ ok: true, text });
  });

  it.each([
    ['', 'empty'],
    ['   ', 'empty'],
    ['ab', 'short'],
    [' ab  ', 'short'],
    ['дж', 'short'],
  ])('refuses %j as %s', (input, reason) => {
    expect(checkSearch(input)).toEqual({ ok: false, reason });
  });

  it.each([
    ['ёлка', ['ё']],
    ['Ёжик', ['Ё']],
    ['x-ray', ['-']],
    ['tab\there', ['\t']],
    ['nbsp\u00a0box', ['\u00a0']],
    ['50%', ['%']],
    ['café', ['é']],
    ['a.b.c', ['.']],
    ['box+1', ['+']],
  ])('refuses %j for the characters %j', (input, bad) => {
    expect(checkSearch(input)).toEqual({ ok: false, reason: 'chars', bad });
  });

  it('lists each refused character once, even when short', () => {
    expect(checkSearch('--')).toEqual({ ok: false, reason: 'chars', bad: ['-'] });
  });

  it('names invisible characters by code point', () => {
    expect(describeChar('\t')).toBe('U+0009');
    expect(describeChar('\u00a0')).toBe('U+00A0');
    expect(describeChar('ё')).toBe('ё');
  });
});
