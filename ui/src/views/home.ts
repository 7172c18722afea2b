// Home: a carousel of new or recently updated games, then shelves of cards
// sorted by what the user can do next.
import type { CalendarEntry, Game } from '../api/types';
import { openUrl } from '../api/bridge';
import { HERO_PLACE, currentAction, gameAction, gameLock, runAction } from '../parts/actions';
import { bindCards, cardArt, gameCard } from '../parts/cards';
import { bindProgress, shortProgressText } from '../parts/progress';
import { heroGradient, shortCountdown, tierLabel } from '../kit/format';
import { upsellUrl } from '../kit/links';
import { bannerArt, shownPicture } from '../kit/pictures';
import { EMPTY, byAttr, cssUrl, html, setHtml, type Html } from '../kit/safe';
import { ALL_TOPICS, store } from '../model/store';
import { Regions } from '../kit/regions';
import type { Disposables } from '../kit/lifecycle';
import type { ViewContext, ViewId } from '../kit/view';
import { openModal } from '../kit/widgets';
import {
  CATALOGUE_SHELVES,
  Carousel,
  FADE_MS,
  FADE_STEPS,
  carouselGames,
  changelogChips,
  heroRibbon,
  homeShelves,
  type Shelf,
} from './home-model';
import './home.css';

/** The view's context and the one instant every "new" and "recent" decision uses. */
interface HomeData {
  ctx: ViewContext;
  now: number;
}

