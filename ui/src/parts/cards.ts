// Game cards and the pill of each card's action.
import type { Game, Me } from '../api/types';
import { isNewRelease, ntrMeter, pendingVersionText, placeholderGradient, tierLabel } from '../kit/format';
import { upsellUrl } from '../kit/links';
import { keptPicture } from '../kit/pictures';
import { EMPTY, attrUrl, cssUrl, html, type Html } from '../kit/safe';
import { isAtLeast, store, type GameView } from '../model/store';
import { openUrl } from '../api/bridge';
import type { ViewContext } from '../kit/view';
import { starGlyph } from '../kit/widgets';
import { CARD_PLACE, currentAction, gameAction, gameLock, runAction, type ActionKind, type GameLock } from './actions';
import { progressPercent, shortProgressText } from './progress';
import './cards.css';

/** Newest first by `updatedAt`; on a tie the smaller `displayOrder` first. */
export function byRecentUpdate(a: Game, b: Game): number {
  const c = (b.updatedAt ?? '').localeCompare(a.updatedAt ?? '');
  return c !== 0 ? c : (a.displayOrder ?? 0) - (b.displayOrder ?? 0);
}

/** The background of a game's art: its cover, or the placeholder gradient. */
export function artStyle(slug: string, cover: string): Html {
  const url = cssUrl(cover);
  return url ? html`background-image:${url}` : html`background-image:${placeholderGradient(slug)}`;
}

/**
 * A card's art: its cover, fetched and decoded only once near the screen, or
 * the placeholder gradient with the title over it. A cover that fails to load
 * counts as none (the title shows over the gradient); so it does while
 * pictures are hidden.
 */
export function cardArt(slug: string, cover: string, title: string): Html {
  const url = keptPicture(cover);
  if (url === null)
    return html`<div class="cv-art-bg" style="${artStyle(slug, '')}"></div><span class="cv-title">${title}</span>`;
  return html`<img class="cv-art-bg" src="${attrUrl(url)}" alt="" loading="lazy" decoding="async" data-picture="${url}"
data-fallback="${placeholderGradient(slug)}"><span class="cv-title cv-title--over">${title}</span>`;
}

export interface Pill {
  tag: 'button' | 'span';
  cls: string;
  text: string;
  marker?: string;
  title?: string;
}

/** How the pill of each action looks: a button with its marker, or a plain label. */
const PILLS: Record<ActionKind, Omit<Pill, 'text'>> = {
  upgrade: { tag: 'button', cls: 'pill pill-upgrade', marker: 'data-upgrade' },
  offline: { tag: 'span', cls: 'pill' },
  stop: { tag: 'button', cls: 'pill pill-stop', marker: 'data-stop' },
  locating: { tag: 'span', cls: 'pill pill-installing' },
  cancel: { tag: 'button', cls: 'pill pill-installing', marker: 'data-cancel', title: 'Click to cancel' },
  play: { tag: 'button', cls: 'pill pill-play', marker: 'data-play' },
  reveal: { tag: 'button', cls: 'pill pill-play', marker: 'data-play' },
  resume: { tag: 'button', cls: 'pill pill-install', marker: 'data-resume' },
  install: { tag: 'button', cls: 'pill pill-install', marker: 'data-install' },
};

/** The card's action pill for a game's state. */
export function pillFor(game: Game, view: GameView, lock: GameLock, offline: boolean): Pill {
  const action = gameAction(game, view, lock, offline, CARD_PLACE);
  return { ...PILLS[action.kind], text: action.label };
}

function pillMarkup(p: Pill): Html {
  const marker = p.marker ? html` ${p.marker}` : EMPTY;
  const title = p.title ? html` title="${p.title}"` : EMPTY;
  if (p.tag === 'button') return html`<button type="button" class="${p.cls}"${marker}${title}>${p.text}</button>`;
  return html`<span class="${p.cls}"${title}>${p.text}</span>`;
}

const PLATFORM_CHIPS: [string, string][] = [
  ['pc', 'PC'],
  ['mac', 'Mac'],
  ['android', 'APK'],
];

