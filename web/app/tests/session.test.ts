import { describe, expect, it } from 'vitest';
import { expired, parseStored, tokenExpiry } from '../src/session';

const b64url = (o: object) => Buffer.from(JSON.stringify(o)).toString('base64url');
const jwt = (claims: object) => `${b64url({ alg: 'HS256', typ: 'JWT' })}.${b64url(claims)}.sig`;

describe('the sign-in kept between visits', () => {
  it.each([
    [jwt({ exp: 1893456000, name: 'anna' }), 1893456000],
    [jwt({ exp: 1893456000, name: 'Аня ёжик' }), 1893456000], // UTF-8 claims, "-" and "_" in base64url
    [jwt({ name: 'anna' }), null],
    [jwt({ exp: 'soon' }), null],
    ['not.a.token', null],
    ['garbage', null],
    ['', null],
  ])('expiry of %s is %s', (token, exp) => {
    expect(tokenExpiry(token)).toBe(exp);
  });

  const now = 1_800_000_000_000;
  it('keeps an entry until its expiry, and reads the expiry from the token when it was not stored', () => {
    const tk = jwt({ exp: now / 1000 + 60 });
    expect(parseStored(JSON.stringify({ token: tk, expires: now / 1000 + 60 }), 'anna', true, now)).toEqual({
      token: tk,
      expires: now / 1000 + 60,
      username: 'anna',
      remember: true,
    });
    expect(parseStored(JSON.stringify({ token: tk }), null, false, now)?.expires).toBe(now / 1000 + 60);
    expect(parseStored(JSON.stringify({ token: tk, expires: now / 1000 }), 'anna', true, now)).toBeNull();
    expect(parseStored(JSON.stringify({ token: tk, expires: null }), 'anna', true, now + 120_000)).toBeNull();
  });

  it.each([null, '', 'plain-token', '{"token":5}', '{"token":""}', '[]', 'null'])('drops the unreadable entry %j', (raw) => {
    expect(parseStored(raw, 'anna', true, now)).toBeNull();
  });

  it('a token without expiry never expires here: the service decides', () => {
    expect(expired({ expires: null }, now)).toBe(false);
    expect(expired({ expires: now / 1000 - 1 }, now)).toBe(true);
  });
});
