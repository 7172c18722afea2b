// Page-wide widgets: modal, confirm, alert, lightbox, stars.
import { EMPTY, appendHtml, attrUrl, html, trusted, type Html } from './safe';
import './widgets.css';

// ---- overlays ----------------------------------------------------------------

const CLOSE_DELAY_MS = 160;

/** Appends an overlay, fades it in, and answers its close function (Escape calls `onEscape`). */
export function openOverlay(markup: Html, onEscape: () => void): { el: HTMLElement; close: () => void } {
  const el = appendHtml(document.body, markup);
  requestAnimationFrame(() => el.classList.add('show'));
  let closed = false;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') onEscape();
  };
  document.addEventListener('keydown', onKey);
  const close = () => {
    if (closed) return;
    closed = true;
    document.removeEventListener('keydown', onKey);
    el.classList.remove('show');
    setTimeout(() => el.remove(), CLOSE_DELAY_MS);
  };
  return { el, close };
}

/** Opens a dialog with a title and body markup. */
export function openModal(title: string, body: Html): void {
  let close = () => {};
  const opened = openOverlay(
    html`<div class="modal-overlay"><div class="modal" role="dialog" aria-modal="true">
<div class="modal-head"><h3>${title}</h3><button type="button" class="modal-close" aria-label="Close">✕</button></div>
<div class="modal-body">${body}</div></div></div>`,
    () => close(),
  );
  close = opened.close;
  opened.el.addEventListener('click', (e) => {
    if (e.target === opened.el) close();
  });
  opened.el.querySelector('.modal-close')!.addEventListener('click', () => close());
}

/** Asks a yes-or-no question; answers true only for the confirm button. */
export function confirmDialog(
  title: string,
  message: string,
  options: { confirmLabel?: string; danger?: boolean } = {},
): Promise<boolean> {
  const danger = options.danger ? ' btn-danger-solid' : '';
  return askInOverlay(
    html`<div class="modal-overlay"><div class="modal modal-sm" role="dialog" aria-modal="true">
<div class="modal-head"><h3>${title}</h3></div>
<div class="modal-body"><p class="muted">${message}</p></div>
<div class="modal-foot"><button type="button" class="btn-ghost" data-answer="no">Cancel</button><button
type="button" class="${`btn-primary${danger}`}" data-answer="yes">${options.confirmLabel ?? 'Confirm'}</button></div>
</div></div>`,
  );
}

/**
 * Shows an overlay and answers true only for its `[data-answer=yes]` button; its
 * `no` button, a click beside the dialog and Escape answer false.
 */
export function askInOverlay(markup: Html, yes = 'yes', no = 'no'): Promise<boolean> {
  return new Promise((resolve) => {
    let answer = (_v: boolean) => {};
    const opened = openOverlay(markup, () => answer(false));
    answer = (v: boolean) => {
      opened.close();
      resolve(v);
    };
    opened.el.addEventListener('click', (e) => {
      if (e.target === opened.el) answer(false);
    });
    opened.el.querySelector(`[data-answer="${no}"]`)!.addEventListener('click', () => answer(false));
    opened.el.querySelector(`[data-answer="${yes}"]`)!.addEventListener('click', () => answer(true));
  });
}

/** Reports a result or a failure: the page's only kind of message. */
export function showAlert(title: string, message: string): void {
  openModal(title, html`<p class="muted">${message}</p>`);
}

/** Shows a picture over the whole window; a click or Escape closes it. */
export function openLightbox(address: string): void {
  let close = () => {};
  const opened = openOverlay(html`<div class="lightbox"><img src="${attrUrl(address)}" alt=""></div>`, () => close());
  close = opened.close;
  opened.el.addEventListener('click', () => close());
}

// ---- stars ---------------------------------------------------------------------

const STAR_PATH = 'M12 2l2.9 6.26 6.85.62-5.16 4.57 1.5 6.72L12 17.3 5.91 20.77l1.5-6.72L2.25 9.48l6.85-.62z';
const FILLS = { full: '#e7b44c', half: 'url(#vzl-half)', empty: '#3f3a55' } as const;

export function starGlyph(kind: keyof typeof FILLS): Html {
  return html`<svg class="st" viewBox="0 0 24 24" aria-hidden="true"><path d="${STAR_PATH}" fill="${FILLS[kind]}"/></svg>`;
}

let gradientInstalled = false;
/** Adds the half-star gradient to the page, once. */
export function installStarGradient(): void {
  if (gradientInstalled) return;
  gradientInstalled = true;
  appendHtml(
    document.body,
    trusted(
      '<svg width="0" height="0" style="position:absolute" aria-hidden="true"><defs><linearGradient id="vzl-half">' +
        '<stop offset="50%" stop-color="#e7b44c"/><stop offset="50%" stop-color="#3f3a55"/></linearGradient></defs></svg>',
    ),
  );
}

export function starRating(value: unknown): Html {
  const v = typeof value === 'number' && Number.isFinite(value) ? value : 0;
  const rounded = Math.round(v * 2) / 2;
  const stars = [1, 2, 3, 4, 5].map((n) => starGlyph(rounded >= n ? 'full' : rounded >= n - 0.5 ? 'half' : 'empty'));
  return html`<span class="stars" aria-label="${`${v.toFixed(1)} out of 5`}">${stars}</span>`;
}

export function starInput(value: number): Html {
  const v = Math.min(5, Math.max(0, Math.round(Number.isFinite(value) ? value : 0)));
  const buttons = [1, 2, 3, 4, 5].map(
    (n) =>
      html`<button type="button" class="star-btn" data-star="${n}"
aria-label="${`${n} star${n > 1 ? 's' : ''}`}">${starGlyph(n <= v ? 'full' : 'empty')}</button>`,
  );
  return html`<div class="star-input" data-value="${v}">${buttons}</div>`;
}

export { EMPTY };
