import { describe, expect, it } from 'vitest';
import { labelUrl } from '../src/labels';
import { readScan } from '../src/scan/labelTarget';

describe('readScan', () => {
  it('opens the place or thing of our labels, under any host, port or path prefix', () => {
    const cases: [string, { name: string; id: number }][] = [
      ['http://192.168.1.5:8080/#/place/7', { name: 'place', id: 7 }],
      ['https://home.example/nook/#/place/12', { name: 'place', id: 12 }],
      ['https://home.example/nook#/place/12', { name: 'place', id: 12 }],
      ['https://old-name.example/index.html#/place/3', { name: 'place', id: 3 }],
      ['HTTPS://HOME.EXAMPLE/#/thing/99', { name: 'thing', id: 99 }],
      ['  https://h.example/#/place/5/  \n', { name: 'place', id: 5 }],
      ['https://h.example/?x=1#/place/9007199254740991', { name: 'place', id: 9007199254740991 }],
    ];
    for (const [text, route] of cases) expect(readScan(text), text).toEqual({ kind: 'label', route });
  });

  it('reads every label this client prints', () => {
    for (const [publicUrl, page] of [
      ['', { origin: 'http://127.0.0.1:8080', pathname: '/' }],
      ['https://home.example/nook', { origin: 'http://x', pathname: '/' }],
      ['', { origin: 'https://proxy.example', pathname: '/inventory/index.html' }],
    ] as const) {
      expect(readScan(labelUrl(publicUrl, page, 41))).toEqual({ kind: 'label', route: { name: 'place', id: 41 } });
    }
  });

  it('says any other code is foreign and never takes a route from it', () => {
    const foreign = [
      'hello',
      '4006381333931',
      'https://example.com/',
      'https://example.com/#/search/x',
      'https://example.com/#/place/0',
      'https://example.com/#/place/-1',
      'https://example.com/#/place/1e3',
      'https://example.com/#/place/12345678901234567',
      'https://example.com/#/place/9007199254740993',
      'https://example.com/#/place/5/photos',
      'https://example.com/#/tags',
      'javascript:alert(1)//#/place/1',
      'ftp://example.com/#/place/1',
      'WIFI:S:home;T:WPA;P:secret;;',
      '',
    ];
    for (const text of foreign) expect(readScan(text).kind, text).toBe('foreign');
  });

  it('shows a long foreign code shortened', () => {
    const r = readScan('x'.repeat(5000));
    expect(r).toEqual({ kind: 'foreign', text: `${'x'.repeat(120)}…` });
  });
});
