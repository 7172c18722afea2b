// The page's model: the session (account, platform shown, offline), the
// library (model/library.ts), the installs (model/installs.ts) and the
// preferences (model/preferences.ts). Subscribers name the topics they follow
// (model/topics.ts); progress has its own channel.
import * as cmd from '../api/commands';
import type { Game, GameRef, LauncherReviews, LocateResult, VerifyResult } from '../api/types';
import { Installs, jobProgress, transferLabel, type Job } from './installs';
import { Library, gameKey, splitKey, type LocalRecord, type Status } from './library';
import { Preferences } from './preferences';
import { Topics, type Topic } from './topics';
import { defaultInstallDir, isRateSkipped, ratePromptEnabled, setRateSkipped } from '../kit/settings';
import type { RatePrompt } from '../kit/view';

export { isAtLeast, type Status } from './library';
export { ALL_TOPICS, type Topic } from './topics';

export interface GameView {
  status: Status;
  progress?: { done: number; total: number };
  installedVersion?: string;
  installPath?: string;
  launchExe?: string;
  error?: string;
  downloadFailed: boolean;
  progressLabel: string;
  /** True while an existing folder is being hashed (locating), which cannot be paused. */
  locating: boolean;
}

export function shouldAskRating(
  mine: LauncherReviews['mine'],
  installedVersion: string,
  enabled: boolean,
  skipped: boolean,
): boolean {
  if (!enabled || skipped) return false;
  return !mine.some((r) => r.version === installedVersion);
}

export class Store {
  private platform = 'pc';
  private userId = 0;
  private offline = false;
  private readonly library = new Library();
  private readonly preferences = new Preferences();
  /** The subscriptions by topic (public so tests can see every view let go of its own). */
  readonly topics = new Topics();
  private readonly installs: Installs;
  private readonly progressSubs = new Set<(slug: string) => void>();
  private readonly playing = new Set<string>();
  private readonly installFolders = new Map<string, string>();
  private listenersBound = false;
  /** The rating prompt offered when a game closes; none until the page binds it. */
  private ratePrompt: (() => RatePrompt | null) | null = null;

  constructor() {
    this.installs = new Installs({
      library: this.library,
      platform: () => this.platform,
      offline: () => this.offline,
      key: (slug) => this.key(slug),
      installFolder: (key) => this.installFolders.get(key) ?? defaultInstallDir(),
      jobsChanged: () => this.topics.emit('jobs'),
      recordsChanged: () => this.topics.emit('records'),
      progressed: (slug, platform) => {
        if (platform === this.platform) this.emitProgress(slug);
      },
    });
  }

  // -- session and platform
  setSession(userId: number, offline: boolean): void {
    this.userId = userId;
    this.offline = offline;
    this.topics.emit('session');
  }
  isOffline(): boolean {
    return this.offline;
  }
  private key(slug: string, platform: string = this.platform): string {
    return gameKey(slug, platform);
  }
  setPlatform(platform: string): void {
    this.platform = platform;
    this.topics.emit('session');
  }
  getPlatform(): string {
    return this.platform;
  }
  get calendar() {
    return this.library.calendar;
  }
  set calendar(entries) {
    this.library.calendar = entries;
    this.topics.emit('catalogue');
  }
  installedOn(slug: string, platform: string): boolean {
    return this.library.record(this.key(slug, platform)) !== undefined;
  }
  installedVersionOn(slug: string, platform: string): string | undefined {
    return this.library.record(this.key(slug, platform))?.version;
  }
  /** The catalogue's slugs, in its order. */
  catalogSlugs(): string[] {
    return this.library.games().map((g) => g.slug);
  }
  setInstallTarget(slug: string, folder: string): void {
    this.installFolders.set(this.key(slug), folder);
    this.topics.emit('preferences');
  }
  installTargetFor(slug: string): string {
    return this.installFolders.get(this.key(slug)) ?? defaultInstallDir();
  }

