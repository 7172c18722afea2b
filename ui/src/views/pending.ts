// Views whose content comes with their own work: each shows its frame and
// heading only (Home has none), so navigation and the shell work meanwhile.
import { EMPTY, html, setHtml, type Html } from '../safe';
import { mountUpdateSettings } from './update-settings';

function frame(main: HTMLElement, header: Html): void {
  main.scrollTop = 0;
  setHtml(main, html`<div class="tab-view view-enter">${header}</div>`);
}

const header = (title: string, sub: string): Html =>
  html`<div class="tab-header"><h2>${title}</h2><p class="tab-sub">${sub}</p></div>`;

export function homeView(main: HTMLElement): void {
  frame(main, EMPTY);
}

export function calendarView(main: HTMLElement): void {
  frame(main, header('Calendar', 'Upcoming releases and when each tier unlocks them.'));
}

export function settingsView(main: HTMLElement, offline: boolean): void {
  frame(main, header('Settings', 'Launcher preferences, library tools, and your account.'));
  const section = document.createElement('section');
  section.className = 'settings-section';
  main.querySelector('.tab-view')!.append(section);
  mountUpdateSettings(section, { offline });
}

export function spritesView(main: HTMLElement): void {
  frame(main, header('Sprites', 'Browse your characters — every pose, outfit, hairstyle and expression.'));
}
