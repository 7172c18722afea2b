// The library session: the first load, refresh, platform switches (the later
// switch wins; each platform's catalogue is cached until a refresh) and the
// offline banner.
import * as cmd from '../api/commands';
import { isRefusedSession } from '../api/failures';
import type { Game, Me } from '../api/types';
import { errorText } from '../kit/safe';
import { setLockedHint, updateOfflineBanner, type ShellHandle } from './shell';
import { store } from '../model/store';
import { showAlert } from '../kit/widgets';

const lockedCount = (list: Game[]) => list.filter((g) => !g.unlocked).length;

/** The first library session of this machine's platform, as `loadFirstSession` answers it. */
export interface FirstSession {
  me: Me;
  games: Game[];
  osFamily: string;
}

/** This machine's platform family ("pc" when the launcher cannot tell). */
export const askPlatform = (): Promise<string> => cmd.osPlatform().catch(() => 'pc');

/**
 * Loads the first library session for this machine's platform (`platform`,
 * asked ahead by the caller or here) into the model. A refused session logs
 * out and reloads (answering null); another failure throws its text.
 */
export async function loadFirstSession(
  reload: () => void,
  platform: Promise<string> = askPlatform(),
): Promise<FirstSession | null> {
  const osFamily = await platform;
  store.setPlatform(osFamily);
  if (osFamily === 'android') cmd.clearApkCache().catch(() => {});
  try {
    const session = await cmd.loadLibrarySession(store.getPlatform());
    store.setSession(session.me.userId, session.offline);
    store.calendar = session.calendar;
    return { me: session.me, games: session.games, osFamily };
  } catch (err) {
    const text = errorText(err);
    if (!isRefusedSession(text)) throw text;
    await cmd.logout().catch(() => {});
    reload();
    return null;
  }
}

export class Session {
  private counter = 0;
  private readonly cache = new Map<string, Game[]>();
  private readonly startUser: number;
  me: Me;
  games: Game[];
  readonly osFamily: string;

  /** `onRefreshed` renders the view shown again after a refresh. */
  constructor(
    private readonly mount: HTMLElement,
    private readonly reload: () => void,
    first: FirstSession,
    private readonly shell: ShellHandle,
    private readonly onRefreshed: () => void,
  ) {
    this.me = first.me;
    this.games = first.games;
    this.osFamily = first.osFamily;
    this.startUser = first.me.userId;
    this.cache.set(store.getPlatform(), first.games);
  }

  /** Shows the badges, the upgrade hint and the offline banner of the current data. */
  showState(): void {
    this.shell.setUpdates(store.updatable().length);
    this.shell.setDownloads(store.activeSlugs().length);
    setLockedHint(this.mount, lockedCount(this.games));
  }

  showBanner(): void {
    updateOfflineBanner(this.mount, () => this.refresh());
  }

  selectPlatform = async (platform: string): Promise<Game[]> => {
    if (platform === store.getPlatform()) return this.games;
    const mine = ++this.counter;
    if (!this.cache.has(platform)) {
      const session = await cmd.loadLibrarySession(platform);
      if (this.counter !== mine) return this.games;
      if (session.me.userId !== this.startUser) {
        this.reload();
        return [];
      }
      this.cache.set(platform, session.games);
      store.setSession(this.startUser, session.offline);
      this.showBanner();
    }
    store.setPlatform(platform);
    this.games = this.cache.get(platform)!;
    store.setCatalog(this.games);
    this.showState();
    return this.games;
  };

  /** Loads the session again; a failure keeps what is shown and says why. */
  refresh = async (): Promise<void> => {
    const platform = store.getPlatform();
    const mine = ++this.counter;
    const moved = () => this.counter !== mine || store.getPlatform() !== platform;
    try {
      const session = await cmd.loadLibrarySession(platform);
      if (moved()) return;
      this.me = session.me;
      this.games = session.games;
      store.setSession(session.me.userId, session.offline);
      store.calendar = session.calendar;
      this.showBanner();
      this.cache.clear();
      this.cache.set(platform, this.games);
      await store.hydrate(this.games);
      if (moved()) return;
      this.shell.setTier(session.me);
    } catch (err) {
      if (this.counter !== mine) return;
      showAlert('Could not reconnect', errorText(err));
    }
    this.onRefreshed();
    this.showState();
  };

  logout = async (): Promise<void> => {
    this.counter++;
    try {
      await cmd.logout();
    } catch {
      return;
    }
    this.reload();
  };
}
