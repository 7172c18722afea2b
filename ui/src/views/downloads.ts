// The Downloads and Updates views of the Manage group.
import type { Game } from '../api/types';
import { artStyle } from '../parts/cards';
import { bindProgress, progressPercent, progressText } from '../parts/progress';
import { EMPTY, attrUrl, html, safeUrl, setHtml, type Html } from '../kit/safe';
import { store, type GameView } from '../model/store';
import type { ViewContext } from '../kit/view';
import { CHECK_CIRCLE_ICON, DOWNLOAD_ICON } from './icons';
import './downloads.css';

function frame(title: string, sub: string, body: Html): Html {
  return html`<div class="tab-view view-enter"><div class="tab-header"><h2>${title}</h2><p class="tab-sub">${sub}</p></div>${body}</div>`;
}

function emptyState(icon: Html, title: string, text: string): Html {
  return html`<div class="empty-state"><div class="empty-state-icon">${icon}</div><h3>${title}</h3><p>${text}</p></div>`;
}

// ---- Updates ----------------------------------------------------------------

export function updatesView(ctx: ViewContext): void {
  const { main, games } = ctx;
  const bySlug = new Map(games.map((g) => [g.slug, g]));
  const render = () => {
    let body: Html;
    if (store.isOffline()) {
      body = html`<p class="muted">Reconnect to check for game updates.</p>`;
    } else {
      const slugs = updateRows(bySlug);
      if (slugs.length === 0) {
        body = emptyState(
          CHECK_CIRCLE_ICON,
          "Everything's up to date",
          "When an installed game gets a new version, it'll appear here.",
        );
      } else {
        const rows = slugs.map((slug) => updateRow(bySlug.get(slug)!, store.get(slug)));
        body = html`<div class="update-toolbar"><button type="button" class="btn-primary btn-sm" id="update-all-btn">Update all</button></div>
<div class="update-list">${rows}</div>`;
      }
    }
    setHtml(main, frame('Updates', 'New versions available for your installed games.', body));
    main.querySelector('#update-all-btn')?.addEventListener('click', () => {
      for (const slug of store.updatable()) if (bySlug.has(slug)) store.enqueue(slug);
    });
    for (const btn of main.querySelectorAll<HTMLButtonElement>('.btn-update[data-slug]')) {
      btn.addEventListener('click', () => store.enqueue(btn.dataset.slug!));
    }
  };
  main.scrollTop = 0;
  render();
  ctx.owner.add(store.subscribe(['catalogue', 'records', 'jobs', 'session'], render));
}

/**
 * The slugs of the Updates list: the updatable games of the list, and those of
 * the list whose update is queued or running (they stay until the new record
 * makes them installed), in catalogue order.
 */
function updateRows(bySlug: Map<string, Game>): string[] {
  const updatable = new Set(store.updatable());
  return store.catalogSlugs().filter((slug) => {
    if (!bySlug.has(slug)) return false;
    if (updatable.has(slug)) return true;
    const view = store.get(slug);
    return (
      ['downloading', 'queued', 'paused'].includes(view.status) &&
      !view.locating &&
      store.versionStatus(slug) === 'update-available' &&
      bySlug.get(slug)!.unlocked
    );
  });
}

function updateRow(game: Game, view: GameView): Html {
  const busy = view.status === 'downloading' || view.status === 'queued';
  const button = busy
    ? html`<button type="button" class="btn-update btn-sm" data-slug="${game.slug}" disabled>Updating…</button>`
    : html`<button type="button" class="btn-update btn-sm" data-slug="${game.slug}">Update</button>`;
  return html`<div class="update-row"><div class="update-thumb" style="${artStyle(game.slug, game.cover)}"></div><div class="update-main">
<div class="update-title">${game.title}</div>
<div class="muted update-versions">v${
    view.installedVersion === undefined || view.installedVersion === '' ? '?' : view.installedVersion
  } → v${game.version}</div></div>${button}</div>`;
}

// ---- Downloads ----------------------------------------------------------------

