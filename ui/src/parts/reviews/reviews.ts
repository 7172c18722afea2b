// Reviews: the game page's review section, the rating dialog and its star input.
import * as cmd from '../../api/commands';
import type { Game, LauncherReviews, MyReview, ReviewItem } from '../../api/types';
import { formatDate } from '../../kit/format';
import { bannerArt } from '../../kit/pictures';
import { store } from '../../model/store';
import { EMPTY, cssUrl, errorText, html, setHtml, type Html } from '../../kit/safe';
import { installStarGradient, openOverlay, showAlert, starGlyph, starInput, starRating } from '../../kit/widgets';
import { bindEmotePicker } from './emote-picker';
import { installEmoteFallback, reviewHtml } from './text';
import './reviews.css';

export interface ReviewFilter {
  version: string;
  perspective: string;
}

export const PERSPECTIVES = ['All Perspectives', 'Mystery Perspective'] as const;

const STAR_WORDS = ['', 'Hated it', 'Meh', 'Good', 'Great', 'Loved it'];

/** The word of a whole star rating ("" outside 1 to 5). */
export function starWord(rating: number): string {
  return STAR_WORDS[Math.round(rating)] ?? '';
}

/** The options of the rating dialog. */
export interface RatePrompt {
  title: string;
  displayVersion: string;
  slug: string;
  version: string;
  banner?: string;
  existing?: MyReview;
  dismissLabel?: string;
  onSaved?: () => void;
  onDismiss?: () => void;
}

const savedListeners = new Set<(slug: string) => void>();

/**
 * Hears every rating saved or removed, from any dialog (the game page's own or
 * the one after a game closed); answers the unsubscribe.
 */
export function onReviewSaved(fn: (slug: string) => void): () => void {
  savedListeners.add(fn);
  return () => {
    savedListeners.delete(fn);
  };
}

/** The version a review is about: the installed one, else the catalogue's. */
export function reviewedVersion(game: Game, installedVersion: string | undefined): string {
  return installedVersion !== undefined && installedVersion.trim() !== '' ? installedVersion : game.version;
}

