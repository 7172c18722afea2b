// The emote picker of the rating dialog: a panel that opens below its button,
// inside the dialog, with a search field and a grid of every emote; a pick
// inserts ":name:" into the text. It covers nothing: the stars, the hint, the
// perspective and the text stay in sight above it.
import { appendHtml, html, setHtml, type Html } from '../../kit/safe';
import { EMOTES, emoteImg } from './text';
import './emote-picker.css';

function grid(names: readonly string[]): Html {
  return html`${names.map((name) => html`<button type="button" class="emote-pick" data-name="${name}" title="${`:${name}:`}">${emoteImg(name)}</button>`)}`;
}

/** The names that contain the query (trimmed, in lower case); all for an empty query. */
export function filterEmotes(query: string, names: readonly string[] = EMOTES): readonly string[] {
  const q = query.trim().toLowerCase();
  return q === '' ? names : names.filter((n) => n.toLowerCase().includes(q));
}

/** Puts `insert` in place of the text area's selection and moves the caret after it. */
export function insertAtCaret(area: HTMLTextAreaElement, insert: string): void {
  const start = area.selectionStart ?? area.value.length;
  const end = area.selectionEnd ?? start;
  area.value = area.value.slice(0, start) + insert + area.value.slice(end);
  const caret = start + insert.length;
  area.setSelectionRange(caret, caret);
  area.focus();
  area.dispatchEvent(new Event('input', { bubbles: true }));
}

/**
 * Makes the button open and close the picker for the text area. Answers a
 * function that closes the picker when it is open (for the dialog's close).
 */
export function bindEmotePicker(button: HTMLElement, area: HTMLTextAreaElement): () => void {
  let close: (() => void) | null = null;

  const open = () => {
    // The button is the last of its column: the panel follows it.
    const pop = appendHtml(
      button.parentElement ?? document.body,
      html`<div class="emote-pop"><input type="search" class="emote-search" placeholder="${`Search ${EMOTES.length} emotes…`}">
<div class="emote-grid">${grid(EMOTES)}</div></div>`,
    );
    button.setAttribute('aria-expanded', 'true');
    const search = pop.querySelector<HTMLInputElement>('.emote-search')!;
    const gridEl = pop.querySelector<HTMLElement>('.emote-grid')!;
    search.addEventListener('input', () => setHtml(gridEl, grid(filterEmotes(search.value))));
    gridEl.addEventListener('click', (e) => {
      const pick = (e.target as Element).closest<HTMLElement>('.emote-pick');
      if (pick?.dataset.name) insertAtCaret(area, `:${pick.dataset.name}:`);
    });
    // A press outside the dialog closes the picker; inside it the picker
    // stays open, so the buttons below it do not move under the pointer.
    const host = button.closest('[role="dialog"]');
    const onDown = (e: Event) => {
      const t = e.target as Node;
      if (!pop.contains(t) && !button.contains(t) && !host?.contains(t)) close?.();
    };
    // Escape closes the picker only, not the dialog under it.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      close?.();
    };
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('keydown', onKey, true);
    close = () => {
      document.removeEventListener('mousedown', onDown, true);
      document.removeEventListener('keydown', onKey, true);
      pop.remove();
      button.setAttribute('aria-expanded', 'false');
      close = null;
    };
    search.focus({ preventScroll: true });
    pop.scrollIntoView?.({ block: 'nearest' });
  };

  button.addEventListener('click', () => {
    if (close) close();
    else open();
  });
  return () => close?.();
}
