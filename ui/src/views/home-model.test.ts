import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CalendarEntry } from '../api/types';
import { gameLock } from '../parts/actions';
import type { GameView, Status } from '../model/store';
import { game } from '../testing/fixtures';
import {
  Carousel,
  carouselGames,
  changelogChips,
  heroRibbon,
  homeShelves,
  releaseAge,
  upcomingReleases,
  type ShelfInput,
} from './home-model';

const NOW = Date.UTC(2026, 5, 15, 12);
const DAY = 86_400;
const daysAgo = (d: number) => Math.floor(NOW / 1000) - d * DAY;
const iso = (d: number) => new Date(NOW - d * DAY * 1000).toISOString().slice(0, 10);

function view(status: Status, fields: Partial<GameView> = {}): GameView {
  const installed = status !== 'not-installed' && status !== 'queued' && status !== 'downloading';
  return {
    status,
    downloadFailed: false,
    progressLabel: '',
    locating: false,
    ...(installed ? { installedVersion: '1.0', installPath: '/games/x' } : {}),
    ...fields,
  };
}

function entry(slug: string, secondsUntil: number, version = '2.0'): CalendarEntry {
  return {
    date: '2026-06-20',
    gameSlug: slug,
    title: slug,
    version,
    coverUrl: '',
    tier: 5,
    isForecast: false,
    secondsUntil,
  };
}

describe('release age', () => {
  it.each([
    [null, ''],
    [daysAgo(0), 'Today'],
    [daysAgo(-2), 'Today'],
    [daysAgo(1), 'Yesterday'],
    [daysAgo(13), '13 days ago'],
    [daysAgo(14), '2 weeks ago'],
    [daysAgo(41), '5 weeks ago'],
  ])('%s → %s', (date, text) => {
    expect(releaseAge(date, NOW)).toBe(text);
  });
});

describe('carousel selection', () => {
  it('takes the five newest of seven fresh releases, as a fresh carousel', () => {
    const games = [1, 2, 3, 4, 5, 6, 7].map((n) => game(`g${n}`, { releaseDate: daysAgo(n), updatedAt: iso(n) }));
    const picked = carouselGames(games, NOW);
    expect(picked.fresh).toBe(true);
    expect(picked.games.map((g) => g.slug)).toEqual(['g1', 'g2', 'g3', 'g4', 'g5']);
  });

  it('falls back to games updated in the last 31 days, then to none', () => {
    const games = [
      game('old', { releaseDate: daysAgo(100), updatedAt: iso(40) }),
      game('edge', { releaseDate: daysAgo(100), updatedAt: iso(31) }),
      game('recent', { releaseDate: daysAgo(100), updatedAt: `${iso(3)}T10:00:00` }),
      game('undated', { releaseDate: null, updatedAt: '' }),
    ];
    expect(carouselGames(games, NOW)).toEqual({ games: [games[2], games[1]], fresh: false });
    expect(carouselGames([games[0]], NOW)).toEqual({ games: [], fresh: false });
  });

  it('gives three chips of a changelog without their bullets', () => {
    expect(changelogChips('- dash item\n\n• bullet item\n * star item\nplain line')).toEqual([
      'dash item',
      'bullet item',
      'star item',
    ]);
    expect(changelogChips('\n  \n')).toEqual([]);
  });

  it('labels ribbons by lock and status', () => {
    const fresh = game('f', { releaseDate: daysAgo(2), version: '1.2' });
    const locked = game('l', { unlocked: false, requiredTier: 10, version: '3.0' });
    const gated = game('o', {
      version: '0.9',
      olderRelease: true,
      pending: { version: '1.0', unlockTier: 20, unlocksAt: null },
      versionsNewestFirst: ['1.0', '0.9'],
    });
    const lockOf = (g: typeof fresh, v: GameView) => gameLock(g, v);
    expect(heroRibbon(fresh, lockOf(fresh, view('not-installed')), true, undefined, NOW)).toEqual({
      text: '✦ JUST DROPPED',
      small: 'v1.2 · 2 days ago',
      cls: '',
    });
    expect(heroRibbon(locked, lockOf(locked, view('not-installed')), true, undefined, NOW).text).toBe(
      '🔒 UNLOCK AT $10 TIER',
    );
    const gatedView = view('installed', { installedVersion: '0.9' });
    expect(heroRibbon(gated, lockOf(gated, gatedView), false, '0.9', NOW)).toEqual({
      text: '↓ OLDER BUILD · LATEST v1.0 AT $20',
      small: 'you have v0.9',
      cls: 'hero-ribbon--older',
    });
    expect(heroRibbon(fresh, lockOf(fresh, view('installed')), false, '1.2', NOW).text).toBe('RECENTLY UPDATED');
  });
});