function slide(game: Game, index: number, fresh: boolean, now: number): Html {
  const view = store.get(game.slug);
  const lock = gameLock(game, view);
  // A banner or cover that fails to load counts as none: the gradient shows.
  const url = shownPicture(game.banner) ?? shownPicture(game.cover);
  const picture = cssUrl(url);
  const classes = [
    'hero-slide',
    index === 0 ? 'active' : '',
    picture ? 'hero--img' : '',
    lock.locked ? 'hero--locked' : '',
    lock.gatedNewer ? 'hero--gated' : '',
  ].filter(Boolean);
  const ribbon = heroRibbon(game, lock, fresh, view.installedVersion, now);
  const lines = changelogChips(game.changelog ?? '');
  const chips =
    lines.length > 0
      ? lines
      : [`v${game.version} · ${(game.platform ?? 'pc').toUpperCase()} · ${tierLabel(game.requiredTier)} tier`];
  const label = gameAction(game, view, lock, store.isOffline(), HERO_PLACE).label;
  const actionClasses = [
    'btn-primary',
    'btn-lg',
    'hero-action-btn',
    lock.locked ? 'btn-gold' : '',
    view.status === 'playing' ? 'btn-stop' : '',
  ]
    .filter(Boolean)
    .join(' ');
  const disabled = view.status === 'downloading' || (store.isOffline() && !view.installPath);
  const tier = tierLabel(lock.unlockTier);
  let second: Html = EMPTY;
  if (lock.gatedNewer) {
    second = html`<button type="button" class="btn-ghost btn-lg hero-upgrade-btn" data-slug="${game.slug}"
aria-label="${`Upgrade to ${tier} for v${lock.latestVersion}`}">⬆ Upgrade to ${tier}</button>`;
  } else if (game.patchNotes) {
    second = html`<button type="button" class="btn-ghost btn-lg hero-notes-btn" data-slug="${game.slug}"
aria-label="${`What's new for ${game.title}`}">What's new</button>`;
  }
  const art =
    url && picture
      ? bannerArt(picture, html` data-picture="${url}" data-fallback="${heroGradient(game.slug)}"`)
      : EMPTY;
  const background = picture ? EMPTY : html` style="${html`background-image:${heroGradient(game.slug)}`}"`;
  return html`<div class="${classes.join(' ')}" data-slug="${game.slug}"${background}>${art}
<div class="${`hero-ribbon ${ribbon.cls}`.trim()}">${ribbon.text}<span class="hero-ribbon-v">${ribbon.small}</span></div>
<div class="hero-scrim hero-scrim--ribbon"><h2 class="hero-title">${game.title}</h2>
<div class="hero-chips">${chips.map((c) => html`<span class="hero-chip">${c}</span>`)}</div>
<div class="hero-actions">
<button type="button" class="${actionClasses}" data-slug="${game.slug}"
aria-label="${`${label} — ${game.title}`}"${disabled ? html` disabled` : EMPTY}>${label}</button>${second}</div></div></div>`;
}

function carousel(list: Game[], fresh: boolean, now: number): Html {
  if (list.length === 0) return EMPTY;
  const dots =
    list.length >= 2
      ? html`<div class="hero-dots">${list.map(
          (_, i) => html`<button type="button" class="${`hero-dot${i === 0 ? ' active' : ''}`}" data-i="${i}"
aria-label="${`Slide ${i + 1}`}"></button>`,
        )}</div>`
      : EMPTY;
  return html`<section class="hero-carousel"><div class="hero-slides">${list.map((g, i) => slide(g, i, fresh, now))}</div>${dots}</section>`;
}

/** A card of an upcoming release: static, not a link. */
export function soonCard(entry: CalendarEntry): Html {
  const when = shortCountdown(entry.secondsUntil);
  return html`<div class="cv cv--static cv--soon" role="img" aria-label="${`Upcoming: ${entry.title} v${entry.version}, ${when}, $${entry.tier} tier`}">
<div class="cv-art">${cardArt(entry.gameSlug, entry.coverUrl, entry.title)}<div class="cv-overlay"></div>
<span class="cv-soon-tier">$${String(entry.tier)}</span><div class="cv-soon-when"><span class="cv-soon-when-num">${when}</span></div></div>
<div class="cv-footer"><span class="cv-version">v${entry.version}</span></div></div>`;
}

/** Cards of each shelf drawn with Home's first frame (a screenful); the rest follow just after it. */
const FIRST_CARDS = 8;

/** The cards of a shelf from `from` up to (not including) `to`. */
function shelfCards(s: Shelf, from: number, to: number): Html[] {
  const cards: Html[] = [];
  for (let i = from; i < Math.min(to, s.games.length + s.soon.length); i++)
    cards.push(i < s.games.length ? gameCard(s.games[i]!) : soonCard(s.soon[i - s.games.length]!));
  return cards;
}

function shelfMarkup(s: Shelf): Html {
  const count = s.games.length + s.soon.length;
  const seeAll = s.goto
    ? html`<button type="button" class="shelf-seeall" data-goto="${s.goto}">${s.gotoLabel}</button>`
    : EMPTY;
  const cards = shelfCards(s, 0, FIRST_CARDS);
  return html`<div class="shelf" data-shelf="${s.id}"><div class="shelf-head">
<h3${s.id === 'new' ? html` class="shelf-head--new"` : EMPTY}>${s.heading} <span class="shelf-count">${count}</span></h3>${seeAll}</div>
<div class="shelf-row">${cards}</div></div>`;
}

function content(data: HomeData): { markup: Html; shelves: Shelf[] } {
  const picked = carouselGames(data.ctx.games, data.now);
  const shelves = homeShelves({
    games: data.ctx.games,
    view: (slug) => store.get(slug),
    isFavourite: (slug) => store.isFavourite(slug),
    lastPlayedAt: (slug) => store.lastPlayedAt(slug),
    offline: store.isOffline(),
    now: data.now,
    calendar: store.calendar,
  });
  const empty = picked.games.length === 0 && !shelves.some((s) => CATALOGUE_SHELVES.includes(s.id));
  const markup = html`<div class="home-scroll view-enter">${carousel(picked.games, picked.fresh, data.now)}${shelves.map(shelfMarkup)}${
    empty ? html`<p class="muted empty-msg">No games available yet. Try Refresh.</p>` : EMPTY
  }</div>`;
  return { markup, shelves };
}

/** Cards added to a shelf in one task after the first frame. */
const FILL_BATCH = 24;

/**
 * Once the first frame is drawn, adds the cards past each shelf's first
 * screenful to every row that lacks them (a shelf drawn again included), a
 * batch per task, so that a click or the next frame never waits for them all.
 */
function fillShelves(main: HTMLElement, data: HomeData, shelves: Shelf[]): void {
  const scroll = main.querySelector('.home-scroll');
  const step = () => {
    if (!scroll?.isConnected) return;
    for (const s of shelves) {
      const row = scroll.querySelector(`${byAttr('data-shelf', s.id)} .shelf-row`);
      if (!row || row.children.length >= s.games.length + s.soon.length) continue;
      const rest = document.createElement('div');
      setHtml(rest, html`${shelfCards(s, row.children.length, row.children.length + FILL_BATCH)}`);
      bindCards(rest, data.ctx);
      row.append(...rest.children);
      setTimeout(step);
      return;
    }
  };
  requestAnimationFrame(() => setTimeout(step));
}

const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

/**
 * Marks slide and dot `to` of the carousel `root` active. From another slide
 * the two cross-fade: the stylesheet mixes the slides (`leaving`, `entering`)
 * and their dots by `--fade`, which moves from 1/FADE_STEPS to 1 in even steps.
 */
function turn(root: HTMLElement, to: number, owner: Disposables, fade: boolean): void {
  const lists = [root.querySelectorAll('.hero-slide'), root.querySelectorAll('.hero-dot')] as const;
  const from = [...lists[0]].findIndex((el) => el.classList.contains('active'));
  const fading = fade && from >= 0 && from !== to && !reducedMotion();
  // Step k of FADE_STEPS; the last leaves only `active`, as a start draws it.
  const step = (k: number) => {
    const mixing = fading && k < FADE_STEPS;
    if (mixing) root.style.setProperty('--fade', String(k / FADE_STEPS));
    else root.style.removeProperty('--fade');
    for (const list of lists)
      list.forEach((el, n) => {
        el.classList.toggle('active', n === to);
        el.classList.toggle('leaving', mixing && n === from);
        el.classList.toggle('entering', mixing && n === to);
      });
  };
  step(fading ? 1 : FADE_STEPS);
  if (fading) for (let k = 2; k <= FADE_STEPS; k++) owner.timeout(() => step(k), ((k - 1) * FADE_MS) / FADE_STEPS);
}

/** Starts the carousel of `root` at slide `start` (shown at once) and binds its dots and buttons. */
function bindCarousel(root: HTMLElement, ctx: ViewContext, start: number): Carousel {
  const slides = root.querySelectorAll('.hero-slide').length;
  let fading: Disposables | null = null;
  let started = false;
  const carouselNow = new Carousel(slides, (i) => {
    fading?.dispose();
    fading = ctx.owner.child();
    turn(root, i, fading, started);
    started = true;
  });
  const bySlug = new Map(ctx.games.map((g) => [g.slug, g]));
  root.querySelectorAll<HTMLButtonElement>('.hero-dot').forEach((dot) =>
    dot.addEventListener('click', () => {
      carouselNow.show(Number(dot.dataset.i));
      carouselNow.restart();
    }),
  );
  root.querySelectorAll<HTMLElement>('.hero-actions button').forEach((button) =>
    button.addEventListener('click', (e) => {
      e.stopPropagation();
      const game = bySlug.get(button.dataset.slug ?? '');
      if (!game) return;
      if (button.classList.contains('hero-action-btn'))
        void runAction(currentAction(game, HERO_PLACE).kind, game, ctx.me);
      else if (button.classList.contains('hero-upgrade-btn')) openUrl(upsellUrl(ctx.me.source)).catch(() => {});
      else if (button.classList.contains('hero-notes-btn')) {
        const notes = game.patchNotes
          ? html`<div class="changelog-text">${game.patchNotes}</div>`
          : html`<p class="muted">No patch notes available for this release.</p>`;
        openModal(`${game.title} — v${game.version} patch notes`, notes);
      }
    }),
  );
  carouselNow.start(start);
  return carouselNow;
}

function bindShelf(shelf: HTMLElement, ctx: ViewContext): void {
  bindCards(shelf, ctx);
  shelf
    .querySelectorAll<HTMLElement>('[data-goto]')
    .forEach((el) => el.addEventListener('click', () => ctx.navigate((el.dataset.goto || 'browse') as ViewId)));
}

/**
 * Home, kept current: a store change draws again only the carousel or the
 * shelves it changed (the whole view when a shelf comes or goes), keeping the
 * shown slide and the scroll.
 */
export function homeView(ctx: ViewContext): void {
  Carousel.stopAll();
  const { main } = ctx;
  const data: HomeData = { ctx, now: Date.now() };
  let carouselNow: Carousel | null = null;
  const regions = new Regions(main, '.hero-carousel, .shelf, .empty-msg', (el) => {
    if (el.classList.contains('hero-carousel')) {
      const active = carouselNow?.index ?? 0;
      carouselNow?.stop();
      carouselNow = bindCarousel(el, ctx, active);
    } else if (el.classList.contains('shelf')) bindShelf(el, ctx);
  });

  // Scrolling lays the page out first: a main area just built (the window's
  // start) has nothing to scroll, and Home then lays out once, in its first frame.
  if (main.childElementCount > 0) main.scrollTop = 0;
  const first = content(data);
  // A new .home-scroll: its entrance animation starts as it is inserted.
  regions.draw(first.markup);
  fillShelves(main, data, first.shelves);

  const changed = () => {
    const next = content(data);
    const markup = next.markup;
    if (regions.update(markup)) return fillShelves(main, data, next.shelves);
    const top = main.scrollTop;
    carouselNow?.stop();
    regions.draw(markup);
    main.querySelector('.home-scroll')?.classList.remove('view-enter');
    fillShelves(main, data, next.shelves);
    main.scrollTop = top;
  };
  ctx.owner.add(() => carouselNow?.stop());
  ctx.owner.add(store.subscribe(ALL_TOPICS, changed));
  bindProgress(main, ctx.owner, shortProgressText);
}
