import { afterAll, describe, expect, it } from 'vitest';
import {
  displayToDate,
  displayToInput,
  formatOffset,
  inputToRfc3339,
  laterRfc3339,
  relativeTo,
  shortTime,
  tomorrowMorningInput,
} from '../src/time';

const savedTz = process.env.TZ;
afterAll(() => {
  process.env.TZ = savedTz;
});

describe('inputToRfc3339 writes the browser zone offset in force at that wall time', () => {
  it.each([
    // zone, input, expected
    ['Europe/Berlin', '2024-05-01T09:00', '2024-05-01T09:00:00+02:00'],
    ['Europe/Berlin', '2024-01-15T09:00', '2024-01-15T09:00:00+01:00'],
    ['Europe/Berlin', '2024-01-15T09:00:30', '2024-01-15T09:00:30+01:00'],
    // 02:30 does not exist on the spring-forward night; the browser moves it to 03:30 CEST.
    ['Europe/Berlin', '2024-03-31T02:30', '2024-03-31T03:30:00+02:00'],
    ['America/St_Johns', '2024-01-10T23:15', '2024-01-10T23:15:00-03:30'],
    ['America/St_Johns', '2024-07-10T23:15', '2024-07-10T23:15:00-02:30'],
    ['Asia/Kolkata', '2024-02-29T00:00', '2024-02-29T00:00:00+05:30'],
    ['UTC', '2024-12-31T23:59', '2024-12-31T23:59:00+00:00'],
    ['Europe/Moscow', '2030-06-01T12:00', '2030-06-01T12:00:00+03:00'],
  ])('%s %s → %s', (zone, input, expected) => {
    process.env.TZ = zone;
    expect(inputToRfc3339(input)).toBe(expected);
  });

  it('keeps the instant: the written offset and wall time name the moment Date sees', () => {
    process.env.TZ = 'America/New_York';
    const out = inputToRfc3339('2024-11-03T12:34')!;
    expect(new Date(out).getTime()).toBe(new Date(2024, 10, 3, 12, 34).getTime());
  });

  it.each([
    '',
    '2024-02-30T09:00',
    '2023-02-29T10:00',
    '2024-13-01T10:00',
    '2024-05-01',
    '2024-05-01 09:00',
    '2024-05-01T24:00',
    '2024-05-01T09:60',
    'soon',
  ])('refuses %j', (input) => {
    process.env.TZ = 'Europe/Berlin';
    expect(inputToRfc3339(input)).toBeNull();
  });
});

describe('displayToInput', () => {
  it.each([
    ['2024-05-01 09:00:00', '2024-05-01T09:00'],
    ['0999-01-02 03:04:05', '0999-01-02T03:04'],
    ['2024-05-01T09:00:00', ''],
    ['', ''],
  ])('%j → %j', (display, input) => {
    expect(displayToInput(display)).toBe(input);
  });

  it('round-trips with inputToRfc3339 in the same zone', () => {
    process.env.TZ = 'Europe/Berlin';
    expect(inputToRfc3339(displayToInput('2024-05-01 09:00:00'))).toBe('2024-05-01T09:00:00+02:00');
  });
});

describe('formatOffset', () => {
  it.each([
    [0, '+00:00'],
    [120, '+02:00'],
    [-210, '-03:30'],
    [345, '+05:45'],
    [-720, '-12:00'],
  ])('%d → %s', (min, text) => expect(formatOffset(min)).toBe(text));
});

describe('tomorrowMorningInput', () => {
  // The wall times are read in the zone set first, whatever zone the test run started in.
  it.each([
    ['2024-01-31 22:00', [2024, 0, 31, 22, 0], '2024-02-01T09:00'],
    ['2024-12-31 08:00', [2024, 11, 31, 8, 0], '2025-01-01T09:00'],
    ['2024-02-28 12:00', [2024, 1, 28, 12, 0], '2024-02-29T09:00'],
  ] as const)('%s → %s', (_name, [y, mo, d, h, mi], expected) => {
    process.env.TZ = 'Europe/Berlin';
    expect(tomorrowMorningInput(new Date(y, mo, d, h, mi))).toBe(expected);
  });
});

describe('reminder times as people read them', () => {
  it.each([
    ['2024-05-01 09:30:00', '2024-05-01 09:30'],
    ['2024-05-01 09:30:59', '2024-05-01 09:30'],
    ['soon', 'soon'],
  ])('%s is shown as %s', (display, short) => {
    expect(shortTime(display)).toBe(short);
  });

  it.each([
    ['2024-05-10 12:00:30', { unit: 'now' }],
    ['2024-05-10 11:59:31', { unit: 'now' }],
    ['2024-05-10 12:45:00', { unit: 'minute', n: 45, past: false }],
    ['2024-05-10 11:15:00', { unit: 'minute', n: 45, past: true }],
    ['2024-05-10 15:00:00', { unit: 'hour', n: 3, past: false }],
    ['2024-05-11 23:59:00', { unit: 'hour', n: 35, past: false }],
    ['2024-05-12 12:00:00', { unit: 'day', n: 2, past: false }],
    ['2024-05-07 09:00:00', { unit: 'day', n: 3, past: true }],
    ['2023-05-10 12:00:00', { unit: 'day', n: 366, past: true }],
  ])('%s is %j from noon on 10 May', (display, rel) => {
    // Both read in the same zone, whichever the tests before left set.
    expect(relativeTo(displayToDate(display)!, new Date(2024, 4, 10, 12, 0, 0))).toEqual(rel);
  });

  it('reads service times in the browser zone, and snoozes to the minute across a clock change', () => {
    process.env.TZ = 'Europe/Berlin';
    expect(displayToDate('2024-01-15 09:00:00')!.toISOString()).toBe('2024-01-15T08:00:00.000Z');
    expect(displayToDate('nonsense')).toBeNull();
    // The night of 30 to 31 March 2024 is an hour short in Berlin: a day later is the same wall time.
    expect(laterRfc3339(new Date(2024, 2, 30, 10, 15, 42), 1)).toBe('2024-03-31T10:15:00+02:00');
    expect(laterRfc3339(new Date(2024, 2, 30, 10, 15, 42), 7)).toBe('2024-04-06T10:15:00+02:00');
  });
});
