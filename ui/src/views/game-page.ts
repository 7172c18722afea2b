// The page of one game: hero, badges and platform picker, description,
// screenshots and changelog, reviews, and the install bar with every
// operation on the installed copy.
import * as cmd from '../api/commands';
import type { CalendarEntry, Game, LaunchTarget, LauncherReviews } from '../api/types';
import { openFolderDialog, openUrl } from '../api/bridge';
import { gameAction, gameLock, pagePlace, runAction, type GameAction, type GameLock } from '../parts/actions';
import {
  formatDate,
  isNewRelease,
  nextReleaseFor,
  ntrMeter,
  pendingVersionText,
  shortCountdown,
  slugHue,
  tierLabel,
} from '../kit/format';
import { upsellUrl } from '../kit/links';
import { bannerArt } from '../kit/pictures';
import { bindProgress, progressPercent, progressText } from '../parts/progress';
import { bindReviewSection, onReviewSaved, reviewSection, type ReviewFilter } from '../parts/reviews/reviews';
import { EMPTY, attrUrl, cssUrl, errorText, html, safeUrl, setHtml, type Html } from '../kit/safe';
import { defaultInstallDir, joinPath } from '../kit/settings';
import { ALL_TOPICS, isAtLeast, store, type GameView } from '../model/store';
import type { Topic } from '../model/topics';
import type { ViewContext } from '../kit/view';
import { confirmDialog, openLightbox, openModal, showAlert } from '../kit/widgets';
import { openSaveBackups } from './save-backups';
import './game-page.css';

const OFFLINE_REPAIR = 'Reconnect to download repairs or updates.';
const PLATFORMS: [string, string][] = [
  ['pc', 'PC'],
  ['mac', 'Mac'],
  ['android', 'Android'],
];

/** What one render of the page is drawn from. */
export interface PageState {
  game: Game;
  view: GameView;
  lock: GameLock;
  platform: string;
  osFamily: string;
  offline: boolean;
  favourite: boolean;
  targets: LaunchTarget[];
  next: CalendarEntry | undefined;
  /** The folder a new install goes to (the chosen folder, not yet joined with the game). */
  installTarget: string;
  /** Where the game's files are or will be. */
  shownPath: string;
  /** Whether the platform has a record of the slug, by platform word. */
  installedOn: Record<string, boolean>;
  /** Whether a check of the files runs (the Verify button shows it is busy). */
  verifying: boolean;
}

const isInstalled = (v: GameView) => v.status === 'installed' || v.status === 'update-available';

/** Whether the primary button reveals the folder instead of playing. */
export function revealInsteadOfPlay(game: Game, platform: string, osFamily: string): boolean {
  if (platform === 'android') return false;
  return game.distribution === 'file' || platform !== osFamily;
}

/** The pending version the installed copy has reached (none when there is none). */
function hasPending(game: Game, view: GameView): boolean {
  return (
    game.pending !== null &&
    isAtLeast(view.installedVersion ?? '', game.pending.version, game.versionsNewestFirst ?? [])
  );
}

/** The action of both primary buttons. */
export function primaryAction(s: PageState): GameAction {
  const reveal = revealInsteadOfPlay(s.game, s.platform, s.osFamily);
  return gameAction(s.game, s.view, s.lock, s.offline, pagePlace(reveal));
}

/** The line under the title. */
export function tagline(s: PageState): string {
  const { game, view, lock } = s;
  const installed = view.installedVersion ?? '';
  const older = game.olderRelease && !hasPending(game, view);
  let text: string;
  if (view.status === 'update-available') {
    const start = installed === '' ? 'Installed copy' : `Installed v${installed}`;
    text = lock.updateGated
      ? `${start} · v${game.version} needs ${tierLabel(lock.unlockTier)} tier`
      : `${start} · v${game.version} available`;
  } else if (isInstalled(view)) {
    text = `v${installed || game.version} installed${older ? ' · older release' : ''}`;
  } else {
    text = `v${game.version}${older ? ' · older release' : ''}`;
  }
  return `${text} · ${game.platform.toUpperCase()}`;
}

