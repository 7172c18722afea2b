// The review text format: emotes, spoilers and links in plain text.
//
// The raw text is cut into pieces first and each piece is then built with the
// kit's template, so every text is escaped exactly once.
import { emoteFolder } from '../../api/bridge';
import { attrUrl, html, joinHtml, safeUrl, trusted, type Html } from '../../kit/safe';
import EMOTE_LIST from './emotes.json';
import './text.css';

/** The built-in emote names, in the picker's order. */
export const EMOTES: readonly string[] = EMOTE_LIST;

/** The address of an emote's picture in the emote folder. */
export function emoteUrl(name: string, folder: string = emoteFolder()): string {
  return `${folder.replace(/\/+$/, '')}/${encodeURIComponent(name)}.png`;
}

/** The picture of one emote (its text stands in when the picture cannot load). */
export function emoteImg(name: string, cls = 'emote'): Html {
  const text = `:${name}:`;
  return html`<img class="${cls}" src="${attrUrl(emoteUrl(name))}" alt="${text}" title="${text}" loading="lazy">`;
}

// At each position, in this order: an emote, a spoiler, a link.
const TOKEN = /:([A-Za-z0-9_]+):|\|\|(.+?)\|\||(https?:\/\/\S*)/g;

function link(address: string): Html {
  if (safeUrl(address) === null) return html`${address}`;
  return html`<a href="${attrUrl(address)}" target="_blank" rel="noopener noreferrer">${address}</a>`;
}

function lineHtml(line: string): Html {
  const parts: Html[] = [];
  let at = 0;
  for (const m of line.matchAll(TOKEN)) {
    const start = m.index;
    if (start > at) parts.push(html`${line.slice(at, start)}`);
    if (m[1] !== undefined) parts.push(emoteImg(m[1]));
    else if (m[2] !== undefined)
      parts.push(html`<span class="hx-spoiler" tabindex="0" title="Spoiler — hover to reveal">${m[2]}</span>`);
    else parts.push(link(m[3]));
    at = start + m[0].length;
  }
  if (at < line.length) parts.push(html`${line.slice(at)}`);
  return joinHtml(parts);
}

/** A review text as markup: one line per line feed, emotes, spoilers and links. */
export function reviewHtml(text: string): Html {
  return joinHtml(text.split(/\r?\n/).map(lineHtml), trusted('<br>'));
}

let fallbackInstalled = false;

/**
 * Once per page: an emote picture that fails to load is replaced by its text,
 * so a time such as 12:30:45 stays readable. Error events do not bubble, so
 * the document listens in the capture phase.
 */
export function installEmoteFallback(doc: Document = document): void {
  if (fallbackInstalled) return;
  fallbackInstalled = true;
  doc.addEventListener(
    'error',
    (e) => {
      const img = e.target;
      if (img instanceof HTMLImageElement && img.classList.contains('emote')) img.replaceWith(img.alt);
    },
    true,
  );
}
