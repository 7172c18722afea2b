// The page's one model of the library: the catalogue of the shown platform,
// the installs on this machine, the serial install queue with its progress,
// and the per-user favourites and last-played times.
import * as cmd from './api/commands';
import type { Game, GameRef, InstallRecord, LauncherReviews, LocateResult, ProgressEvent, TransferEvent, VerifyResult } from './api/types';
import { formatBytes } from './format';
import { errorText } from './safe';
import { defaultInstallDir, isAbsolute, isRateSkipped, joinPath, ratePromptEnabled, setRateSkipped } from './settings';

export {
  autoUpdateEnabled,
  defaultInstallDir,
  hideSpoilers,
  isRateSkipped,
  ratePromptEnabled,
  setDefaultInstallDir,
  setHideSpoilers,
  setRatePrompt,
  setRateSkipped,
  setSpriteGameSlug,
  spriteGameSlug,
} from './settings';

export type Status = 'playing' | 'paused' | 'downloading' | 'queued' | 'not-installed' | 'installed' | 'update-available';

export interface LocalRecord {
  installPath: string;
  version: string;
  launchExe?: string;
}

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

export interface InstallJob {
  target: string;
  version: string;
}

export interface TransferSample extends TransferEvent {
  sampledAt: number;
}

interface LibraryPrefs {
  favourites: string[];
  lastPlayed: Record<string, number>;
}

export const OFFLINE_INSTALL_TEXT = 'Reconnect to download or update games.';

// ---- versions ------------------------------------------------------------

function stripVersion(label: string): string {
  const t = label.trim();
  return /^[vV]\d/.test(t) ? t.slice(1) : t;
}

/** Maps an installed version label onto the catalogue's labels. */
export function canonicalVersion(label: string, versions: readonly string[], aliases: Readonly<Record<string, string>>): string {
  if (label === '' || versions.includes(label)) return label;
  if (Object.hasOwn(aliases, label)) return aliases[label];
  const trimmed = label.trim();
  if (Object.hasOwn(aliases, trimmed)) return aliases[trimmed];
  const stripped = stripVersion(label);
  return versions.find((v) => stripVersion(v) === stripped) ?? label;
}

/** Whether version a is the same as or newer than b (the list is newest first). */
export function isAtLeast(a: string | undefined, b: string | undefined, versions: readonly string[]): boolean {
  if (a === b) return true;
  if (a === undefined || b === undefined) return false;
  const ia = versions.indexOf(a);
  const ib = versions.indexOf(b);
  if (ia < 0 || ib < 0) return false;
  return ia <= ib;
}

export interface StatusInput {
  catalogVersion: string;
  versionsNewestFirst: readonly string[];
  versionAliases: Readonly<Record<string, string>>;
  record?: { version: string };
  installing: boolean;
  paused: boolean;
  playing: boolean;
}

export function deriveStatus(s: StatusInput): Status {
  if (s.playing) return 'playing';
  if (s.paused) return 'paused';
  if (s.installing) return 'downloading';
  if (!s.record) return 'not-installed';
  const canonical = canonicalVersion(s.record.version, s.versionsNewestFirst, s.versionAliases);
  if (canonical === s.catalogVersion) return 'installed';
  const ic = s.versionsNewestFirst.indexOf(s.catalogVersion);
  const ir = s.versionsNewestFirst.indexOf(canonical);
  if (ic < 0 || ir < 0 || ic < ir) return 'update-available';
  return 'installed';
}

/** The folder an install of the slug goes to: the record's folder, else folder/slug/platform. */
export function resolveInstallTarget(recordPath: string | undefined, folder: string, slug: string, platform: string): string {
  if (recordPath !== undefined) return recordPath;
  return joinPath(folder, slug, platform);
}

// ---- transfer display ------------------------------------------------------

const PHASES: Record<string, string> = {
  preparing: 'Preparing',
  'backing-up': 'Backing up saves',
  downloading: 'Downloading',
  verifying: 'Verifying',
  applying: 'Applying update',
  extracting: 'Extracting',
  finalizing: 'Finalizing',
};

