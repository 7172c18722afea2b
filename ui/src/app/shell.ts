// The application shell: sidebar, mobile top bar, badges, tier chips, upgrade
// hint and offline banner.
import type { Me } from '../api/types';
import logoUrl from '../assets/logo.png';
import { tierLabel } from '../kit/format';
import { appendHtml, html, setHtml, type Html } from '../kit/safe';
import { store } from '../model/store';
import {
  CALENDAR_ICON,
  CONTROLLER_ICON,
  DOWNLOAD_ICON,
  FACE_ICON,
  GRID_ICON,
  HOME_ICON,
  SLIDERS_ICON,
  UPDATE_ICON,
} from '../views/icons';
import './shell.css';

export interface ShellHandlers {
  onNavigate: (id: string) => void;
  onRefresh: () => Promise<void>;
  onLogout: () => void;
  onUpgrade: () => void;
}

export interface ShellHandle {
  ma: HTMLElement;
  setActive: (id: string) => void;
  setUpdates: (count: number) => void;
  setDownloads: (count: number) => void;
  setTier: (me: Me) => void;
}

interface NavEntry {
  id: string;
  label: string;
  icon: Html;
  badge?: string;
}

const GROUPS: [string, NavEntry[]][] = [
  [
    'Browse',
    [
      { id: 'home', label: 'Home', icon: HOME_ICON },
      { id: 'library', label: 'Library', icon: CONTROLLER_ICON },
      { id: 'browse', label: 'Browse all', icon: GRID_ICON },
      { id: 'calendar', label: 'Calendar', icon: CALENDAR_ICON },
      { id: 'sprites', label: 'Sprites', icon: FACE_ICON },
    ],
  ],
  [
    'Manage',
    [
      { id: 'updates', label: 'Updates', icon: UPDATE_ICON, badge: 'nav-badge-updates' },
      { id: 'downloads', label: 'Downloads', icon: DOWNLOAD_ICON, badge: 'nav-badge-downloads' },
      { id: 'settings', label: 'Settings', icon: SLIDERS_ICON },
    ],
  ],
];

const tierText = (me: Me) => `${tierLabel(me.tier)} tier`;

export function renderShell(root: HTMLElement, me: Me, handlers: ShellHandlers): ShellHandle {
  const nav = GROUPS.map(
    ([group, entries]) =>
      html`<li class="nav-group-label">${group}</li>${entries.map(
        (e) =>
          html`<li class="nav-item" data-nav="${e.id}" role="link" tabindex="0">
<span class="nav-icon">${e.icon}</span><span class="nav-label">${e.label}</span>${
            e.badge
              ? html`<span class="nav-badge"
id="${e.badge}" hidden></span>`
              : html``
          }</li>`,
      )}`,
  );
  setHtml(
    root,
    html`<div class="app-shell">
<header class="mobile-topbar" id="mtb">
<img class="mobile-topbar-logo" src="${logoUrl}" alt="VellmoraZib"><span class="tier-chip" id="m-tier">${tierText(me)}</span><button type="button"
class="upsell-hint mobile-upsell" id="m-upgrade" hidden></button><button type="button" class="btn-ghost btn-sm refresh-btn" id="m-refresh"
aria-label="Refresh">↻</button></header>
<nav class="sidebar" id="sb">
<div class="sidebar-brand"><img class="sidebar-logo-img" src="${logoUrl}" alt="VellmoraZib"><div><div class="sidebar-brand-name">VellmoraZib</div>
<div class="sidebar-brand-sub">Launcher</div></div></div>
<ul class="sidebar-nav">${nav}</ul>
<div class="sidebar-footer"><div class="tier-row">
<span class="tier-chip" id="tier-chip">${tierText(me)}</span><button type="button" class="btn-ghost btn-sm refresh-btn"
id="refresh-btn">↻ Refresh</button></div><button type="button" class="upsell-hint" id="upgrade-btn" hidden></button><div class="account-row"><span
class="account-name" title="${me.name}">${me.name}</span><button type="button" class="btn-ghost btn-sm" id="logout-btn">Log out</button></div></div>
</nav>
<main class="main-area" id="ma"></main>
</div>`,
  );
  const $ = (id: string) => root.querySelector<HTMLElement>(`#${id}`)!;
  for (const item of root.querySelectorAll<HTMLElement>('.nav-item')) {
    item.addEventListener('click', () => handlers.onNavigate(item.dataset.nav!));
    item.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        handlers.onNavigate(item.dataset.nav!);
      }
    });
  }
  const refreshButtons = [$('refresh-btn'), $('m-refresh')] as HTMLButtonElement[];
  for (const btn of refreshButtons)
    btn.addEventListener('click', () => void whileBusy(refreshButtons, handlers.onRefresh));
  $('upgrade-btn').addEventListener('click', () => handlers.onUpgrade());
  $('m-upgrade').addEventListener('click', () => handlers.onUpgrade());
  $('logout-btn').addEventListener('click', () => handlers.onLogout());

  const setBadge = (id: string, count: number) => {
    const badge = $(id);
    badge.hidden = !(count > 0);
    badge.textContent = count > 0 ? String(count) : '';
  };
  const setActive = (id: string) => {
    for (const item of root.querySelectorAll<HTMLElement>('.nav-item'))
      item.classList.toggle('active', item.dataset.nav === id);
  };
  return {
    ma: $('ma'),
    setActive,
    setUpdates: (n) => setBadge('nav-badge-updates', n),
    setDownloads: (n) => setBadge('nav-badge-downloads', n),
    setTier: (m) => {
      $('tier-chip').textContent = tierText(m);
      $('m-tier').textContent = tierText(m);
    },
  };
}

/** Shows or hides the upgrade hints for n locked games. */
export function setLockedHint(root: HTMLElement, n: number): void {
  for (const id of ['upgrade-btn', 'm-upgrade']) {
    const el = root.querySelector<HTMLElement>(`#${id}`);
    if (!el) continue;
    el.hidden = !(n > 0);
    el.textContent = n > 0 ? `🔒 ${n} game${n === 1 ? '' : 's'} locked — upgrade →` : '';
  }
}

/** Puts up or takes down the offline banner. */
export function updateOfflineBanner(root: HTMLElement, onRetry: () => Promise<void>): void {
  root.querySelector('#offline-banner')?.remove();
  const offline = store.isOffline();
  document.body.classList.toggle('is-offline', offline);
  if (!offline) return;
  const banner = appendHtml(
    root,
    html`<div class="offline-banner" id="offline-banner" role="status">
<span>Offline · Installed games are ready to play</span><button type="button" class="btn-ghost btn-sm">Retry connection</button></div>`,
  );
  const retry = banner.querySelector('button')!;
  retry.addEventListener('click', () => void whileBusy([retry], onRetry));
}

/** Disables the buttons and shows their spinner until the work answers. */
export async function whileBusy(buttons: HTMLButtonElement[], work: () => Promise<void>): Promise<void> {
  if (buttons.some((b) => b.disabled)) return;
  for (const b of buttons) {
    b.disabled = true;
    b.classList.add('is-busy');
    b.setAttribute('aria-busy', 'true');
  }
  try {
    await work();
  } finally {
    for (const b of buttons) {
      b.disabled = false;
      b.classList.remove('is-busy');
      b.removeAttribute('aria-busy');
    }
  }
}