  // -- listeners
  /** Calls `listener` on changes of the topics named; answers the unsubscribe. */
  subscribe(topics: readonly Topic[], listener: () => void): () => void {
    return this.topics.subscribe(topics, listener);
  }
  onProgress(listener: (slug: string) => void): () => void {
    this.progressSubs.add(listener);
    return () => this.progressSubs.delete(listener);
  }
  private emitProgress(slug: string): void {
    for (const l of [...this.progressSubs]) l(slug);
  }

  // -- catalogue and records
  setCatalog(games: readonly Game[]): void {
    this.library.setCatalog(games);
    this.topics.emit('catalogue');
  }

  async hydrate(games: readonly Game[]): Promise<void> {
    this.library.setCatalog(games);
    this.topics.emit('catalogue');
    if (this.platform === 'android') {
      const items = this.library.games().map((g) => ({
        slug: g.slug,
        package: g.androidPackage ?? '',
        version: g.version,
        currentVersionName: g.androidVersionName || g.version,
      }));
      try {
        this.library.setRecords(await cmd.installedApks(items));
      } catch {
        // The records stay as they were.
      }
    } else {
      try {
        this.library.setRecords(await cmd.scanInstalls(defaultInstallDir()));
      } catch {
        try {
          this.library.setRecords(await cmd.installedRecords());
        } catch {
          // The records stay as they were.
        }
      }
      this.library.healLegacyVersions();
    }
    await this.bindListeners();
    this.topics.emit('records');
  }

  /** A game's state as the views show it. */
  get(slug: string): GameView {
    const key = this.key(slug);
    const job = this.installs.job(key);
    const installing = this.installs.isRunning(key);
    const playing = this.playing.has(key);
    let status = this.library.status(slug, key, { installing, paused: job?.state === 'paused', playing });
    if (!installing && !playing && job?.state === 'queued') status = 'queued';
    const view: GameView = {
      status,
      downloadFailed: job?.state === 'failed',
      progressLabel: transferLabel(job?.samples ?? []),
      locating: job?.state === 'locating',
    };
    const progress = job ? jobProgress(job) : undefined;
    if (progress) view.progress = progress;
    const record: LocalRecord | undefined = this.library.record(key);
    if (record) {
      view.installedVersion = record.version;
      view.installPath = record.installPath;
      if (record.launchExe !== undefined) view.launchExe = record.launchExe;
    }
    const error = this.installs.message(key);
    if (error !== undefined) view.error = error;
    return view;
  }

  /** The job of a game on the shown platform, if it has one. */
  job(slug: string): Readonly<Job> | undefined {
    return this.installs.job(this.key(slug));
  }

  /** The status the installed version alone gives (what `get` shows when nothing runs). */
  versionStatus(slug: string): Status {
    return this.library.status(slug, this.key(slug), { installing: false, paused: false, playing: false });
  }

  updatable(): string[] {
    if (this.offline) return [];
    return this.library
      .games()
      .filter((g) => g.unlocked && this.get(g.slug).status === 'update-available')
      .map((g) => g.slug);
  }

  // -- preferences
  isFavourite(slug: string): boolean {
    return this.preferences.isFavourite(this.userId, slug);
  }
  toggleFavourite(slug: string): void {
    this.preferences.toggleFavourite(this.userId, slug);
    this.topics.emit('preferences');
  }
  lastPlayedAt(slug: string): number {
    return this.preferences.lastPlayedAt(this.userId, slug);
  }

  // -- installs
  enqueue(slug: string): void {
    this.installs.enqueue(slug);
  }
  pause(slug: string): void {
    this.installs.pause(slug);
  }
  cancel(slug: string): void {
    this.installs.cancel(slug);
  }
  dismissDownload(slug: string): void {
    this.installs.dismiss(slug);
  }
  locateExisting(slug: string, folder: string): Promise<LocateResult> {
    return this.installs.locate(slug, folder);
  }
  /** The slugs with a job on the shown platform: running, paused, queued in order, failed. */
  activeSlugs(): string[] {
    return this.installs
      .keys()
      .map(splitKey)
      .filter(([, platform]) => platform === this.platform)
      .map(([slug]) => slug);
  }