function badges(s: PageState): Html {
  const { game, view, lock } = s;
  const out: Html[] = [];
  if (isNewRelease(game.releaseDate)) out.push(html`<span class="badge badge-new">✦ NEW</span>`);
  out.push(html`<span class="badge badge-dist">${game.completed ? 'Completed' : 'In Development'}</span>`);
  out.push(html`<span class="badge badge-platform">${game.platform.toUpperCase()}</span>`);
  if (lock.locked)
    out.push(html`<span class="badge badge-tier badge-locked">${`🔒 ${tierLabel(lock.unlockTier)}`}</span>`);
  else out.push(html`<span class="badge badge-tier badge-unlocked">${game.unlocked ? '✓ Tier met' : '✓ Owned'}</span>`);
  if (game.olderRelease && !hasPending(game, view))
    out.push(html`<span class="badge badge-older">${`↓ OLD VERSION (v${game.version})`}</span>`);
  out.push(ntrMeter(game.isNtr, game.ntrLevel, { label: true }));
  if (view.status === 'playing') out.push(html`<span class="badge badge-playing">● Running</span>`);
  if (view.status === 'update-available') {
    out.push(
      lock.updateGated
        ? html`<span class="badge badge-older">${`🔒 v${game.version} needs ${tierLabel(lock.unlockTier)}`}</span>`
        : html`<span class="badge badge-update">↑ Update available</span>`,
    );
  }
  return html`<div class="detail-badges">${out}</div>`;
}

function platformPicker(s: PageState): Html {
  if (s.platform === 'android') return EMPTY;
  const buttons = PLATFORMS.map(([word, label]) => {
    const available = s.game.platforms?.[word] === true;
    const active = word === s.platform ? ' active' : '';
    if (!available) {
      return html`<button type="button" class="${`pp-btn${active}`}" data-plat="${word}" disabled title="${`${label} — not available`}">${label}</button>`;
    }
    const installed = s.installedOn[word] === true;
    const dot = installed ? html`<span class="pp-dot"></span>` : EMPTY;
    return html`<button type="button" class="${`pp-btn${active}`}" data-plat="${word}"
title="${installed ? `${label} — installed` : label}">${label}${dot}</button>`;
  });
  return html`<div class="platform-row"><span class="platform-label">Platform</span><div class="platform-picker">${buttons}</div></div>`;
}

function hero(s: PageState, title: string): Html {
  const { game, view, lock } = s;
  const art = cssUrl(game.banner) ?? cssUrl(game.cover);
  const hue = slugHue(game.slug);
  const background = art
    ? EMPTY
    : html` style="${html`background-image:${`linear-gradient(135deg, hsl(${hue}, 45%, 14%), hsl(${hue}, 60%, 7%))`}`}"`;
  const teaser = game.pending !== null && !hasPending(game, view);
  const next = s.next
    ? html`<p class="detail-upcoming">⏳ Upcoming: v${s.next.version} — $${s.next.tier} tier <b>${shortCountdown(s.next.secondsUntil)}</b> <span
class="muted">(subject to change)</span></p>`
    : EMPTY;
  const pending =
    teaser && game.pending
      ? html`<div class="detail-pending">
<span class="detail-pending-text">${pendingVersionText(game.pending)}</span><button type="button" class="btn-gold btn-sm"
id="detail-pending-upgrade-btn">${`⬆ Upgrade to ${tierLabel(game.pending.unlockTier)}`}</button></div>`
      : EMPTY;
  const fav = s.favourite;
  const primary = primaryButton(s, 'detail-primary-btn');
  let update: Html = EMPTY;
  if (view.status === 'update-available') {
    update = lock.updateGated
      ? html`<button type="button" class="btn-gold btn-lg" id="detail-upgrade-update-btn">${`⬆ Upgrade to ${tierLabel(lock.unlockTier)}`}</button>`
      : html`<button type="button" class="btn-update btn-lg"
id="detail-update-btn"${s.offline ? html` disabled title="${OFFLINE_REPAIR}"` : EMPTY}>⬆ Update available</button>`;
  }
  const notes = game.patchNotes
    ? html`<button type="button" class="btn-ghost btn-lg" id="detail-notes-btn">Patch notes</button>`
    : EMPTY;
  return html`<div class="${art ? 'detail-hero detail-hero--img' : 'detail-hero'}"${background}>${art ? bannerArt(art) : EMPTY}<div
class="detail-hero-scrim">
<div class="detail-navigation">
<button type="button" class="btn-ghost btn-sm" id="detail-back">← Back</button><button type="button" class="btn-ghost btn-sm" id="detail-favourite"
aria-pressed="${fav ? 'true' : 'false'}">${fav ? '♥ Favourited' : '♡ Favourite'}</button></div>
${badges(s)}<h1 class="detail-title">${title}</h1><p class="detail-tagline">${tagline(s)}</p>${next}${platformPicker(s)}${pending}
<div class="detail-hero-actions">${primary}${update}${notes}</div></div></div>`;
}

