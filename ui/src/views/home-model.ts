// What the Home view shows, worked out from data: the carousel's games, its
// slide texts, the shelves and their members, and the carousel's one timer.
import type { CalendarEntry, Game } from '../api/types';
import { gameLock, type GameLock } from '../parts/actions';
import { byRecentUpdate } from '../parts/cards';
import { isNewRelease, tierLabel } from '../kit/format';
import type { GameView } from '../model/store';

const DAY_MS = 86_400_000;
export const CAROUSEL_SIZE = 5;
export const CAROUSEL_INTERVAL_MS = 6000;
/**
 * A turn cross-fades in a few even steps over half a second, the page still
 * between them: painted without a GPU, every frame of a running transition
 * costs as much as a step, so a smooth fade keeps a core busy while it runs.
 */
export const FADE_STEPS = 4;
export const FADE_MS = 500;

/** The carousel's games at `now`: fresh releases, else games updated in the last 31 days. */
export function carouselGames(games: readonly Game[], now: number): { games: Game[]; fresh: boolean } {
  const fresh = games.filter((g) => isNewRelease(g.releaseDate, now)).sort(byRecentUpdate);
  if (fresh.length > 0) return { games: fresh.slice(0, CAROUSEL_SIZE), fresh: true };
  const cutoff = new Date(now - 31 * DAY_MS).toISOString().slice(0, 10);
  const recent = games.filter((g) => !!g.updatedAt && g.updatedAt.slice(0, 10) >= cutoff).sort(byRecentUpdate);
  return { games: recent.slice(0, CAROUSEL_SIZE), fresh: false };
}

/** How long ago a release date (Unix seconds) was, at `now` (ms). */
export function releaseAge(date: number | null | undefined, now: number): string {
  if (date === null || date === undefined) return '';
  const days = Math.floor((now / 1000 - date) / 86_400);
  if (days <= 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days < 14) return `${days} days ago`;
  return `${Math.floor(days / 7)} weeks ago`;
}

/** The first three changelog lines that hold something, without their bullets. */
export function changelogChips(changelog: string): string[] {
  return changelog
    .split('\n')
    .map((line) => line.replace(/^\s*[-•*]\s*/, '').trim())
    .filter((line) => line !== '')
    .slice(0, 3);
}

export interface Ribbon {
  text: string;
  small: string;
  cls: string;
}

/** The ribbon across a slide. */
export function heroRibbon(
  game: Game,
  lock: GameLock,
  fresh: boolean,
  installed: string | undefined,
  now: number,
): Ribbon {
  if (lock.locked)
    return { text: `🔒 UNLOCK AT ${tierLabel(lock.unlockTier)} TIER`, small: `v${lock.latestVersion}`, cls: '' };
  if (lock.gatedNewer) {
    return {
      text: `↓ OLDER BUILD · LATEST v${lock.latestVersion} AT ${tierLabel(lock.unlockTier)}`,
      small: `you have v${installed ?? game.version}`,
      cls: 'hero-ribbon--older',
    };
  }
  if (fresh) {
    const age = releaseAge(game.releaseDate, now);
    return { text: '✦ JUST DROPPED', small: `v${game.version}${age ? ` · ${age}` : ''}`, cls: '' };
  }
  return { text: 'RECENTLY UPDATED', small: `v${game.version}`, cls: 'hero-ribbon--recent' };
}

export interface ShelfInput {
  games: readonly Game[];
  /** The game's state on this machine (the model's view of the slug). */
  view: (slug: string) => GameView;
  isFavourite: (slug: string) => boolean;
  lastPlayedAt: (slug: string) => number;
  offline: boolean;
  now: number;
  calendar: readonly CalendarEntry[];
}

export type ShelfId = 'favourites' | 'recent' | 'new' | 'updates' | 'installed' | 'locked' | 'soon' | 'available';

export interface Shelf {
  id: ShelfId;
  heading: string;
  games: Game[];
  /** Upcoming releases (the "Coming soon" shelf only). */
  soon: CalendarEntry[];
  /** The view "See all" goes to, and its label; none for the personal shelves. */
  goto: string | null;
  gotoLabel: string;
}

