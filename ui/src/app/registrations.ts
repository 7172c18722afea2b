// Everything that plugs into the page, in one place: adding a view is one row
// here and one file in views/. The router and the start-up read these tables
// and nothing else; tests may swap an entry.
import type { GamePageRender, RatePrompt, SaveRecoveryPrompt, StartupTask, ViewId, ViewRender } from '../kit/view';
import { launcherUpdateAtStart } from '../update/prompts';
import { calendarView } from '../views/calendar';
import { downloadsView, updatesView } from '../views/downloads';
import { openRatePrompt } from '../parts/reviews/reviews';
import { gamePageView } from '../views/game-page';
import { openSaveBackups } from '../views/save-backups';
import { browseView, libraryView } from '../views/library';
import { homeView } from '../views/home';
import { settingsView } from '../views/settings';
import { spritesView } from '../sprites/open';
import { mountUpdateSettings } from '../update/settings-section';

export const registrations: {
  /** The sidebar's views by id; an unknown id shows Home. */
  views: Record<ViewId, ViewRender>;
  /** A game's page, opened from a card (no sidebar entry is active there). */
  gamePage: GamePageRender;
  /** Run once after the shell is up, in order (the silent launcher update check goes here). */
  startup: StartupTask[];
  /** Offered the first game of the start-up's interrupted-restore check. */
  saveRecovery: SaveRecoveryPrompt | null;
  /** Offered a rating after a game closed (when the account has not rated this version). */
  ratePrompt: RatePrompt | null;
} = {
  views: {
    home: homeView,
    library: libraryView,
    browse: browseView,
    calendar: calendarView,
    sprites: spritesView,
    updates: updatesView,
    downloads: downloadsView,
    // Settings is handed its launcher-update section here, so it never reads this table.
    settings: (ctx) => settingsView(ctx, mountUpdateSettings),
  },
  gamePage: gamePageView,
  startup: [launcherUpdateAtStart],
  saveRecovery: (slug, platform, title) => void openSaveBackups(slug, platform, title),
  ratePrompt: ({ picture, ...o }) => openRatePrompt({ ...o, banner: picture }),
};
