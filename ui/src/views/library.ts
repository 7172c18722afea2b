// The Library and Browse all views: grids of game cards with one filter bar.
import type { Game } from '../api/types';
import { bindCards, byRecentUpdate, gameCard } from '../parts/cards';
import { bindProgress, shortProgressText } from '../parts/progress';
import { isNewRelease, tierLabel } from '../kit/format';
import { EMPTY, byAttr, html, setHtml, type Html } from '../kit/safe';
import { ALL_TOPICS, store } from '../model/store';
import { Regions } from '../kit/regions';
import type { ViewContext } from '../kit/view';
import { CONTROLLER_ICON } from './icons';
import './library.css';

export interface GameFilter {
  status: 'all' | 'dev' | 'done';
  tier: string;
  ntr: 'all' | 'none' | '1' | '2' | '3';
  sort: 'newest' | 'rated' | 'release';
}

export function freshFilter(): GameFilter {
  return { status: 'all', tier: 'all', ntr: 'all', sort: 'newest' };
}

function ratingScore(g: Game): number {
  return g.rating && g.rating.ratingCount > 0 ? g.rating.avg : -1;
}

export function filterGames(games: readonly Game[], f: GameFilter): Game[] {
  let list = [...games];
  if (f.status === 'dev') list = list.filter((g) => !g.completed);
  else if (f.status === 'done') list = list.filter((g) => g.completed);
  if (f.tier !== 'all') list = list.filter((g) => String(g.requiredTier) === f.tier);
  if (f.ntr === 'none') list = list.filter((g) => !g.isNtr || g.ntrLevel === 0);
  else if (f.ntr !== 'all') list = list.filter((g) => g.isNtr && String(g.ntrLevel) === f.ntr);
  const sorts: Record<GameFilter['sort'], (a: Game, b: Game) => number> = {
    newest: byRecentUpdate,
    rated: (a, b) =>
      ratingScore(b) - ratingScore(a) ||
      (b.rating?.ratingCount ?? 0) - (a.rating?.ratingCount ?? 0) ||
      byRecentUpdate(a, b),
    release: (a, b) => (b.releaseDate ?? 0) - (a.releaseDate ?? 0) || byRecentUpdate(a, b),
  };
  return list.sort(sorts[f.sort]);
}

function select(label: string, id: string, value: string, options: [string, string][]): Html {
  const opts = options.map(
    ([v, t]) => html`<option value="${v}"${v === value ? html` selected` : EMPTY}>${t}</option>`,
  );
  return html`<label class="filter"><span class="filter-label">${label}</span><select id="${id}">${opts}</select></label>`;
}

export function filterBar(games: readonly Game[], f: GameFilter): Html {
  const tiers = [...new Set(games.map((g) => g.requiredTier))].sort((a, b) => a - b);
  return html`<div class="filter-bar">${[
    select('Status', 'f-status', f.status, [
      ['all', 'All'],
      ['dev', 'In Development'],
      ['done', 'Completed'],
    ]),
    select('Tier', 'f-tier', f.tier, [
      ['all', 'All'],
      ...tiers.map((t): [string, string] => [String(t), tierLabel(t)]),
    ]),
    select('NTR level', 'f-ntr', f.ntr, [
      ['all', 'All'],
      ['none', 'None'],
      ['1', '🔥'],
      ['2', '🔥🔥'],
      ['3', '🔥🔥🔥'],
    ]),
    select('Sort', 'f-sort', f.sort, [
      ['newest', 'Newest'],
      ['rated', 'Best rated'],
      ['release', 'Release date'],
    ]),
  ]}</div>`;
}

const FIELDS: Record<string, keyof GameFilter> = {
  'f-status': 'status',
  'f-tier': 'tier',
  'f-ntr': 'ntr',
  'f-sort': 'sort',
};

export function bindFilterBar(main: Element, f: GameFilter, onChange: () => void): void {
  for (const [id, field] of Object.entries(FIELDS)) {
    const el = main.querySelector<HTMLSelectElement>(`#${id}`);
    el?.addEventListener('change', () => {
      (f as unknown as Record<string, string>)[field] = el.value;
      onChange();
    });
  }
}

const grid = (games: readonly Game[]): Html => html`<div class="grid">${games.map(gameCard)}</div>`;
const NO_MATCH = html`<p class="muted empty-msg">No games match these filters.</p>`;

function restartAnimation(el: Element, cls: string): void {
  el.classList.remove(cls);
  void (el as HTMLElement).offsetWidth;
  el.classList.add(cls);
}

/** Whether the store shows an installed copy (an empty version label still counts). */
function installedHere(g: Game): boolean {
  return store.get(g.slug).installedVersion !== undefined;
}