const RANK: Record<string, number> = { downloading: 0, queued: 1 };

function button(cls: string, action: string, slug: string, label: string): Html {
  return html`<button type="button" class="${cls}" data-action="${action}" data-slug="${slug}">${label}</button>`;
}

function downloadRow(game: Game, view: GameView): Html {
  const ghost = 'btn-ghost btn-sm';
  let state: Html = EMPTY;
  let actions: Html = EMPTY;
  if (view.downloadFailed) {
    state = html`<div class="dl-error">${view.error ?? 'Download failed'}</div>`;
    actions = html`${button('btn-primary btn-sm', 'resume', game.slug, 'Retry')}${button(ghost, 'dismiss', game.slug, 'Dismiss')}`;
  } else if (view.status === 'downloading') {
    state = html`<div class="install-bar-progress">
<div class="install-bar-progress-inner" data-prog="${game.slug}" style="${`width:${progressPercent(view)}%`}"></div></div>
<div class="muted dl-label" data-proglabel="${game.slug}">${progressText(view)}</div>`;
    // Hashing an existing folder cannot be paused or cancelled.
    if (!view.locating)
      actions = html`${button(ghost, 'pause', game.slug, 'Pause')}${button(ghost, 'cancel', game.slug, 'Cancel')}`;
  } else if (view.status === 'queued') {
    state = html`<div class="muted dl-label">Queued</div>`;
    actions = button(ghost, 'cancel', game.slug, 'Cancel');
  } else if (view.status === 'paused') {
    state = html`<div class="install-bar-progress">
<div class="install-bar-progress-inner" data-prog="${game.slug}" style="${`width:${progressPercent(view)}%`}"></div></div>
<div class="muted dl-label" data-proglabel="${game.slug}">${progressText(view)}</div>`;
    actions = html`${button(ghost, 'resume', game.slug, 'Resume')}${button(ghost, 'cancel', game.slug, 'Cancel')}`;
  }
  const thumb = safeUrl(game.cover)
    ? html`<img class="dl-thumb" src="${attrUrl(game.cover)}" alt="">`
    : html`<div class="dl-thumb dl-thumb-fallback" style="${artStyle(game.slug, '')}"></div>`;
  return html`<div class="dl-row" data-slug="${game.slug}">${thumb}<div class="dl-row-main"><div class="dl-title">${game.title}</div>${state}</div>
<div class="dl-row-actions">${actions}</div></div>`;
}

export function downloadsView(ctx: ViewContext): void {
  const { main, games } = ctx;
  const bySlug = new Map(games.map((g) => [g.slug, g]));
  const render = () => {
    const slugs = store.activeSlugs().filter((s) => bySlug.has(s));
    const ranked = slugs
      .map((slug, i) => ({ slug, i, rank: RANK[store.get(slug).status] ?? 2 }))
      .sort((a, b) => a.rank - b.rank || a.i - b.i)
      .map((r) => r.slug);
    const body =
      ranked.length === 0
        ? emptyState(
            DOWNLOAD_ICON,
            'No active downloads',
            'Installs and updates you start from the Library will show up here.',
          )
        : html`<div class="dl-list">${ranked.map((slug) => downloadRow(bySlug.get(slug)!, store.get(slug)))}</div>`;
    setHtml(main, frame('Downloads', 'Active, queued, paused, and failed downloads.', body));
    for (const btn of main.querySelectorAll<HTMLButtonElement>('.dl-row-actions button[data-action]')) {
      btn.addEventListener('click', () => {
        const slug = btn.dataset.slug!;
        const action = btn.dataset.action;
        if (action === 'pause') store.pause(slug);
        else if (action === 'cancel') store.cancel(slug);
        else if (action === 'resume') store.enqueue(slug);
        else if (action === 'dismiss') store.dismissDownload(slug);
      });
    }
  };
  main.scrollTop = 0;
  render();
  ctx.owner.add(store.subscribe(['catalogue', 'records', 'jobs', 'session'], render));
  bindProgress(main, ctx.owner);
}