/** The calendar's upcoming releases, soonest first, one per game. */
export function upcomingReleases(entries: readonly CalendarEntry[]): CalendarEntry[] {
  const seen = new Set<string>();
  return entries
    .filter((e) => e.secondsUntil > 0)
    .sort((a, b) => a.secondsUntil - b.secondsUntil)
    .filter((e) => !seen.has(e.gameSlug) && !!seen.add(e.gameSlug));
}

/**
 * The shelves of Home in their order, each with its members; shelves with
 * nothing on them are left out. An installed game whose newer version the user
 * cannot reach now (offline, or above the user's tier) stays on "Installed":
 * it is ready to play, and "Updates ready" does not list it.
 */
export function homeShelves(input: ShelfInput): Shelf[] {
  const { games, view, offline, now } = input;
  const newest = (list: Game[]) => list.sort(byRecentUpdate);
  const info = new Map(games.map((g) => [g.slug, { view: view(g.slug), lock: gameLock(g, view(g.slug)) }]));
  const status = (g: Game) => info.get(g.slug)!.view.status;
  const updateReachable = (g: Game) => !offline && g.unlocked;

  const shelves: Shelf[] = [
    shelf(
      'favourites',
      'Favourites',
      games.filter((g) => input.isFavourite(g.slug)),
      null,
    ),
    shelf(
      'recent',
      'Recently played',
      games
        .filter((g) => !!info.get(g.slug)!.view.installPath && input.lastPlayedAt(g.slug) > 0)
        .sort((a, b) => input.lastPlayedAt(b.slug) - input.lastPlayedAt(a.slug))
        .slice(0, 8),
      null,
    ),
    shelf('new', '✦ New releases', newest(games.filter((g) => isNewRelease(g.releaseDate, now))), 'browse'),
    shelf(
      'updates',
      '↑ Updates ready',
      newest(games.filter((g) => status(g) === 'update-available' && updateReachable(g))),
      'updates',
    ),
    shelf(
      'installed',
      '▶ Installed',
      newest(
        games.filter((g) => {
          const s = status(g);
          return s === 'installed' || s === 'playing' || (s === 'update-available' && !updateReachable(g));
        }),
      ),
      'browse',
    ),
    shelf(
      'locked',
      '🔒 Unlock more — higher tiers',
      games
        .filter((g) => !g.unlocked && info.get(g.slug)!.lock.locked)
        .sort((a, b) => a.requiredTier - b.requiredTier || byRecentUpdate(a, b)),
      'browse',
    ),
    {
      ...shelf('soon', '🗓 Coming soon', [], 'calendar'),
      soon: upcomingReleases(input.calendar),
      gotoLabel: 'Calendar →',
    },
    shelf(
      'available',
      '✓ Available content',
      newest(games.filter((g) => g.unlocked && status(g) === 'not-installed' && !isNewRelease(g.releaseDate, now))),
      'browse',
    ),
  ];
  return shelves.filter((s) => s.games.length > 0 || s.soon.length > 0);
}

function shelf(id: ShelfId, heading: string, games: Game[], goto: string | null): Shelf {
  return { id, heading, games, soon: [], goto, gotoLabel: 'See all →' };
}

/** The shelves whose emptiness, with no carousel, leaves Home with its "No games" message. */
export const CATALOGUE_SHELVES: readonly ShelfId[] = ['new', 'updates', 'installed', 'locked', 'soon', 'available'];

/**
 * The carousel's slide rotation. One exists page-wide: starting one stops the
 * one before. `show` marks the slide; the timer moves on every interval while
 * there are at least two slides.
 */
export class Carousel {
  private static current: Carousel | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  index = 0;

  constructor(
    readonly count: number,
    private readonly mark: (index: number) => void,
    private readonly intervalMs: number = CAROUSEL_INTERVAL_MS,
  ) {}

  /** Stops whichever carousel runs now. */
  static stopAll(): void {
    Carousel.current?.stop();
  }

  show(index: number): void {
    if (this.count === 0) return;
    this.index = ((index % this.count) + this.count) % this.count;
    this.mark(this.index);
  }

  restart(): void {
    this.stop();
    if (Carousel.current && Carousel.current !== this) Carousel.current.stop();
    Carousel.current = this;
    if (this.count >= 2) this.timer = setInterval(() => this.show(this.index + 1), this.intervalMs);
  }

  start(index: number): void {
    this.show(index);
    this.restart();
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    if (Carousel.current === this) Carousel.current = null;
  }

  get running(): boolean {
    return this.timer !== null;
  }
}
