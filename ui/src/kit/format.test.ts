import { describe, expect, it } from 'vitest';
import type { CalendarEntry } from '../api/types';
import {
  formatBytes,
  groupByDay,
  isNewRelease,
  nextReleaseFor,
  ntrMeter,
  pendingVersionText,
  releaseCountdown,
  shortCountdown,
  tierLabel,
  unlockCountdown,
} from './format';

describe('formatting helpers', () => {
  it.each([
    [1073741824, '1.0 GB'],
    [1048576, '1 MB'],
    [1536, '2 KB'],
    [1023, '1023 B'],
    [0, '0 B'],
  ])('formatBytes(%i) is %s', (n, text) => expect(formatBytes(n)).toBe(text));

  it.each([
    [0, 'Free'],
    [-1, 'Free'],
    [4, '$5'],
    [3, '$3'],
    [9, '$10'],
    [14, '$15'],
    [24, '$25'],
  ])('tierLabel(%i) is %s', (n, text) => expect(tierLabel(n)).toBe(text));

  it('isNewRelease: up to 14 days back, never in the future', () => {
    const now = 2_000_000_000_000;
    expect(isNewRelease(now / 1000 - 1209600, now)).toBe(true);
    expect(isNewRelease(now / 1000 - 1209601, now)).toBe(false);
    expect(isNewRelease(now / 1000 + 10, now)).toBe(false);
    expect(isNewRelease(null, now)).toBe(false);
  });

  it('unlock countdowns and pending version texts', () => {
    const now = 1_000_000_000_000;
    const at = (ms: number) => (now + ms) / 1000;
    expect(unlockCountdown(null, now)).toBe('soon');
    expect(unlockCountdown(at(-1000), now)).toBe('soon');
    expect(unlockCountdown(at(3 * 86400000 + 5 * 3600000), now)).toBe('in 3d 5h');
    expect(unlockCountdown(at(2 * 3600000 + 1), now)).toBe('in 2h');
    expect(unlockCountdown(at(30000), now)).toBe('in 1m');
    expect(String(pendingVersionText({ version: '<2>', unlockTier: 9, unlocksAt: at(3600000) }, now))).toBe(
      'Latest v&lt;2&gt; unlocks in 1h',
    );
    expect(String(pendingVersionText({ version: '2', unlockTier: 9, unlocksAt: null }, now))).toBe(
      'Latest v2 · $10 tier',
    );
  });

  it('ntrMeter marks the level and is empty without NTR', () => {
    expect(String(ntrMeter(false, 3))).toBe('');
    expect(String(ntrMeter(true, 0))).toBe('');
    const el = document.createElement('div');
    el.insertAdjacentHTML('beforeend', String(ntrMeter(true, 2, { label: true })));
    expect(el.querySelector('.ntr-meter')!.getAttribute('title')).toBe('NTR level 2 of 3');
    expect(el.querySelector('.ntr-meter-label')!.textContent).toBe('NTR');
    expect([...el.querySelectorAll('.ntr-flame')].map((f) => f.className)).toEqual([
      'ntr-flame active',
      'ntr-flame active',
      'ntr-flame',
    ]);
  });
});

describe('calendar helpers', () => {
  const entry = (gameSlug: string, secondsUntil: number, date: string): CalendarEntry => ({
    date,
    gameSlug,
    title: gameSlug,
    version: '1',
    coverUrl: '',
    tier: 0,
    isForecast: false,
    secondsUntil,
  });
  it('picks the next release and groups by day', () => {
    const list = [
      entry('a', -5, '2026-01-01'),
      entry('a', 90000, '2026-01-02T10:00'),
      entry('b', 10, '2026-01-02T11:00'),
      entry('a', 500, '2026-01-01'),
    ];
    expect(nextReleaseFor(list, 'a')).toBe(list[3]);
    expect(nextReleaseFor(list, 'c')).toBeUndefined();
    expect(groupByDay(list).map((g) => [g.dayIso, g.entries.length])).toEqual([
      ['2026-01-01', 1],
      ['2026-01-02', 2],
      ['2026-01-01', 1],
    ]);
  });
  it.each([
    [0, 'Released', 'now'],
    [90000, 'in 1d 1h', 'in 1d'],
    [7200, 'Today', 'in 2h'],
    [60, 'Today', 'soon'],
  ])('%i s: %s / %s', (s, long, short) => {
    expect(releaseCountdown(s)).toBe(long);
    expect(shortCountdown(s)).toBe(short);
  });
});