export function phaseText(phase: string): string {
  return PHASES[phase] ?? phase;
}

/** Bytes per second over the recent samples of one attempt and phase, and the seconds left. */
export function transferRate(samples: readonly TransferSample[]): { rate: number; secondsLeft?: number } | null {
  const last = samples[samples.length - 1];
  if (!last || last.phase !== 'downloading') return null;
  let oldest = last;
  for (let i = samples.length - 2; i >= 0; i--) {
    const s = samples[i];
    if (s.attemptId !== last.attemptId || s.phase !== last.phase) break;
    if (last.sampledAt - s.sampledAt > 5000) break;
    if (s.transferred > oldest.transferred) break;
    oldest = s;
  }
  const span = last.sampledAt - oldest.sampledAt;
  if (span < 500) return null;
  const rate = ((last.transferred - oldest.transferred) * 1000) / span;
  if (!(rate > 0) || !Number.isFinite(rate)) return null;
  const total = last.transferTotal;
  if (typeof total === 'number' && total >= last.transferred) return { rate, secondsLeft: (total - last.transferred) / rate };
  return { rate };
}

export function transferLabel(samples: readonly TransferSample[]): string {
  const last = samples[samples.length - 1];
  const parts = [phaseText(last ? last.phase : 'preparing')];
  const r = transferRate(samples);
  if (r) {
    parts.push(`${formatBytes(r.rate)}/s`);
    if (r.secondsLeft !== undefined) {
      parts.push(
        r.secondsLeft < 60
          ? `${Math.ceil(r.secondsLeft)}s download remaining`
          : `${Math.ceil(r.secondsLeft / 60)}m download remaining`,
      );
    }
  }
  return parts.filter((p) => p !== '').join(' · ');
}

// ---- the queue -------------------------------------------------------------

export class Queue {
  items: string[] = [];
  active: string | null = null;
  constructor(private readonly runOne: (key: string) => Promise<void>) {}

  add(key: string, force = false): void {
    if (this.items.includes(key)) return;
    if (this.active === key && !force) return;
    this.items.push(key);
    void this.pump();
  }
  remove(key: string): void {
    this.items = this.items.filter((k) => k !== key);
  }
  isQueued(key: string): boolean {
    return this.items.includes(key);
  }
  isActive(key: string): boolean {
    return this.active === key;
  }
  get queued(): string[] {
    return [...this.items];
  }
  async pump(): Promise<void> {
    if (this.active !== null) return;
    const next = this.items.shift();
    if (next === undefined) return;
    this.active = next;
    try {
      await this.runOne(next);
    } catch {
      // A runner reports its own failures.
    } finally {
      this.active = null;
    }
    await this.pump();
  }
}

// ---- the store -------------------------------------------------------------

/** Opens the rating prompt after a game closed; set by the reviews code. */
export type RatePrompt = (options: {
  title: string;
  displayVersion: string;
  slug: string;
  version: string;
  picture: string;
  dismissLabel: string;
  onDismiss: () => void;
}) => void;

export function shouldAskRating(mine: LauncherReviews['mine'], installedVersion: string, enabled: boolean, skipped: boolean): boolean {
  if (!enabled || skipped) return false;
  return !mine.some((r) => r.version === installedVersion);
}

export class Store {
  platform = 'pc';
  userId = 0;
  offline = false;
  catalog = new Map<string, Game>();
  records = new Map<string, LocalRecord>();
  installing = new Set<string>();
  locating = new Set<string>();
  paused = new Set<string>();
  playing = new Set<string>();
  failedJobs = new Set<string>();
  progress = new Map<string, { done: number; total: number }>();
  errors = new Map<string, string>();
  jobs = new Map<string, InstallJob>();
  samples = new Map<string, TransferSample[]>();
  discardAfter = new Map<string, string>();
  installTargets = new Map<string, string>();
  queue = new Queue((key) => this.runInstall(key));
  listenersBound = false;
  subs = new Set<() => void>();
  progressSubs = new Set<(slug: string) => void>();
  ratePrompt: RatePrompt | null = null;
  private prefs = new Map<number, LibraryPrefs>();
  private prefsWriteFailed = new Set<number>();
  private ratePromptBound = false;

