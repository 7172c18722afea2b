// Start-up, the error screen, navigation, refresh, log out and platform switches.
import * as cmd from './api/commands';
import type { CalendarEntry, Game, Me } from './api/types';
import { openUrl } from './bridge';
import { mountBootLoader } from './boot/loader';
import type { ViewOptions } from './cards';
import { upsellUrl } from './links';
import { errorText, html, setHtml } from './safe';
import { autoUpdateEnabled, hideSpoilers } from './settings';
import { checkLauncherUpdate } from './update/prompts';
import { renderShell, setLockedHint, updateOfflineBanner, type ShellHandle } from './shell';
import { showSignIn } from './signin';
import { store } from './store';
import { renderDownloads, renderUpdates } from './views/downloads';
import { browseView, libraryView } from './views/library';
import { calendarView, homeView, settingsView, spritesView } from './views/pending';
import { installStarGradient, showAlert, teardownView } from './widgets';

export const BOOT_HINT_MS = 12000;
export const BOOT_HINT_TEXT = "Still working — if this doesn't clear, check your connection or restart the launcher.";

/** The calendar of the last library session; read by the Home and game-page views. */
export let calendarEntries: CalendarEntry[] = [];
export function setCalendarEntries(entries: CalendarEntry[]): void {
  calendarEntries = entries;
}

/** Hooks of neighbouring features that arrive with their own views. */
export const startupHooks = {
  /** The launcher update check, run silently at start-up. */
  checkLauncherUpdate: checkLauncherUpdate as null | ((o: { silent: boolean }) => Promise<void>),
  /** The save-backup dialog for an interrupted restore. */
  openSaveRecovery: null as null | ((slug: string, platform: string, title: string) => void),
};

/** Whether a library-session failure means the session was refused. */
export function isRefusedSession(text: string): boolean {
  return text.includes('401') || text.includes('403') || text.toLowerCase().includes('unauthorized');
}

/** The page's one reset; tests replace it. */
export const page = {
  reload(): void {
    location.reload();
  },
};
const reloadPage = () => page.reload();

export function showBootError(mount: HTMLElement, text: string): void {
  setHtml(
    mount,
    html`<div class="loader error"><p>${text}</p><button type="button" class="btn-primary" id="boot-retry">Retry</button><button type="button" class="btn-ghost" id="boot-login">Log in again</button></div>`,
  );
  mount.querySelector('#boot-retry')!.addEventListener('click', () => reloadPage());
  mount.querySelector('#boot-login')!.addEventListener('click', async () => {
    try {
      await cmd.logout();
    } catch (err) {
      showBootError(mount, errorText(err));
      return;
    }
    reloadPage();
  });
}

/** Runs the start-up sequence into the mount point. */
export async function start(mount: HTMLElement): Promise<void> {
  try {
    await startInner(mount);
  } catch (err) {
    showBootError(mount, errorText(err));
  }
}

