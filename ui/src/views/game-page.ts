// A game's page. Until its content lands it shows the game's title only.
import type { Game } from '../api/types';
import { html, setHtml } from '../safe';
import type { ViewContext } from '../view';

export function gamePageView(ctx: ViewContext, game: Game): void {
  setHtml(ctx.main, html`<div class="tab-view view-enter detail"><div class="tab-header"><h2>${game.title}</h2></div></div>`);
}
