import './boot-loader.css';
import logoUrl from '../assets/logo.png';
import { html, setHtml, type Html } from './safe';

export const BOOT_LOADER_TEXT = 'Loading your library…';

/** Markup of the start-up loader; the hint element starts empty. */
export function bootLoaderMarkup(): Html {
  return html`<div class="boot-loader">
  <div class="boot-cat-wrap"><img class="boot-cat" src="${logoUrl}" alt="VellmoraZib"></div>
  <div class="boot-loader-text">${BOOT_LOADER_TEXT}</div>
  <div class="boot-loader-hint" id="boot-hint"></div>
</div>`;
}

/** Replaces everything in `root` with the start-up loader. */
export function mountBootLoader(root: HTMLElement): void {
  setHtml(root, bootLoaderMarkup());
}