  // -- session and platform
  setSession(userId: number, offline: boolean): void {
    this.userId = userId;
    this.offline = offline;
    this.emit();
  }
  isOffline(): boolean {
    return this.offline;
  }
  key(slug: string, platform: string = this.platform): string {
    return `${slug}|${platform}`;
  }
  setPlatform(platform: string): void {
    this.platform = platform;
    this.emit();
  }
  getPlatform(): string {
    return this.platform;
  }
  installedOn(slug: string, platform: string): boolean {
    return this.records.has(this.key(slug, platform));
  }
  installedVersionOn(slug: string, platform: string): string | undefined {
    return this.records.get(this.key(slug, platform))?.version;
  }
  catalogGame(slug: string): Game | undefined {
    return this.catalog.get(slug);
  }
  setInstallTarget(slug: string, folder: string): void {
    this.installTargets.set(this.key(slug), folder);
    this.emit();
  }
  installTargetFor(slug: string): string {
    return this.installTargets.get(this.key(slug)) ?? defaultInstallDir();
  }

  // -- listeners
  subscribe(listener: () => void): () => void {
    this.subs.add(listener);
    return () => this.subs.delete(listener);
  }
  emit(): void {
    for (const l of [...this.subs]) l();
  }
  onProgress(listener: (slug: string) => void): () => void {
    this.progressSubs.add(listener);
    return () => this.progressSubs.delete(listener);
  }
  emitProgress(slug: string): void {
    for (const l of [...this.progressSubs]) l(slug);
  }

  // -- catalogue and records
  setCatalog(games: readonly Game[]): void {
    this.catalog = new Map(games.map((g) => [g.slug, g]));
    this.emit();
  }

  private setRecords(list: readonly InstallRecord[]): void {
    const next = new Map<string, LocalRecord>();
    for (const r of list) {
      const rec: LocalRecord = { installPath: r.installPath, version: r.version };
      if (r.launchExe !== undefined && r.launchExe !== null) rec.launchExe = r.launchExe;
      next.set(`${r.slug}|${r.platform ?? 'pc'}`, rec);
    }
    this.records = next;
  }

  async hydrate(games: readonly Game[]): Promise<void> {
    this.setCatalog(games);
    if (this.platform === 'android') {
      const items = [...this.catalog.values()].map((g) => ({
        slug: g.slug,
        package: g.androidPackage ?? '',
        version: g.version,
        currentVersionName: g.androidVersionName || g.version,
      }));
      try {
        this.setRecords(await cmd.installedApks(items));
      } catch {
        // The records stay as they were.
      }
    } else {
      try {
        this.setRecords(await cmd.scanInstalls(defaultInstallDir()));
      } catch {
        try {
          this.setRecords(await cmd.installedRecords());
        } catch {
          // The records stay as they were.
        }
      }
      this.healLegacyVersions();
    }
    await this.bindListeners();
    this.emit();
  }

  healLegacyVersions(): void {
    if (this.platform === 'android') return;
    for (const [key, rec] of this.records) {
      const [slug, platform] = splitKey(key);
      const game = this.catalog.get(slug);
      if (!game) continue;
      const canonical = canonicalVersion(rec.version, game.versionsNewestFirst ?? [], game.versionAliases ?? {});
      if (canonical !== rec.version) {
        rec.version = canonical;
        cmd.retagVersion(slug, platform, canonical).catch(() => {});
      }
    }
  }