async function startInner(mount: HTMLElement): Promise<void> {
  mountBootLoader(mount);
  document.body.classList.toggle('spoilers-hidden', hideSpoilers());
  setTimeout(() => {
    const hint = document.getElementById('boot-hint');
    if (hint) hint.textContent = BOOT_HINT_TEXT;
  }, BOOT_HINT_MS);

  if (!(await cmd.restoreSession())) {
    showSignIn(mount, reloadPage);
    return;
  }

  let osFamily = 'pc';
  try {
    osFamily = await cmd.osPlatform();
  } catch {
    osFamily = 'pc';
  }
  store.platform = osFamily;
  if (osFamily === 'android') cmd.clearApkCache().catch(() => {});
  if (autoUpdateEnabled() && startupHooks.checkLauncherUpdate) void startupHooks.checkLauncherUpdate({ silent: true }).catch(() => {});

  let me: Me;
  let games: Game[];
  try {
    const session = await cmd.loadLibrarySession(store.getPlatform());
    me = session.me;
    games = session.games;
    store.setSession(me.userId, session.offline);
    calendarEntries = session.calendar;
  } catch (err) {
    const text = errorText(err);
    if (isRefusedSession(text)) {
      await cmd.logout().catch(() => {});
      reloadPage();
    } else {
      showBootError(mount, text);
    }
    return;
  }

  await store.hydrate(games);
  await store.bindRatePrompt();
  installStarGradient();

  const startUser = me.userId;
  let currentView = 'home';
  let counter = 0;
  const cache = new Map<string, Game[]>([[store.getPlatform(), games]]);

  const setBadges = () => {
    shell.setUpdates(store.updatable().length);
    shell.setDownloads(store.activeSlugs().length);
  };
  const lockedCount = (list: Game[]) => list.filter((g) => !g.unlocked).length;

  const selectPlatform = async (platform: string): Promise<Game[]> => {
    if (platform === store.getPlatform()) return games;
    const mine = ++counter;
    if (!cache.has(platform)) {
      const session = await cmd.loadLibrarySession(platform);
      if (counter !== mine) return games;
      if (session.me.userId !== startUser) {
        reloadPage();
        return [];
      }
      cache.set(platform, session.games);
      store.setSession(startUser, session.offline);
      updateOfflineBanner(mount, onRefresh);
    }
    store.setPlatform(platform);
    games = cache.get(platform)!;
    store.setCatalog(games);
    setLockedHint(mount, lockedCount(games));
    setBadges();
    return games;
  };
  const options: ViewOptions = { osFamily, selectPlatform };

  const onNavigate = (id: string) => {
    currentView = id;
    teardownView();
    const ma = shell.ma;
    switch (id) {
      case 'library':
        libraryView(ma, games, me, options);
        break;
      case 'browse':
        browseView(ma, games, me, options);
        break;
      case 'calendar':
        calendarView(ma);
        break;
      case 'sprites':
        spritesView(ma);
        break;
      case 'updates':
        renderUpdates(ma, games);
        break;
      case 'downloads':
        renderDownloads(ma, games);
        break;
      case 'settings':
        settingsView(ma, store.isOffline());
        break;
      default:
        currentView = 'home';
        homeView(ma);
    }
    shell.setActive(currentView);
  };

  async function onRefresh(): Promise<void> {
    const platform = store.getPlatform();
    const mine = ++counter;
    const moved = () => counter !== mine || store.getPlatform() !== platform;
    try {
      const session = await cmd.loadLibrarySession(platform);
      if (moved()) return;
      me = session.me;
      games = session.games;
      store.setSession(session.me.userId, session.offline);
      calendarEntries = session.calendar;
      updateOfflineBanner(mount, onRefresh);
      cache.clear();
      cache.set(platform, games);
      await store.hydrate(games);
      if (moved()) return;
      shell.setTier(session.me);
      setLockedHint(mount, lockedCount(games));
    } catch (err) {
      if (counter !== mine) return;
      showAlert('Could not reconnect', errorText(err));
    }
    onNavigate(currentView);
    setBadges();
  }

  const onLogout = async () => {
    counter++;
    try {
      await cmd.logout();
    } catch {
      return;
    }
    reloadPage();
  };

  const shell: ShellHandle = renderShell(mount, me, {
    onNavigate,
    onRefresh: () => void onRefresh(),
    onLogout: () => void onLogout(),
    onUpgrade: () => void openUrl(upsellUrl(me.source)).catch(() => {}),
  });
  updateOfflineBanner(mount, onRefresh);
  setLockedHint(mount, lockedCount(games));
  store.subscribe(setBadges);

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && store.getPlatform() === 'android') void store.hydrate(games);
  });

  onNavigate('home');

  cmd
    .savesRecoveryPending()
    .then((pending) => {
      const first = pending[0];
      if (!first) return;
      const title = games.find((g) => g.slug === first.slug)?.title ?? first.slug;
      startupHooks.openSaveRecovery?.(first.slug, first.platform, title);
    })
    .catch((err) => showAlert('Save recovery check failed', errorText(err)));

  shell.setActive('home');
  setBadges();
}
