import { describe, expect, it } from 'vitest';
import { href, parseHash, placePageUrl, type Route } from '../src/router';

describe('hash routes', () => {
  it.each<[string, Route]>([
    ['', { name: 'home' }],
    ['#/', { name: 'home' }],
    ['#/place/12', { name: 'place', id: 12 }],
    ['#/thing/7', { name: 'thing', id: 7 }],
    ['#/place/0', { name: 'notfound' }],
    ['#/place/12x', { name: 'notfound' }],
    ['#/place/', { name: 'notfound' }],
    ['#/search/%D0%B4%D1%80%D0%B5%D0%BB%D1%8C%20box', { name: 'search', q: 'дрель box' }],
    ['#/search/%E0%A4%A', { name: 'search', q: '%E0%A4%A' }],
    ['#/labels', { name: 'labels', ids: [] }],
    ['#/labels/3,4', { name: 'labels', ids: [3, 4] }],
    ['#/labels/3,x', { name: 'notfound' }],
    ['#/tags', { name: 'tags' }],
    ['#/tags/1', { name: 'notfound' }],
    ['#/nowhere', { name: 'notfound' }],
  ])('%j', (hash, route) => expect(parseHash(hash)).toEqual(route));

  it.each<Route>([
    { name: 'place', id: 12 },
    { name: 'thing', id: 3 },
    { name: 'search', q: 'a/b c' },
    { name: 'labels', ids: [1, 2] },
    { name: 'due' },
    { name: 'home' },
  ])('href and parseHash agree for %o', (route) => {
    expect(parseHash(href(route))).toEqual(route);
  });

  it.each([
    [{ origin: 'https://home.example', pathname: '/' }, 'https://home.example/#/place/12'],
    [{ origin: 'https://home.example', pathname: '/nookery/' }, 'https://home.example/nookery/#/place/12'],
    [{ origin: 'http://10.0.0.2:8080', pathname: '/app/index.html' }, 'http://10.0.0.2:8080/app/index.html#/place/12'],
  ])('a label for %o opens %s', (loc, url) => expect(placePageUrl(loc, 12)).toBe(url));
});