export function gameCard(game: Game): Html {
  const view = store.get(game.slug);
  const lock = gameLock(game, view);
  const offline = store.isOffline();
  const fresh = isNewRelease(game.releaseDate);
  const playing = view.status === 'playing';
  const classes = ['cv', playing ? 'cv-playing' : '', fresh ? 'cv--fresh' : '', lock.locked ? 'cv--locked' : '']
    .filter(Boolean)
    .join(' ');
  const pending = game.pending ?? null;

  const tr: Html[] = [];
  if (playing) tr.push(html`<span class="cv-running">● Running</span>`);
  if (!offline && view.status === 'update-available' && !lock.updateGated) {
    tr.push(html`<button type="button" class="cv-update" data-update>↑ Update</button>`);
  }
  if (lock.updateGated) {
    const tier = tierLabel(lock.unlockTier);
    tr.push(
      html`<button type="button"
class="cv-update cv-update--gated" data-upgrade-now title="${`A newer version needs the ${tier} tier — upgrade to get it`}">⬆ ${tier}</button>`,
    );
  }
  if (
    !lock.locked &&
    game.olderRelease &&
    pending &&
    !isAtLeast(view.installedVersion ?? '', pending.version, game.versionsNewestFirst ?? [])
  ) {
    const title = html`The latest build (v${pending.version}) is gated — ${pendingVersionText(pending)}. Click to upgrade.`;
    tr.push(
      html`<button type="button" class="cv-newer" data-pending-upgrade="${game.slug}"
title="${title}">🔒 Latest v${pending.version} · ${tierLabel(pending.unlockTier)}</button>`,
    );
  }
  const fav = store.isFavourite(game.slug);
  tr.push(
    html`<button type="button" class="cv-favourite" data-favourite aria-label="${`Favourite ${game.title}`}"
aria-pressed="${fav ? 'true' : 'false'}">${fav ? '♥' : '♡'}</button>`,
  );

  const veil = lock.locked
    ? html`<div class="cv-veil" aria-hidden="true">
<span class="cv-veil-lock">${LOCK_ICON}</span><span class="cv-veil-text">Unlock at<br><b>${tierLabel(lock.unlockTier)} tier</b></span></div>`
    : EMPTY;
  const rating = game.rating;
  const rate =
    rating && rating.ratingCount > 0
      ? html`<span class="cv-rate"
title="${`${rating.avg.toFixed(1)} from ${rating.ratingCount} rating${rating.ratingCount === 1 ? '' : 's'}`}"
>${starGlyph('full')}${rating.avg.toFixed(1)}</span>`
      : EMPTY;
  const plats = PLATFORM_CHIPS.map(
    ([word, label]) =>
      html`<span class="${`cv-plat${game.platforms?.[word] === true ? '' : ' cv-plat-off'}`}">${label}</span>`,
  );
  const pct = view.status === 'downloading' ? progressPercent(view) : 0;
  const versionText = `v${view.installedVersion ?? game.version}${lock.gatedNewer ? ' · OLDER' : ''}`;
  const progress =
    view.status === 'downloading'
      ? html`<div class="cv-progress-wrap"><div class="cv-progress-bar" data-prog="${game.slug}" style="${`width:${pct}%`}"></div>
<span class="cv-progress-label" data-proglabel="${game.slug}">${shortProgressText(view)}</span></div>`
      : EMPTY;

  return html`<div class="${classes}" data-slug="${game.slug}" role="button" tabindex="0">
<div class="cv-art">${cardArt(game.slug, game.cover, game.title)}<div class="cv-overlay"></div></div>
<div class="cv-tl">${
    fresh
      ? html`<span class="cv-new"
title="Released within the last 2 weeks">✦ NEW</span>`
      : EMPTY
  }${ntrMeter(game.isNtr, game.ntrLevel)}</div>
<div class="cv-tr">${tr}</div>
${veil}${game.completed ? EMPTY : html`<span class="cv-tag">In Development</span>`}
<div class="cv-footer">
<span class="${`cv-version${lock.gatedNewer ? ' cv-version--older' : ''}`}" title="${versionText}">${versionText}</span>${rate}<span
class="cv-platforms">${plats}</span>${pillMarkup(pillFor(game, view, lock, offline))}</div>
${progress}</div>`;
}

const LOCK_ICON = html`<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"
stroke-linejoin="round"><rect x="4" y="11" width="16" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/></svg>`;

/** Runs the action of a card's pill. */
export function cardAction(game: Game, me: Me | null): Promise<void> {
  return runAction(currentAction(game, CARD_PLACE).kind, game, me);
}

/** Attaches click and key handling to every card of the container. */
export function bindCards(container: Element, ctx: Pick<ViewContext, 'games' | 'me' | 'openGamePage'>): void {
  const { me } = ctx;
  const bySlug = new Map(ctx.games.map((g) => [g.slug, g]));
  for (const card of container.querySelectorAll<HTMLElement>('.cv')) {
    const game = bySlug.get(card.dataset.slug ?? '');
    if (!game) continue;
    card.addEventListener('click', (e) => {
      const target = e.target as Element;
      if (target.closest('[data-favourite]')) {
        e.stopPropagation();
        store.toggleFavourite(game.slug);
      } else if (target.closest('[data-pending-upgrade], [data-upgrade-now]')) {
        e.stopPropagation();
        openUrl(upsellUrl(me?.source)).catch(() => {});
      } else if (target.closest('[data-update]')) {
        e.stopPropagation();
        store.enqueue(game.slug);
      } else if (target.closest('.pill')) {
        e.stopPropagation();
        void cardAction(game, me);
      } else {
        ctx.openGamePage(game);
      }
    });
    card.addEventListener('keydown', (e) => {
      if ((e.target as Element).closest('button')) return;
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        ctx.openGamePage(game);
      }
    });
  }
}
