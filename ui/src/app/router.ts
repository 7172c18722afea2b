// The router: shows a registered view or a game's page in the main area, each
// with one ViewContext and a fresh disposable owner (the previous one is
// disposed first).
import type { Game, Me } from '../api/types';
import { nextViewOwner } from '../kit/lifecycle';
import { registrations } from './registrations';
import type { ViewContext, ViewId } from '../kit/view';

/** What the router reads of the session at each render. */
export interface RouterSession {
  readonly me: Me;
  readonly games: Game[];
  readonly osFamily: string;
  selectPlatform: (platform: string) => Promise<Game[]>;
  logout: () => Promise<void>;
}

export interface Router {
  /** Shows a sidebar view; an unknown id shows Home. */
  navigate: (id: string) => void;
  /** Opens a game's page; Back returns to `from`. */
  openGamePage: (game: Game, from: ViewId) => void;
  /** Renders what is shown again with the session's current data (after a refresh). */
  rerender: () => void;
  /** The sidebar view shown, or the one the open game page returns to. */
  current: () => ViewId;
}

function isViewId(id: string): id is ViewId {
  return Object.hasOwn(registrations.views, id);
}

export function createRouter(main: HTMLElement, session: RouterSession, setActive: (id: string) => void): Router {
  let view: ViewId = 'home';
  let gameSlug: string | null = null;

  const context = (from: ViewId): ViewContext => ({
    main,
    games: session.games,
    me: session.me,
    osFamily: session.osFamily,
    selectPlatform: session.selectPlatform,
    from,
    back: () => navigate(from),
    openGamePage: (game) => openGamePage(game, from),
    navigate: (id) => navigate(id),
    logout: () => session.logout(),
    owner: nextViewOwner(),
  });

  function navigate(id: string): void {
    view = isViewId(id) ? id : 'home';
    gameSlug = null;
    registrations.views[view](context(view));
    setActive(view);
  }

  function openGamePage(game: Game, from: ViewId): void {
    view = from;
    gameSlug = game.slug;
    const ctx = context(from);
    setActive('');
    main.scrollTop = 0;
    registrations.gamePage(ctx, game);
  }

  function rerender(): void {
    const game = gameSlug === null ? undefined : session.games.find((g) => g.slug === gameSlug);
    if (game) openGamePage(game, view);
    else navigate(view);
  }

  return { navigate, openGamePage, rerender, current: () => view };
}