/** Answers how to put focus back on the focused card control (a favourite toggle, say) after a redraw. */
function focusedCardControl(main: HTMLElement): (() => void) | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || !main.contains(active)) return null;
  const slug = active.closest<HTMLElement>('.cv')?.dataset.slug;
  const marker = ['data-favourite', 'data-update', 'data-upgrade-now'].find((m) => active.hasAttribute(m));
  if (slug === undefined || marker === undefined) return null;
  return () => main.querySelector<HTMLElement>(`${byAttr('data-slug', slug)} [${marker}]`)?.focus();
}

/**
 * Shows a filterable card view in `main` and keeps it current: `page` is the
 * whole view, `scrollMarkup` what the filter bar refreshes inside its
 * `.library-scroll`. A store change draws again only the regions it changed
 * (the header's count, the filter bar, the cards), keeping the scroll.
 */
function liveCardView(
  ctx: ViewContext,
  filter: GameFilter,
  page: () => Html,
  scrollMarkup: () => Html,
  filterAnimation?: string,
): void {
  const { main } = ctx;
  const filtered = () => {
    const scroll = main.querySelector<HTMLElement>('.library-scroll');
    if (!scroll) return;
    setHtml(scroll, scrollMarkup());
    if (filterAnimation) restartAnimation(scroll, filterAnimation);
    bindCards(scroll, ctx);
    regions.sync(page());
  };
  const regions = new Regions(main, '.tab-header, .filter-bar, .library-scroll', (el) => {
    if (el.classList.contains('filter-bar')) bindFilterBar(el, filter, filtered);
    else if (el.classList.contains('library-scroll')) bindCards(el, ctx);
  });
  const changed = () => {
    const focus = focusedCardControl(main);
    if (!regions.update(page())) {
      const top = main.scrollTop;
      regions.draw(page());
      main.scrollTop = top;
    }
    focus?.();
  };

  main.scrollTop = 0;
  regions.draw(page());
  const view = main.querySelector('.tab-view');
  if (view) restartAnimation(view, 'view-enter');
  ctx.owner.add(store.subscribe(ALL_TOPICS, changed));
  bindProgress(main, ctx.owner, shortProgressText);
}

export function libraryView(ctx: ViewContext): void {
  const { games } = ctx;
  const filter = freshFilter();

  const scrollMarkup = (installed: Game[]): Html => {
    if (installed.length === 0) {
      return html`<div class="empty-state"><div class="empty-state-icon">${CONTROLLER_ICON}</div><h3>No games installed yet</h3>
<p>Install a game from Home or Browse all and it'll appear here. Already have some on disk? Use Settings → Scan for installed games.</p></div>`;
    }
    const list = filterGames(installed, filter);
    return list.length === 0 ? NO_MATCH : grid(list);
  };

  const page = (): Html => {
    const installed = games.filter(installedHere);
    const count = installed.length > 0 ? ` · ${installed.length}` : '';
    return html`<div class="tab-view view-enter library-view"><div class="tab-header"><h2>Library</h2>
<p class="tab-sub">Games installed on this device${count}.</p>
</div>${filterBar(installed, filter)}<div class="library-scroll">${scrollMarkup(installed)}</div></div>`;
  };
  liveCardView(ctx, filter, page, () => scrollMarkup(games.filter(installedHere)));
}

function group(heading: string, games: Game[], isNew = false): Html {
  if (games.length === 0) return EMPTY;
  return html`<div class="grid-group"><h3 class="${isNew ? 'grid-heading grid-heading--new' : 'grid-heading'}">${heading}</h3>${grid(games)}</div>`;
}

export function browseGroups(list: Game[], f: GameFilter, now: number = Date.now()): Html {
  if (list.length === 0) return NO_MATCH;
  const fresh = list.filter((g) => isNewRelease(g.releaseDate, now));
  const rest = list.filter((g) => !isNewRelease(g.releaseDate, now));
  const ntr = (g: Game) => g.isNtr && g.ntrLevel > 0;
  if (f.status === 'all') {
    return html`${group('✦ New releases', fresh, true)}${group(
      'In Development',
      rest.filter((g) => ntr(g) && !g.completed),
    )}${group(
      'Completed',
      rest.filter((g) => ntr(g) && g.completed),
    )}${group(
      'Non-NTR',
      rest.filter((g) => !ntr(g)),
    )}`;
  }
  if (fresh.length > 0) return html`${group('✦ New releases', fresh, true)}${group('Everything else', rest)}`;
  return grid(list);
}

export function browseView(ctx: ViewContext): void {
  const { games } = ctx;
  const filter = freshFilter();

  const groups = () => browseGroups(filterGames(games, filter), filter);
  const page = () =>
    html`<div class="tab-view view-enter browse-view">${filterBar(games, filter)}<div class="library-scroll">${groups()}</div></div>`;
  liveCardView(ctx, filter, page, groups, 'filter-enter');
}