  get(slug: string): GameView {
    const key = this.key(slug);
    const game = this.catalog.get(slug);
    const record = this.records.get(key);
    let status = deriveStatus({
      catalogVersion: game?.version ?? '',
      versionsNewestFirst: game?.versionsNewestFirst ?? [],
      versionAliases: game?.versionAliases ?? {},
      record,
      installing: this.installing.has(key),
      paused: this.paused.has(key),
      playing: this.playing.has(key),
    });
    if (!this.installing.has(key) && !this.playing.has(key) && this.queue.isQueued(key)) status = 'queued';
    const view: GameView = {
      status,
      downloadFailed: this.failedJobs.has(key),
      progressLabel: transferLabel(this.samples.get(key) ?? []),
      locating: this.locating.has(key),
    };
    const progress = this.progress.get(key);
    if (progress) view.progress = progress;
    if (record) {
      view.installedVersion = record.version;
      view.installPath = record.installPath;
      if (record.launchExe !== undefined) view.launchExe = record.launchExe;
    }
    const error = this.errors.get(key);
    if (error !== undefined) view.error = error;
    return view;
  }

  /** The status the installed version alone gives (what `get` shows when nothing runs). */
  versionStatus(slug: string): Status {
    const game = this.catalog.get(slug);
    return deriveStatus({
      catalogVersion: game?.version ?? '',
      versionsNewestFirst: game?.versionsNewestFirst ?? [],
      versionAliases: game?.versionAliases ?? {},
      record: this.records.get(this.key(slug)),
      installing: false,
      paused: false,
      playing: false,
    });
  }

  updatable(): string[] {
    if (this.offline) return [];
    return [...this.catalog.values()].filter((g) => g.unlocked && this.get(g.slug).status === 'update-available').map((g) => g.slug);
  }

  // -- favourites and last played
  private readPrefs(userId: number): LibraryPrefs {
    const empty = (): LibraryPrefs => ({ favourites: [], lastPlayed: {} });
    const memory = () => {
      const m = this.prefs.get(userId);
      return m ? { favourites: [...m.favourites], lastPlayed: { ...m.lastPlayed } } : empty();
    };
    if (this.prefsWriteFailed.has(userId)) return memory();
    try {
      const parsed: unknown = JSON.parse(localStorage.getItem(`vzl.library.${userId}`) ?? 'null');
      if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return empty();
      const { favourites, lastPlayed } = parsed as { favourites?: unknown; lastPlayed?: unknown };
      if (!Array.isArray(favourites) || !favourites.every((f) => typeof f === 'string')) return empty();
      if (typeof lastPlayed !== 'object' || lastPlayed === null || Array.isArray(lastPlayed)) return empty();
      const times = Object.values(lastPlayed as Record<string, unknown>);
      if (!times.every((t) => typeof t === 'number' && Number.isFinite(t) && t >= 0)) return empty();
      return { favourites: [...new Set(favourites as string[])], lastPlayed: { ...(lastPlayed as Record<string, number>) } };
    } catch {
      return memory();
    }
  }

  private writePrefs(userId: number, prefs: LibraryPrefs): void {
    this.prefs.set(userId, prefs);
    try {
      localStorage.setItem(`vzl.library.${userId}`, JSON.stringify(prefs));
      this.prefsWriteFailed.delete(userId);
    } catch {
      this.prefsWriteFailed.add(userId);
    }
  }

  isFavourite(slug: string): boolean {
    return this.readPrefs(this.userId).favourites.includes(slug);
  }
  toggleFavourite(slug: string): void {
    const prefs = this.readPrefs(this.userId);
    prefs.favourites = prefs.favourites.includes(slug) ? prefs.favourites.filter((s) => s !== slug) : [...prefs.favourites, slug];
    this.writePrefs(this.userId, prefs);
    this.emit();
  }
  lastPlayedAt(slug: string): number {
    return this.readPrefs(this.userId).lastPlayed[slug] ?? 0;
  }
  private markLaunched(userId: number, slug: string): void {
    const prefs = this.readPrefs(userId);
    prefs.lastPlayed[slug] = Date.now();
    this.writePrefs(userId, prefs);
  }

  // -- the install queue
  private targetFor(key: string, slug: string, platform: string): string {
    const folder = this.installTargets.get(key) ?? defaultInstallDir();
    return resolveInstallTarget(this.records.get(key)?.installPath, folder, slug, platform);
  }