describe('shelf membership', () => {
  // new: released 3 days ago; avail: unlocked, old, not installed; inst: installed;
  // upd: an update within reach; gated: installed, above the tier, newer version;
  // locked: above the tier, not installed; fav/played: personal shelves.
  const games = [
    game('new', { releaseDate: daysAgo(3), updatedAt: iso(3) }),
    game('avail', { releaseDate: daysAgo(90), updatedAt: iso(90) }),
    game('inst', { releaseDate: daysAgo(60), updatedAt: iso(60) }),
    game('upd', { releaseDate: daysAgo(50), updatedAt: iso(2) }),
    game('gated', { unlocked: false, requiredTier: 20, releaseDate: daysAgo(40), updatedAt: iso(1) }),
    game('locked-b', { unlocked: false, requiredTier: 20, updatedAt: iso(5) }),
    game('locked-a', { unlocked: false, requiredTier: 10, updatedAt: iso(9) }),
  ];
  const views: Record<string, GameView> = {
    inst: view('installed'),
    upd: view('update-available'),
    gated: view('update-available'),
  };
  const input = (fields: Partial<ShelfInput> = {}): ShelfInput => ({
    games,
    view: (slug) => views[slug] ?? view('not-installed'),
    isFavourite: (slug) => slug === 'avail',
    lastPlayedAt: (slug) => ({ inst: 5, upd: 9, avail: 7 })[slug] ?? 0,
    offline: false,
    now: NOW,
    calendar: [entry('new', 7200), entry('locked-a', 3600), entry('new', 60), entry('avail', -5)],
    ...fields,
  });
  const members = (i: ShelfInput) =>
    Object.fromEntries(
      homeShelves(i).map((s) => [
        s.id,
        [...s.games.map((g) => g.slug), ...s.soon.map((e) => `${e.gameSlug}@${e.secondsUntil}`)],
      ]),
    );

  it.each<[string, Partial<ShelfInput>, Record<string, string[]>]>([
    [
      'online',
      {},
      {
        favourites: ['avail'],
        recent: ['upd', 'inst'],
        new: ['new'],
        updates: ['upd'],
        installed: ['gated', 'inst'],
        locked: ['locked-a', 'locked-b'],
        soon: ['new@60', 'locked-a@3600'],
        available: ['avail'],
      },
    ],
    [
      'offline: updates out of reach stay installed',
      { offline: true },
      {
        favourites: ['avail'],
        recent: ['upd', 'inst'],
        new: ['new'],
        installed: ['gated', 'upd', 'inst'],
        locked: ['locked-a', 'locked-b'],
        soon: ['new@60', 'locked-a@3600'],
        available: ['avail'],
      },
    ],
    [
      'nothing personal, no calendar',
      { isFavourite: () => false, lastPlayedAt: () => 0, calendar: [] },
      {
        new: ['new'],
        updates: ['upd'],
        installed: ['gated', 'inst'],
        locked: ['locked-a', 'locked-b'],
        available: ['avail'],
      },
    ],
  ])('%s', (_name, fields, expected) => {
    expect(members(input(fields))).toEqual(expected);
  });

  it('keeps shelf order and targets; an empty catalogue has no shelf', () => {
    expect(homeShelves(input()).map((s) => [s.heading, s.goto, s.gotoLabel])).toEqual([
      ['Favourites', null, 'See all →'],
      ['Recently played', null, 'See all →'],
      ['✦ New releases', 'browse', 'See all →'],
      ['↑ Updates ready', 'updates', 'See all →'],
      ['▶ Installed', 'browse', 'See all →'],
      ['🔒 Unlock more — higher tiers', 'browse', 'See all →'],
      ['🗓 Coming soon', 'calendar', 'Calendar →'],
      ['✓ Available content', 'browse', 'See all →'],
    ]);
    expect(homeShelves(input({ games: [], calendar: [] }))).toEqual([]);
  });

  it('keeps the sooner of two upcoming entries of one game', () => {
    expect(upcomingReleases([entry('a', 500, '3'), entry('a', 100, '2'), entry('b', 0)]).map((e) => e.version)).toEqual(
      ['2'],
    );
  });
});

describe('carousel timer', () => {
  afterEach(() => {
    Carousel.stopAll();
    vi.useRealTimers();
  });

  it('moves on every 6 s, wraps around, and restarts after a dot click', () => {
    vi.useFakeTimers();
    const shown: number[] = [];
    const c = new Carousel(3, (i) => shown.push(i));
    c.start(0);
    vi.advanceTimersByTime(6000 * 3);
    expect(shown).toEqual([0, 1, 2, 0]);
    vi.advanceTimersByTime(4000);
    c.show(2);
    c.restart();
    vi.advanceTimersByTime(5999);
    expect(shown.at(-1)).toBe(2);
    vi.advanceTimersByTime(1);
    expect(shown.at(-1)).toBe(0);
    c.show(-1);
    expect(c.index).toBe(2);
  });

  it('has no timer for one slide, and one timer page-wide', () => {
    vi.useFakeTimers();
    const single = new Carousel(1, () => {});
    single.start(0);
    expect(single.running).toBe(false);

    const first = new Carousel(2, () => {});
    first.start(0);
    const second = new Carousel(2, () => {});
    second.start(1);
    expect([first.running, second.running]).toEqual([false, true]);
    Carousel.stopAll();
    expect(second.running).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });
});