function primaryButton(s: PageState, id: string): Html {
  const action = primaryAction(s);
  const stop = action.kind === 'stop' ? ' btn-stop' : '';
  const disabled = action.kind === 'offline' ? html` disabled` : EMPTY;
  return html`<button type="button" class="${`btn-primary btn-lg${stop}`}" id="${id}"${disabled}>${action.label}</button>`;
}

function about(game: Game): Html {
  const desc = game.description
    ? html`<p class="detail-desc">${game.description}</p>`
    : html`<p class="muted">No description available.</p>`;
  const shots = (game.screenshots ?? []).filter((u) => safeUrl(u) !== null);
  const media =
    shots.length > 0
      ? html`<h3>Screenshots</h3>
<div class="media-strip">${shots.map(
          (u, i) => html`<img class="media-thumb" src="${attrUrl(u)}" alt="${`Screenshot ${i + 1}`}" loading="lazy"
data-full="${u}">`,
        )}</div>`
      : EMPTY;
  const links = game.storeLinks ?? [];
  const stores =
    links.length > 0
      ? html`<h3>Also available on</h3>
<div class="store-links">${links.map(
          (l) => html`<button type="button" class="btn-ghost btn-sm store-link"
data-url="${l.url}">${`${l.name} ↗`}</button>`,
        )}</div>`
      : EMPTY;
  return html`<div class="detail-about">
<h3>About</h3>${desc}<p class="detail-meta">Platform <b>${game.platform.toUpperCase()}</b> · Required tier <b>${tierLabel(game.requiredTier)}</b>
</p>${media}${stores}</div>`;
}

function history(game: Game, view: GameView): Html {
  const p = game.pending;
  if (p !== null && !hasPending(game, view)) {
    const tier = tierLabel(p.unlockTier);
    const log = game.changelog
      ? html`<div class="changelog-text">${game.changelog}</div>`
      : html`<p class="muted">${`A newer release is waiting at the ${tier} tier.`}</p>`;
    return html`<div class="detail-history"><h3>What's new</h3><div class="version-entry version-entry--locked"><div class="version-head">
<b>v${p.version}</b><span class="badge badge-locked">${`🔒 ${tier} tier`}</span>
</div>${log}<button type="button" class="btn-gold btn-sm" id="whatsnew-upgrade-btn">${`⬆ Upgrade to ${tier} to unlock`}</button></div>
<p class="muted">You currently have access to <b>v${game.version}</b>.</p></div>`;
  }
  const released =
    game.releaseDate !== null && game.releaseDate !== undefined
      ? html`<p class="muted">Released ${formatDate(game.releaseDate)}</p>`
      : EMPTY;
  const log = game.changelog
    ? html`<div class="changelog-text">${game.changelog}</div>`
    : html`<p class="muted">No changelog for this release.</p>`;
  return html`<div class="detail-history"><h3>What's new</h3><div class="version-entry"><div class="version-head">
<b>v${game.version}</b><span class="badge badge-update">Latest</span></div>${released}${log}</div></div>`;
}

