import { describe, expect, it } from 'vitest';
import { TAG_PALETTE, contrastRatio, tagColor, textOn } from '../src/tagColor';

describe('tag colours', () => {
  it.each([
    ['#DC2626', '#dc2626'],
    ['#abc', '#aabbcc'],
    ['background: #16a34a; border: none', '#16a34a'],
    ['color:red', '#4b5563'],
    ['', '#4b5563'],
    ['#12345', '#4b5563'],
    ['#1234567', '#4b5563'],
  ])('reads %j as %s', (style, colour) => expect(tagColor(style)).toBe(colour));

  it('known contrast ratios', () => {
    expect(contrastRatio('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrastRatio('#777777', '#ffffff')).toBeCloseTo(4.48, 2);
  });

  it.each([...TAG_PALETTE, '#ffff00', '#000080', '#808080', '#00ff00', '#ff0000', '#767676', '#ffffff', '#000000'])(
    'chip text on %s reads at least 4.5:1',
    (bg) => {
      expect(contrastRatio(bg, textOn(bg))).toBeGreaterThanOrEqual(4.5);
    },
  );
});