  async verify(slug: string): Promise<VerifyResult> {
    const answer = await cmd.verifyGame(slug, this.platform);
    if (answer.missing > 0 || answer.mismatched > 0) this.enqueue(slug);
    return answer;
  }

  async uninstall(slug: string): Promise<void> {
    await cmd.uninstallGame(slug, this.platform);
    this.library.deleteRecord(this.key(slug));
    this.topics.emit('records');
  }

  /** Scans a folder for games on disk; answers the size of the whole index. A failed scan leaves the records and rejects. */
  async rescanInto(folder: string): Promise<number> {
    const list = await cmd.scanInstalls(folder);
    this.library.setRecords(list);
    this.topics.emit('records');
    return list.length;
  }

  async launch(slug: string): Promise<void> {
    const userId = this.userId;
    const platform = this.platform;
    const key = this.key(slug, platform);
    if (platform === 'android') {
      const pkg = this.library.game(slug)?.androidPackage || this.library.record(key)?.installPath || '';
      if (pkg === '') throw "This game isn't installed.";
      await cmd.launchApk(pkg);
      this.preferences.markLaunched(userId, slug);
      this.topics.emit('preferences');
      return;
    }
    await cmd.launchGame(slug, platform);
    this.preferences.markLaunched(userId, slug);
    this.playing.add(key);
    this.topics.emit('records', 'preferences');
  }

  stop(slug: string): void {
    cmd.stopGame(slug, this.platform).catch(() => {});
  }

  async setLaunchExe(slug: string, exe: string | null): Promise<void> {
    await cmd.setLaunchExeCmd(slug, this.platform, exe);
    const rec = this.library.record(this.key(slug));
    if (rec) {
      if (exe === null) delete rec.launchExe;
      else rec.launchExe = exe;
      this.topics.emit('records');
    }
  }

  // -- events
  private async bindListeners(): Promise<void> {
    if (this.listenersBound) return;
    this.listenersBound = true;
    await Promise.all([
      cmd.on('install-transfer', (p) => this.installs.onTransfer(p)),
      cmd.on('install-progress', (p) => this.installs.onProgress(p)),
      cmd.on('game-exited', (p) => this.onExited(p)),
    ]);
  }

  private onExited(p: GameRef): void {
    this.playing.delete(this.key(p.slug, p.platform));
    this.topics.emit('records');
    void this.maybeAskRating(p);
  }

  /** Offers the rating prompt when a game closes, from now on. */
  bindRatePrompt(prompt: () => RatePrompt | null): void {
    this.ratePrompt = prompt;
  }

  private async maybeAskRating({ slug, platform }: GameRef): Promise<void> {
    if (this.offline || this.ratePrompt === null) return;
    const version = this.installedVersionOn(slug, platform);
    if (version === undefined) return;
    if (!shouldAskRating([], version, ratePromptEnabled(), isRateSkipped(slug, version))) return;
    const game = this.library.game(slug);
    if (!game) return;
    let reviews: LauncherReviews;
    try {
      reviews = await cmd.getReviews(slug);
    } catch {
      return;
    }
    if (!shouldAskRating(reviews.mine, version, ratePromptEnabled(), isRateSkipped(slug, version))) return;
    this.ratePrompt?.()?.({
      title: game.title,
      displayVersion: version === game.version ? game.displayVersion || game.version : version,
      slug,
      version,
      picture: game.banner || game.cover,
      dismissLabel: 'Not now',
      onDismiss: () => setRateSkipped(slug, version),
    });
  }
}

/** The model the page uses; `freshModel` replaces it (tests start each case from a fresh one). */
export let store = new Store();

export function freshModel(): Store {
  store = new Store();
  return store;
}