function installBar(s: PageState): Html {
  const { view } = s;
  const android = s.platform === 'android';
  const installed = isInstalled(view);
  let path: Html = EMPTY;
  if (!android) {
    path =
      view.status === 'not-installed'
        ? html`<div class="install-target-row">
<span class="muted">Install location</span><span class="install-path"
title="${s.installTarget}">${s.installTarget}</span><button type="button" class="btn-ghost btn-sm" id="install-target-btn">Change</button></div>`
        : html`<div class="install-target-row">
<span class="muted">Install path</span><span class="install-path" title="${s.shownPath}">${s.shownPath}</span>${
            installed
              ? html`<button type="button"
class="btn-ghost btn-sm" id="open-folder-btn">📂 Open folder</button>`
              : EMPTY
          }</div>`;
  }
  let actions: Html;
  const saves = html`<button type="button" class="btn-ghost btn-sm" id="save-backups-btn">Save backups</button>`;
  if (android) {
    actions = saves;
  } else {
    const picker =
      s.targets.length >= 2
        ? html`<label class="arch-picker"><span>Version</span><select id="arch-select">${s.targets.map((t, i) => {
            const selected = view.launchExe !== undefined ? t.exe === view.launchExe : i === 0;
            return html`<option value="${t.exe}"${selected ? html` selected` : EMPTY}>${t.label}</option>`;
          })}</select></label>`
        : EMPTY;
    const locate =
      view.status === 'not-installed'
        ? html`<button type="button" class="btn-ghost btn-sm" id="locate-btn">Locate existing files</button>`
        : EMPTY;
    const verifyOff = !installed || s.offline || s.verifying;
    const verify = html`<button type="button" class="${s.verifying ? 'btn-ghost btn-sm is-busy' : 'btn-ghost btn-sm'}"
id="verify-btn"${verifyOff ? html` disabled` : EMPTY}${s.verifying ? html` aria-busy="true"` : EMPTY}${
      s.offline ? html` title="${OFFLINE_REPAIR}"` : EMPTY
    }>${s.verifying ? 'Verifying…' : 'Verify files'}</button>`;
    const uninstall = html`<button type="button" class="btn-ghost btn-sm btn-danger"
id="uninstall-btn"${installed ? EMPTY : html` disabled`}>Uninstall</button>`;
    actions = html`<div class="install-bar-actions">${picker}${locate}${saves}${verify}${uninstall}</div>`;
  }
  let progress: Html = EMPTY;
  if (view.status === 'downloading' || view.status === 'paused') {
    const slug = s.game.slug;
    const paused = view.status === 'paused';
    progress = html`<div class="install-bar-run"><div class="install-bar-progress">
<div class="install-bar-progress-inner" data-prog="${slug}" style="${`width:${progressPercent(view)}%`}"></div></div>
<span class="install-bar-label" data-proglabel="${slug}">${progressText(view)}</span><button type="button" class="btn-ghost btn-sm"
id="detail-pause-btn"${paused || view.locating ? html` disabled` : EMPTY}>Pause</button><button type="button" class="btn-ghost btn-sm"
id="detail-cancel-btn"${view.locating ? html` disabled` : EMPTY}>Cancel</button></div>`;
  }
  return html`<div class="install-bar">${path}${actions}${progress}${primaryButton(s, 'detail-primary-bar-btn')}</div>`;
}

function detailBody(game: Game, view: GameView): Html {
  return html`<div class="detail-body">${about(game)}${history(game, view)}</div>`;
}

/** The whole page's markup. */
export function gamePageHtml(s: PageState, reviews: LauncherReviews | null, filter: ReviewFilter): Html {
  const { game, view } = s;
  return html`<div class="detail-view view-enter">${hero(s, game.title)}${detailBody(game, view)}${reviewSection(
    reviews,
    game,
    filter,
    view.installedVersion,
    s.offline,
  )}${installBar(s)}</div>`;
}

