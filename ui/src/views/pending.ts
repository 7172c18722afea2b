// Views whose content comes with their own work: each shows its frame and
// heading only (Home has none), so navigation and the shell work meanwhile.
import { EMPTY, html, setHtml, type Html } from '../safe';
import type { ViewContext } from '../view';

function frame(main: HTMLElement, header: Html): void {
  main.scrollTop = 0;
  setHtml(main, html`<div class="tab-view view-enter">${header}</div>`);
}

const header = (title: string, sub: string): Html =>
  html`<div class="tab-header"><h2>${title}</h2><p class="tab-sub">${sub}</p></div>`;

export function homeView(ctx: ViewContext): void {
  frame(ctx.main, EMPTY);
}

export function calendarView(ctx: ViewContext): void {
  frame(ctx.main, header('Calendar', 'Upcoming releases and when each tier unlocks them.'));
}

export function settingsView(ctx: ViewContext): void {
  frame(ctx.main, header('Settings', 'Launcher preferences, library tools, and your account.'));
}

export function spritesView(ctx: ViewContext): void {
  frame(ctx.main, header('Sprites', 'Browse your characters — every pose, outfit, hairstyle and expression.'));
}
