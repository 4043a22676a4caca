import { describe, expect, it } from 'vitest';
import { labelBase, labelsStayHome } from '../src/labels';
import { betterAddress, isLoopbackHost } from '../src/secure';

const page = (url: string) => {
  const u = new URL(url);
  return { protocol: u.protocol, hostname: u.hostname, pathname: u.pathname, origin: u.origin };
};

describe('the secure address', () => {
  it.each<[string, number, string]>([
    ['http://192.0.2.2:8080/', 8443, 'https://192.0.2.2:8443/'],
    ['http://nas.local:8080/inventory/', 8443, 'https://nas.local:8443/inventory/'],
    ['http://[fd00::2]:8080/', 443, 'https://[fd00::2]/'],
    ['http://192.0.2.2:8080/', 0, ''], // no HTTPS served
    ['https://192.0.2.2:8443/', 8443, ''], // secure already
    ['http://localhost:8080/', 8443, ''], // the browser trusts loopback pages
    ['http://127.0.0.2:8080/', 8443, ''],
    ['http://[::1]:8080/', 8443, ''],
    ['http://app.localhost:8080/', 8443, ''],
  ])('a page at %s with HTTPS port %i is sent to %j', (url, port, want) => {
    expect(betterAddress(page(url), port)).toBe(want);
  });

  it('knows loopback hosts from the others', () => {
    for (const h of ['localhost', 'LOCALHOST.', '127.0.0.1', '127.255.0.9', '[::1]', '::1', 'x.localhost'])
      expect(isLoopbackHost(h), h).toBe(true);
    for (const h of ['192.0.2.2', 'nas.local', '[fd00::2]', 'localhost.example', '128.0.0.1', '127.0.0.1.example'])
      expect(isLoopbackHost(h), h).toBe(false);
  });
});

describe('the address labels carry', () => {
  it.each<[string, string, number, string, boolean]>([
    ['https://home.example/nook/', 'http://localhost:8080/', 8443, 'https://home.example/nook/', false],
    ['', 'http://192.0.2.2:8080/', 8443, 'https://192.0.2.2:8443/', false],
    ['', 'http://192.0.2.2:8080/', 0, 'http://192.0.2.2:8080/', false],
    ['', 'https://nas.local:8443/', 8443, 'https://nas.local:8443/', false],
    ['', 'http://localhost:8080/', 8443, 'https://localhost:8443/', true],
    ['', 'http://127.0.0.1:8080/', 0, 'http://127.0.0.1:8080/', true],
    ['http://localhost:8080/', 'http://192.0.2.2:8080/', 8443, 'http://localhost:8080/', true],
  ])('PUBLIC_URL %j, page %s, HTTPS port %i: %s', (publicUrl, url, port, want, home) => {
    const base = labelBase(publicUrl, page(url), port);
    expect(base).toBe(want);
    expect(labelsStayHome(base)).toBe(home);
  });
});