/** Where the game's files are, or where an install of it goes. */
export function shownInstallPath(
  slug: string,
  platform: string,
  view: GameView,
  jobTarget: string | undefined,
  folder: string,
): string {
  return jobTarget ?? view.installPath ?? joinPath(folder, slug, platform);
}

function pageState(
  game: Game,
  osFamily: string,
  targets: LaunchTarget[],
  next: CalendarEntry | undefined,
  verifying = false,
): PageState {
  const view = store.get(game.slug);
  const platform = store.getPlatform();
  const installTarget = store.installTargetFor(game.slug);
  return {
    game,
    view,
    lock: gameLock(game, view),
    platform,
    osFamily,
    offline: store.isOffline(),
    favourite: store.isFavourite(game.slug),
    targets,
    next,
    installTarget,
    shownPath: shownInstallPath(game.slug, platform, view, store.job(game.slug)?.target, installTarget),
    installedOn: Object.fromEntries(PLATFORMS.map(([w]) => [w, store.installedOn(game.slug, w)])),
    verifying,
  };
}

type Region = 'hero' | 'body' | 'reviews' | 'bar';

/** The page's regions: where each sits, the topics it follows and its markup. */
const REGIONS: Record<Region, { selector: string; topics: readonly Topic[] }> = {
  hero: { selector: '.detail-hero', topics: ALL_TOPICS },
  body: { selector: '.detail-body', topics: ['catalogue', 'records'] },
  reviews: { selector: '.detail-reviews', topics: ['records', 'session'] },
  // The install folder chosen for the game is one of the preferences.
  bar: { selector: '.install-bar', topics: ALL_TOPICS },
};

/**
 * The page of one game, kept current until the view goes away. Each region is
 * drawn again only on the topics it follows and only when its markup changed,
 * so a favourite toggled elsewhere or another game's job leaves the launcher
 * choice and the reader's place alone.
 */
export class GamePage {
  private readonly main: HTMLElement;
  private readonly slug: string;
  private readonly filter: ReviewFilter = { version: 'all', perspective: 'all' };
  private readonly next: CalendarEntry | undefined;
  private targets: LaunchTarget[] = [];
  private targetsFor: string | null = null;
  private reviews: LauncherReviews | null = null;
  private verifying = false;
  /** The markup each region shows now. */
  private readonly shown = new Map<Region, string>();

  constructor(
    private readonly ctx: ViewContext,
    private readonly game: Game,
  ) {
    this.main = ctx.main;
    this.slug = game.slug;
    this.next = nextReleaseFor(store.calendar, game.slug);
  }

  /** Draws the page from the top and follows the model. */
  open(): void {
    const { main, owner } = this.ctx;
    main.scrollTop = 0;
    this.render();
    this.loadTargets(store.get(this.slug));
    if (!store.isOffline()) this.loadReviews();
    for (const region of Object.keys(REGIONS) as Region[]) {
      owner.add(
        store.subscribe(REGIONS[region].topics, () => {
          if (!this.current()) return;
          if (region === 'bar') this.loadTargets(store.get(this.slug));
          this.renderRegion(region);
        }),
      );
    }
    // A rating saved here or after the game closed: the section follows it.
    owner.add(onReviewSaved((slug) => slug === this.slug && !store.isOffline() && this.loadReviews()));
    bindProgress(main, owner);
  }

  private current(): boolean {
    return !this.ctx.owner.disposed;
  }

  private state(): PageState {
    return pageState(this.game, this.ctx.osFamily, this.targets, this.next, this.verifying);
  }

  private markup(region: Region, s: PageState): Html {
    switch (region) {
      case 'hero':
        return hero(s, this.game.title);
      case 'body':
        return detailBody(this.game, s.view);
      case 'reviews':
        return reviewSection(this.reviews, this.game, this.filter, s.view.installedVersion, s.offline);
      case 'bar':
        return installBar(s);
    }
  }