  enqueue(slug: string): void {
    const key = this.key(slug);
    if (this.offline) {
      this.errors.set(key, OFFLINE_INSTALL_TEXT);
      this.emit();
      return;
    }
    const wasPaused = this.paused.has(key);
    if (this.discardAfter.has(key)) return;
    if (!this.jobs.has(key)) {
      this.jobs.set(key, { target: this.targetFor(key, slug, this.platform), version: this.catalog.get(slug)?.version ?? '' });
    }
    this.errors.delete(key);
    this.failedJobs.delete(key);
    this.paused.delete(key);
    this.queue.add(key, wasPaused);
    this.emit();
  }

  async runInstall(key: string): Promise<void> {
    const [slug, platform] = splitKey(key);
    if (platform === 'android') return this.installApkFlow(slug, key);
    this.samples.delete(key);
    this.installing.add(key);
    this.emit();
    const job = this.jobs.get(key) ?? { target: this.targetFor(key, slug, platform), version: '' };
    try {
      // Installs only ever go to absolute folders.
      if (!isAbsolute(job.target)) throw `The install folder ${job.target} is not an absolute path.`;
      const version = await cmd.installGame(slug, platform, job.target);
      this.records.set(key, { installPath: job.target, version: version || job.version });
      this.jobs.delete(key);
    } catch (err) {
      this.failJob(key, err);
    } finally {
      const folder = this.discardAfter.get(key);
      if (folder !== undefined) {
        try {
          await cmd.discardPartial(folder);
        } catch (err) {
          this.errors.set(key, errorText(err));
        }
        this.discardAfter.delete(key);
      }
      this.installing.delete(key);
      this.progress.delete(key);
      this.samples.delete(key);
      this.emit();
    }
  }

  private failJob(key: string, err: unknown): void {
    const text = errorText(err);
    if (text.toLowerCase().includes('cancel')) return;
    this.errors.set(key, text);
    this.failedJobs.add(key);
  }

  async installApkFlow(slug: string, key: string): Promise<void> {
    if (this.installing.has(key)) return;
    this.samples.delete(key);
    this.installing.add(key);
    this.emit();
    try {
      await cmd.installApk(slug);
      this.jobs.delete(key);
    } catch (err) {
      this.failJob(key, err);
    } finally {
      this.installing.delete(key);
      this.progress.delete(key);
      this.samples.delete(key);
      this.emit();
    }
  }

  pause(slug: string): void {
    const key = this.key(slug);
    this.paused.add(key);
    this.queue.remove(key);
    cmd.cancelInstall(slug, this.platform).catch(() => {});
    this.emit();
  }

  cancel(slug: string): void {
    const key = this.key(slug);
    const platform = this.platform;
    this.paused.delete(key);
    this.queue.remove(key);
    cmd.cancelInstall(slug, platform).catch(() => {});
    const folder = this.jobs.get(key)?.target ?? this.targetFor(key, slug, platform);
    if (platform !== 'android') {
      if (this.installing.has(key)) this.discardAfter.set(key, folder);
      else cmd.discardPartial(folder).catch(() => {});
    }
    this.forgetJob(key);
  }

  dismissDownload(slug: string): void {
    this.forgetJob(this.key(slug));
  }

  /** Drops a job, finished or failed, with its error, from the downloads list. */
  private forgetJob(key: string): void {
    this.jobs.delete(key);
    this.failedJobs.delete(key);
    this.errors.delete(key);
    this.emit();
  }

  async locateExisting(slug: string, folder: string): Promise<LocateResult> {
    const key = this.key(slug);
    this.installing.add(key);
    this.locating.add(key);
    this.emit();
    try {
      const answer = await cmd.locateExistingCmd(slug, this.platform, folder);
      this.records.set(key, { installPath: folder, version: answer.version });
      return answer;
    } finally {
      this.installing.delete(key);
      this.locating.delete(key);
      this.progress.delete(key);
      this.emit();
    }
  }

  async verify(slug: string): Promise<VerifyResult> {
    const answer = await cmd.verifyGame(slug, this.platform);
    if (answer.missing > 0 || answer.mismatched > 0) this.enqueue(slug);
    return answer;
  }

