// Sample records for unit tests.
import type { Game, Me } from '../api/types';
import { nextViewOwner } from '../kit/lifecycle';
import type { ViewContext } from '../kit/view';
import { freshModel } from '../model/store';

export const ME: Me = { userId: 7, name: 'Test Patron', tier: 5, source: 'patreon' };

export function game(slug: string, fields: Partial<Game> = {}): Game {
  return {
    slug,
    title: slug.toUpperCase(),
    requiredTier: 0,
    version: '1.0',
    distribution: 'files',
    displayVersion: '',
    unlocked: true,
    platform: 'pc',
    platforms: { pc: true },
    androidPackage: '',
    androidVersionName: '',
    completed: false,
    isNtr: false,
    ntrLevel: 0,
    displayOrder: 0,
    updatedAt: '2026-01-01',
    description: '',
    cover: '',
    banner: '',
    screenshots: [],
    changelog: '',
    patchNotes: '',
    storeLinks: [],
    pending: null,
    olderRelease: false,
    versionsNewestFirst: ['1.0'],
    versionAliases: {},
    releaseDate: null,
    rating: { avg: 0, ratingCount: 0, reviewCount: 0 },
    ...fields,
  };
}

/** Starts from a fresh model. */
export function resetStore(): void {
  freshModel();
}

/** Lets pending promise callbacks run. */
export async function settle(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await new Promise((r) => setTimeout(r, 0));
}

/** A view context over `main` with a fresh owner; opened game pages are recorded in `opened`. */
export function viewContext(
  main: HTMLElement,
  games: Game[],
  fields: Partial<ViewContext> = {},
): ViewContext & { opened: string[] } {
  const opened: string[] = [];
  return {
    main,
    games,
    me: ME,
    osFamily: 'pc',
    selectPlatform: async () => games,
    from: 'browse',
    back: () => {},
    openGamePage: (g) => opened.push(g.slug),
    navigate: () => {},
    logout: async () => {},
    owner: nextViewOwner(),
    opened,
    ...fields,
  };
}