  /** The whole page, once. */
  private render(): void {
    const s = this.state();
    setHtml(this.main, gamePageHtml(s, this.reviews, this.filter));
    for (const region of Object.keys(REGIONS) as Region[]) {
      this.shown.set(region, String(this.markup(region, s)));
      const el = this.main.querySelector<HTMLElement>(REGIONS[region].selector);
      if (el) this.bind(region, el, s);
    }
  }

  /** Draws one region again when its markup changed; the rest of the page stays. */
  private renderRegion(region: Region): void {
    const s = this.state();
    const markup = this.markup(region, s);
    if (this.shown.get(region) === String(markup)) return;
    const old = this.main.querySelector<HTMLElement>(REGIONS[region].selector);
    if (!old) return;
    const holder = document.createElement('div');
    setHtml(holder, markup);
    const fresh = holder.firstElementChild as HTMLElement;
    const scroll = this.main.scrollTop;
    old.replaceWith(fresh);
    this.main.scrollTop = scroll;
    this.shown.set(region, String(markup));
    this.bind(region, fresh, s);
  }

  private bind(region: Region, el: HTMLElement, s: PageState): void {
    const on = (id: string, fn: () => void) => el.querySelector(`#${id}`)?.addEventListener('click', fn);
    switch (region) {
      case 'hero':
        on('detail-back', () => this.ctx.back());
        on('detail-favourite', () => this.toggleFavourite());
        on('detail-primary-btn', () => void this.primary());
        on('detail-update-btn', () => store.enqueue(this.slug));
        for (const id of ['detail-pending-upgrade-btn', 'detail-upgrade-update-btn']) on(id, () => this.upsell());
        on('detail-notes-btn', () => this.patchNotes());
        for (const btn of el.querySelectorAll<HTMLButtonElement>('.pp-btn'))
          btn.addEventListener('click', () => void this.switchPlatform(btn));
        return;
      case 'body':
        on('whatsnew-upgrade-btn', () => this.upsell());
        for (const link of el.querySelectorAll<HTMLElement>('.store-link'))
          link.addEventListener('click', () => void openUrl(link.dataset.url ?? '').catch(() => {}));
        for (const img of el.querySelectorAll<HTMLElement>('.media-thumb'))
          img.addEventListener('click', () => openLightbox(img.dataset.full ?? ''));
        return;
      case 'reviews': {
        const again = () => this.renderRegion('reviews');
        bindReviewSection(el, this.game, this.reviews, this.filter, again, s.view.installedVersion);
        return;
      }
      case 'bar':
        on('detail-primary-bar-btn', () => void this.primary());
        on('open-folder-btn', () => void this.reveal());
        on('install-target-btn', () => void this.changeFolder());
        on('locate-btn', () => void this.locate());
        on('save-backups-btn', () => void openSaveBackups(this.slug, store.getPlatform(), this.game.title));
        on('verify-btn', () => void this.verify());
        on('uninstall-btn', () => void this.uninstall());
        on('detail-pause-btn', () => store.pause(this.slug));
        on('detail-cancel-btn', () => store.cancel(this.slug));
        el.querySelector<HTMLSelectElement>('#arch-select')?.addEventListener('change', (e) => {
          void this.chooseTarget((e.target as HTMLSelectElement).value);
        });
        return;
    }
  }

  // The launcher choice, loaded when the page opens on an installed copy and
  // again whenever a new install or another folder appears.
  private loadTargets(view: GameView): void {
    const key = isInstalled(view)
      ? `${store.getPlatform()}|${view.installPath ?? ''}|${view.installedVersion ?? ''}`
      : null;
    if (key === this.targetsFor) return;
    this.targetsFor = key;
    if (key === null) {
      this.targets = [];
      return;
    }
    cmd
      .launchTargets(this.slug, store.getPlatform())
      .then((list) => {
        if (!this.current() || this.targetsFor !== key) return;
        this.targets = list;
        if (list.length >= 2) this.renderRegion('bar');
      })
      .catch(() => {});
  }

  private loadReviews(): void {
    cmd
      .getReviews(this.slug)
      .then((doc) => {
        if (!this.current()) return;
        this.reviews = doc;
        this.renderRegion('reviews');
      })
      .catch(() => {});
  }

