// Where the upgrade hint leads, and the opening of a game's page.
import type { Game, Me } from './api/types';
import { upsellAddresses } from './bridge';
import type { ViewOptions } from './cards';
import { html, setHtml } from './safe';
import { markActiveNav, teardownView } from './widgets';

/** The address the upgrade hint opens for a membership source. */
export function upsellUrl(source: string | undefined | null): string {
  const a = upsellAddresses();
  if (source === 'patreon') return a.patreon;
  if (source === 'subscribestar') return a.subscribestar;
  return a.site;
}

export type GamePageRenderer = (
  container: Element,
  game: Game,
  games: Game[],
  me: Me | null,
  options: ViewOptions,
  back: string,
) => void;

// The game page's own view replaces this when it lands; until then the page
// shows only the game's title.
let renderGamePage: GamePageRenderer = (container, game) => {
  setHtml(container, html`<div class="tab-view view-enter detail"><div class="tab-header"><h2>${game.title}</h2></div></div>`);
};

export function setGamePageRenderer(renderer: GamePageRenderer): void {
  renderGamePage = renderer;
}

/** Opens a game's page in the container (no sidebar entry is active there). */
export function openGamePage(container: Element, game: Game, games: Game[], me: Me | null, options: ViewOptions, back: string): void {
  teardownView();
  markActiveNav('');
  const main = container.closest('.main-area') ?? container;
  main.scrollTop = 0;
  renderGamePage(main, game, games, me, options, back);
}
