// What a view receives and the shapes of everything that plugs into the page
// (see registrations.ts for the tables that hold them).
import type { Game, Me } from '../api/types';
import type { Disposables } from './lifecycle';

/** The ids of the sidebar's views. */
export type ViewId = 'home' | 'library' | 'browse' | 'calendar' | 'sprites' | 'updates' | 'downloads' | 'settings';

/** Everything a view needs; built by the router for each render. */
export interface ViewContext {
  /** The element the view fills (the main area). */
  main: HTMLElement;
  /** The catalogue of the shown platform. */
  games: Game[];
  /** The signed-in account. */
  me: Me;
  /** The platform family of this machine ("pc", "mac", "android"). */
  osFamily: string;
  /** Shows another platform's catalogue; answers the games now shown. */
  selectPlatform: (platform: string) => Promise<Game[]>;
  /** The view id a game page opened from here returns to. */
  from: ViewId;
  /** Goes back: from a game page to the view it was opened from. */
  back: () => void;
  /** Opens a game's page, returning to this view. */
  openGamePage: (game: Game) => void;
  /** Shows a sidebar view. */
  navigate: (id: ViewId) => void;
  /** Signs out and reloads the page; when the service refuses, nothing changes. */
  logout: () => Promise<void>;
  /** Owns this render's listeners, timers and dialogs; disposed when the view goes. */
  owner: Disposables;
}

/** Renders one view into `ctx.main`. */
export type ViewRender = (ctx: ViewContext) => void;

/** Fills a section that a view leaves to another module (Settings' launcher updates). */
export type SectionMount = (section: HTMLElement, ctx: ViewContext) => void;

/** Renders a game's page into `ctx.main`. */
export type GamePageRender = (ctx: ViewContext, game: Game) => void;

/** What start-up tasks receive once the shell is up. */
export interface StartupContext {
  games: Game[];
  me: Me;
  osFamily: string;
}

/** Runs once after the shell is up; failures are its own to report. */
export type StartupTask = (ctx: StartupContext) => void | Promise<void>;

/** Opens the save-backup dialog for a game whose restore was interrupted. */
export type SaveRecoveryPrompt = (slug: string, platform: string, title: string) => void;

/** Opens the rating prompt after a game closed. */
export type RatePrompt = (options: {
  title: string;
  displayVersion: string;
  slug: string;
  version: string;
  picture: string;
  dismissLabel: string;
  onDismiss: () => void;
}) => void;