/** The first character (a whole code point) of an author's name in capitals, or "?". */
export function initial(author: string): string {
  const first = [...author][0];
  return first === undefined ? '?' : first.toUpperCase();
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The distinct trimmed non-blank values, in order of first appearance, with their counts. */
function distinct(values: string[]): [string, number][] {
  const counts = new Map<string, number>();
  for (const v of values) {
    const t = v.trim();
    if (t !== '') counts.set(t, (counts.get(t) ?? 0) + 1);
  }
  return [...counts];
}

/** The reviews that pass the filter, in the document's order. */
export function filterReviews(reviews: readonly ReviewItem[], filter: ReviewFilter): ReviewItem[] {
  return reviews.filter(
    (r) =>
      (filter.version === 'all' || r.gameVersion.trim() === filter.version) &&
      (filter.perspective === 'all' || r.perspective.trim() === filter.perspective),
  );
}

function select(id: string, first: string, options: [string, number][], current: string): Html {
  const opts = options.map(
    ([v, n]) => html`<option value="${v}"${v === current ? html` selected` : EMPTY}>${`${v} (${n})`}</option>`,
  );
  return html`<select class="rev-filt" id="${id}"><option value="all"${current === 'all' ? html` selected` : EMPTY}>${first}</option>${opts}</select>`;
}

function overview(doc: LauncherReviews): Html {
  const { avg, ratingCount } = doc.summary;
  if (!(ratingCount > 0)) return html`<p class="muted ov-empty">No ratings yet — be the first.</p>`;
  const counts = [0, 1, 2, 3, 4].map((i) => (Number.isFinite(doc.distribution[i]) ? doc.distribution[i] : 0));
  const sum = counts.reduce((a, b) => a + b, 0) || 1;
  const rows = [5, 4, 3, 2, 1].map((star) => {
    const n = counts[star - 1];
    return html`<div class="distrow">
<span class="k">${star}</span>${starGlyph('full')}<span class="bar"><span style="${`width:${Math.round((n / sum) * 100)}%`}"></span></span><span
class="n">${n}</span></div>`;
  });
  return html`<div class="ov"><div class="ov-score"><div class="ov-num">${avg.toFixed(1)}<span class="of">/5</span>
</div>${starRating(avg)}<div class="ov-count">${plural(ratingCount, 'rating')}</div></div><div class="ov-dist">${rows}</div></div>`;
}

function reviewItem(r: ReviewItem): Html {
  const meta = [r.gameVersion, ...(r.perspective !== '' ? [r.perspective] : []), formatDate(r.createdAt)].join(' · ');
  return html`<div class="rev"><div class="av">${initial(r.author)}</div><div class="rev-main"><div class="rev-head">
<span class="rev-name">${r.author}</span>${starRating(r.rating)}</div><div class="rev-meta">${meta}</div>
<div class="rev-text">${reviewHtml(r.reviewText)}</div></div></div>`;
}

/** The review section of a game page. */
export function reviewSection(
  doc: LauncherReviews | null,
  game: Game,
  filter: ReviewFilter,
  installedVersion: string | undefined,
  offline: boolean,
): Html {
  const heading = html`<h3 class="rev-h">Reviews</h3>`;
  if (offline)
    return html`<section class="detail-reviews">${heading}<p class="muted">Reconnect to read or write reviews.</p></section>`;
  if (!doc) return html`<section class="detail-reviews">${heading}<p class="muted">Loading reviews…</p></section>`;
  const version = reviewedVersion(game, installedVersion);
  const own = doc.mine.some((m) => m.version === version);
  const rate = html`<button type="button" class="rev-rate" id="rev-rate">${starGlyph('full')}${own ? 'Edit your review' : 'Rate this game'}</button>`;
  const filters =
    doc.reviews.length > 0
      ? html`${select('rev-fver', 'All versions', distinct(doc.reviews.map((r) => r.gameVersion)), filter.version)}${select(
          'rev-fpersp',
          'All perspectives',
          distinct(doc.reviews.map((r) => r.perspective)),
          filter.perspective,
        )}`
      : EMPTY;
  const shown = filterReviews(doc.reviews, filter);
  const list =
    shown.length > 0
      ? html`${shown.map(reviewItem)}`
      : html`<p class="muted">${`No written reviews${doc.reviews.length > 0 ? ' match these filters' : ' yet'}.`}</p>`;
  return html`<section class="detail-reviews"><div class="rev-top">${heading}${rate}</div>${overview(doc)}<div class="rev-bar">
<h4 class="rev-count">${plural(doc.reviews.length, 'review')}</h4>${filters}</div><div class="rev-list">${list}</div></section>`;
}

/**
 * Attaches the review section's handlers (the rate button and the filters). A
 * saved rating reaches the page through `onReviewSaved`.
 */
export function bindReviewSection(
  main: Element,
  game: Game,
  doc: LauncherReviews | null,
  filter: ReviewFilter,
  render: () => void,
  installedVersion: string | undefined,
): void {
  installStarGradient();
  installEmoteFallback();
  main.querySelector('#rev-rate')?.addEventListener('click', () => {
    const version = reviewedVersion(game, installedVersion);
    const existing = doc?.mine.find((m) => m.version === version);
    openRatePrompt({
      title: game.title,
      displayVersion:
        existing?.displayVersion || (version === game.version ? game.displayVersion || game.version : version),
      slug: game.slug,
      version,
      banner: game.banner || game.cover,
      ...(existing ? { existing } : {}),
      dismissLabel: 'Cancel',
    });
  });
  const onFilter = (id: string, field: keyof ReviewFilter) =>
    main.querySelector<HTMLSelectElement>(`#${id}`)?.addEventListener('change', (e) => {
      filter[field] = (e.target as HTMLSelectElement).value;
      render();
    });
  onFilter('rev-fver', 'version');
  onFilter('rev-fpersp', 'perspective');
}

/** Paints a star input as if its value were `value`. */
function paintStars(el: Element, value: number): void {
  for (const btn of el.querySelectorAll<HTMLElement>('.star-btn')) {
    setHtml(btn, starGlyph(Number(btn.dataset.star) <= value ? 'full' : 'empty'));
  }
}

/** Hover and click handling of a star input; `onChange` hears each chosen star. */
export function bindStarInput(el: HTMLElement, onChange: (star: number) => void): void {
  const current = () => Number(el.dataset.value) || 0;
  el.addEventListener('mouseover', (e) => {
    const btn = (e.target as Element).closest<HTMLElement>('.star-btn');
    if (btn) paintStars(el, Number(btn.dataset.star));
  });
  el.addEventListener('mouseleave', () => paintStars(el, current()));
  el.addEventListener('click', (e) => {
    const btn = (e.target as Element).closest<HTMLElement>('.star-btn');
    if (!btn) return;
    const star = Number(btn.dataset.star);
    el.dataset.value = String(star);
    paintStars(el, star);
    onChange(star);
  });
}

/** The rating dialog's markup. */
function ratePromptHtml(o: RatePrompt): Html {
  const existing = o.existing;
  const rating = existing ? existing.rating : 0;
  const banner = o.banner ? cssUrl(o.banner) : null;
  const persp = existing?.perspective ?? '';
  const options = PERSPECTIVES.map(
    (p) => html`<option value="${p}"${p === persp ? html` selected` : EMPTY}>${p}</option>`,
  );
  return html`<div class="modal-overlay rate-overlay"><div class="rate-modal" role="dialog" aria-modal="true">
<div class="rate-hero">${banner ? bannerArt(banner) : EMPTY}<span class="rate-vchip">${o.displayVersion}</span><h3>${o.title}</h3>
<p class="rate-hero-sub">How was it? Your review appears on the site.</p></div>
<div class="rate-body">${starInput(rating)}<div class="rate-hint">${existing ? starWord(rating) : 'Tap a star to rate'}</div>
<label class="rate-field"><span>Perspective</span><select id="rate-persp">${options}</select></label>
<label class="rate-field"><span>Review · optional</span><textarea id="rate-text" rows="5"
placeholder="Share your thoughts…">${existing?.reviewText ?? ''}</textarea></label>
<button type="button" id="rate-emote" class="rate-emote" aria-expanded="false">😀 Emotes</button></div>
<div class="rate-foot">${existing ? html`<button type="button" class="btn-ghost btn-danger" id="rate-remove">Remove rating</button>` : EMPTY}<span
class="rate-status" id="rate-status" role="status"></span><button type="button" class="btn-ghost"
id="rate-dismiss">${o.dismissLabel ?? 'Not now'}</button><button type="button" class="btn-primary" id="rate-save">Save</button></div>
</div></div>`;
}

const PICK_A_STAR = 'Pick a star rating first.';

/** The rating dialog: stars, perspective, an optional text with emotes; Save or Remove. */
export function openRatePrompt(o: RatePrompt): void {
  if (store.isOffline()) {
    showAlert('Offline', 'Reconnect to write a review.');
    return;
  }
  installStarGradient();
  let close = () => {};
  const opened = openOverlay(ratePromptHtml(o), () => close());
  const el = opened.el;
  const stars = el.querySelector<HTMLElement>('.star-input')!;
  const hint = el.querySelector<HTMLElement>('.rate-hint')!;
  const status = el.querySelector<HTMLElement>('#rate-status')!;
  const area = el.querySelector<HTMLTextAreaElement>('#rate-text')!;
  const closePicker = bindEmotePicker(el.querySelector<HTMLElement>('#rate-emote')!, area);
  bindStarInput(stars, (star) => {
    hint.textContent = starWord(star);
    if (status.textContent === PICK_A_STAR) status.textContent = '';
  });

  let saved = false;
  let closed = false;
  close = () => {
    if (closed) return;
    closed = true;
    closePicker();
    opened.close();
    if (!saved) o.onDismiss?.();
  };
  el.addEventListener('click', (e) => {
    if (e.target === el) close();
  });
  el.querySelector('#rate-dismiss')!.addEventListener('click', close);

  let sending = false;
  const send = async (value: number) => {
    if (sending) return;
    sending = true;
    const perspective = el.querySelector<HTMLSelectElement>('#rate-persp')!.value || PERSPECTIVES[0];
    status.textContent = value === 0 ? 'Removing…' : 'Saving…';
    try {
      await cmd.submitReview(o.slug, o.version, value, area.value, perspective);
      saved = true;
      o.onSaved?.();
      for (const fn of [...savedListeners]) fn(o.slug);
      close();
    } catch (err) {
      status.textContent = errorText(err);
    } finally {
      sending = false;
    }
  };
  el.querySelector('#rate-save')!.addEventListener('click', () => {
    const value = Number(stars.dataset.value);
    const chosen = Number.isFinite(value) ? value : 0;
    if (chosen < 1) {
      status.textContent = PICK_A_STAR;
      return;
    }
    void send(chosen);
  });
  el.querySelector('#rate-remove')?.addEventListener('click', () => void send(0));
}