  private upsell(): void {
    void openUrl(upsellUrl(this.ctx.me.source)).catch(() => {});
  }

  private toggleFavourite(): void {
    store.toggleFavourite(this.slug);
    // The button was drawn anew: it keeps the focus, and the page its place.
    this.main.querySelector<HTMLElement>('#detail-favourite')?.focus({ preventScroll: true });
  }

  private patchNotes(): void {
    const { game } = this;
    openModal(
      `${game.title} — v${game.version} patch notes`,
      game.patchNotes
        ? html`<div class="changelog-text">${game.patchNotes}</div>`
        : html`<p class="muted">No patch notes available.</p>`,
    );
  }

  private reveal(): Promise<void> {
    return runAction('reveal', this.game, this.ctx.me);
  }

  private primary(): Promise<void> {
    return runAction(primaryAction(this.state()).kind, this.game, this.ctx.me);
  }

  private async chooseTarget(exe: string): Promise<void> {
    try {
      await store.setLaunchExe(this.slug, exe);
    } catch (err) {
      showAlert("Couldn't set version", errorText(err));
    }
  }

  private async changeFolder(): Promise<void> {
    let folder: string | null;
    try {
      folder = await openFolderDialog({
        title: 'Choose where to install',
        defaultPath: store.installTargetFor(this.slug),
      });
    } catch (err) {
      showAlert('Choose where to install', errorText(err));
      return;
    }
    if (folder === null || folder.trim() === '') return;
    store.setInstallTarget(this.slug, folder.trim());
  }

  private async locate(): Promise<void> {
    let folder: string | null;
    try {
      folder = await openFolderDialog({ title: 'Locate existing game folder', defaultPath: defaultInstallDir() });
    } catch (err) {
      showAlert('Locate failed', errorText(err));
      return;
    }
    if (folder === null || folder.trim() === '') return;
    try {
      const answer = await store.locateExisting(this.slug, folder.trim());
      const version = answer.version || store.get(this.slug).installedVersion || '';
      showAlert('Located', `Added ${answer.files} files${version ? ` (v${version})` : ''}. You can play it now.`);
    } catch (err) {
      showAlert('Locate failed', errorText(err));
    }
  }

  private async verify(): Promise<void> {
    if (this.verifying) return;
    this.verifying = true;
    this.renderRegion('bar');
    try {
      const r = await store.verify(this.slug);
      showAlert(
        'Verify',
        r.missing > 0 || r.mismatched > 0
          ? `${r.missing} missing, ${r.mismatched} corrupted — repairing…`
          : 'All files OK.',
      );
    } catch (err) {
      showAlert('Verify failed', errorText(err));
    } finally {
      this.verifying = false;
      if (this.current()) this.renderRegion('bar');
    }
  }

  private async uninstall(): Promise<void> {
    const ok = await confirmDialog(
      `Uninstall ${this.game.title}?`,
      'This permanently deletes the downloaded game files from your disk.',
      {
        confirmLabel: 'Uninstall',
        danger: true,
      },
    );
    if (!ok) return;
    try {
      await store.uninstall(this.slug);
    } catch (err) {
      showAlert('Uninstall failed', errorText(err));
    }
  }

  // The page is replaced only once the switch has succeeded; a failed switch
  // leaves this page, still following the model.
  private async switchPlatform(btn: HTMLButtonElement): Promise<void> {
    const word = btn.dataset.plat;
    if (!word || btn.disabled || word === store.getPlatform()) return;
    const scroll = this.main.scrollTop;
    let list: Game[];
    try {
      list = await this.ctx.selectPlatform(word);
    } catch {
      return;
    }
    if (!this.current()) return;
    this.ctx.openGamePage(list.find((g) => g.slug === this.slug) ?? this.game);
    this.main.scrollTop = scroll;
  }
}

/** Draws the page of a game into the main area and keeps it current until the view goes away. */
export function gamePageView(ctx: ViewContext, game: Game): void {
  new GamePage(ctx, game).open();
}