  async uninstall(slug: string): Promise<void> {
    await cmd.uninstallGame(slug, this.platform);
    this.records.delete(this.key(slug));
    this.emit();
  }

  /** Scans a folder for games on disk; answers the size of the whole index. A failed scan leaves the records and rejects. */
  async rescanInto(folder: string): Promise<number> {
    const list = await cmd.scanInstalls(folder);
    this.setRecords(list);
    this.emit();
    return list.length;
  }

  async launch(slug: string): Promise<void> {
    const userId = this.userId;
    const platform = this.platform;
    const key = this.key(slug, platform);
    if (platform === 'android') {
      const pkg = this.catalog.get(slug)?.androidPackage || this.records.get(key)?.installPath || '';
      if (pkg === '') throw "This game isn't installed.";
      await cmd.launchApk(pkg);
      this.markLaunched(userId, slug);
      this.emit();
      return;
    }
    await cmd.launchGame(slug, platform);
    this.markLaunched(userId, slug);
    this.playing.add(key);
    this.emit();
  }

  stop(slug: string): void {
    cmd.stopGame(slug, this.platform).catch(() => {});
  }

  async setLaunchExe(slug: string, exe: string | null): Promise<void> {
    await cmd.setLaunchExeCmd(slug, this.platform, exe);
    const rec = this.records.get(this.key(slug));
    if (rec) {
      if (exe === null) delete rec.launchExe;
      else rec.launchExe = exe;
      this.emit();
    }
  }

  activeSlugs(): string[] {
    const keys = [...this.installing, ...this.paused, ...this.queue.queued, ...this.failedJobs];
    const suffix = `|${this.platform}`;
    return [...new Set(keys)].filter((k) => k.endsWith(suffix)).map((k) => k.slice(0, -suffix.length));
  }

  // -- events
  private async bindListeners(): Promise<void> {
    if (this.listenersBound) return;
    this.listenersBound = true;
    await Promise.all([
      cmd.on('install-transfer', (p) => this.onTransfer(p)),
      cmd.on('install-progress', (p) => this.onProgressEvent(p)),
      cmd.on('game-exited', (p) => this.onExited(p)),
    ]);
  }

  private onTransfer(p: TransferEvent): void {
    const key = this.key(p.slug, p.platform);
    if (!this.installing.has(key)) return;
    const list = this.samples.get(key) ?? [];
    list.push({ ...p, sampledAt: performance.now() });
    this.samples.set(key, list.slice(-40));
    if (p.platform === this.platform) this.emitProgress(p.slug);
  }

  private onProgressEvent(p: ProgressEvent): void {
    const key = this.key(p.slug, p.platform);
    if (!this.installing.has(key)) return;
    this.progress.set(key, { done: p.done, total: p.total });
    if (p.platform === this.platform) this.emitProgress(p.slug);
  }

  private onExited(p: GameRef): void {
    this.playing.delete(this.key(p.slug, p.platform));
    this.emit();
  }

  /** Offers the rating prompt when a game closes; bound once after the first hydration. */
  async bindRatePrompt(): Promise<void> {
    if (this.ratePromptBound) return;
    this.ratePromptBound = true;
    await cmd.on('game-exited', (p) => void this.maybeAskRating(p));
  }

  private async maybeAskRating({ slug, platform }: GameRef): Promise<void> {
    if (this.offline) return;
    const version = this.installedVersionOn(slug, platform);
    if (version === undefined) return;
    if (!shouldAskRating([], version, ratePromptEnabled(), isRateSkipped(slug, version))) return;
    const game = this.catalog.get(slug);
    if (!game) return;
    let reviews: LauncherReviews;
    try {
      reviews = await cmd.getReviews(slug);
    } catch {
      return;
    }
    if (!shouldAskRating(reviews.mine, version, ratePromptEnabled(), isRateSkipped(slug, version))) return;
    this.ratePrompt?.({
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

export function splitKey(key: string): [string, string] {
  const at = key.lastIndexOf('|');
  return [key.slice(0, at), key.slice(at + 1)];
}

export const store = new Store();
