// The installs: one job record per game with a single state, the serial
// queue that runs them one at a time, and the transfer display.
import * as cmd from '../api/commands';
import { isCancelled, withoutAddress } from '../api/failures';
import type { LocateResult, ProgressEvent, TransferEvent } from '../api/types';
import { formatBytes } from '../kit/format';
import { errorText } from '../kit/safe';
import { isAbsolute, isPlainName } from '../kit/settings';
import { gameKey, resolveInstallTarget, splitKey, type Library } from './library';

export const OFFLINE_INSTALL_TEXT = 'Reconnect to download or update games.';

export interface TransferSample extends TransferEvent {
  sampledAt: number;
}

/**
 * A job's one state: waiting its turn, running (installing or a repair),
 * paused, failed (kept for a retry), or locating an existing folder (hashing,
 * which cannot be paused or cancelled).
 */
export type JobState = 'queued' | 'running' | 'paused' | 'failed' | 'locating';

export interface Job {
  state: JobState;
  /** The folder the install goes to, fixed when the job is made. */
  target: string;
  /** The catalogue version when the job was made. */
  version: string;
  /** Order of queueing. */
  seq: number;
  progress?: { done: number; total: number };
  samples: TransferSample[];
  error?: string;
  /** A cancelled run's folder, discarded once the run has ended. */
  discard?: string;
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
  if (typeof total === 'number' && total >= last.transferred)
    return { rate, secondsLeft: (total - last.transferred) / rate };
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

/**
 * A job's bar and bytes: the larger of the last progress report and the last
 * download transfer report of the same total, so they keep up with the speed
 * beside them between progress reports.
 */
export function jobProgress(job: Pick<Job, 'progress' | 'samples'>): { done: number; total: number } | undefined {
  const p = job.progress;
  const last = job.samples[job.samples.length - 1];
  const total = last?.transferTotal;
  if (!last || last.phase !== 'downloading' || typeof total !== 'number' || total <= 0) return p;
  if (p && p.total !== total) return p;
  return { done: Math.min(total, Math.max(p?.done ?? 0, last.transferred)), total };
}

/** What the installs read of the rest of the model. */
export interface InstallHost {
  readonly library: Library;
  platform(): string;
  offline(): boolean;
  key(slug: string): string;
  installFolder(key: string): string;
  jobsChanged(): void;
  recordsChanged(): void;
  progressed(slug: string, platform: string): void;
}

export class Installs {
  private readonly jobs = new Map<string, Job>();
  /** Messages outside a job: an offline attempt, a failed discard. */
  private readonly notes = new Map<string, string>();
  private active: string | null = null;
  private seq = 0;

  constructor(private readonly host: InstallHost) {}

  job(key: string): Readonly<Job> | undefined {
    return this.jobs.get(key);
  }
  message(key: string): string | undefined {
    return this.jobs.get(key)?.error ?? this.notes.get(key);
  }
  /** Whether the key's install runs now (a resumed job whose cancelled run still ends counts). */
  isRunning(key: string): boolean {
    const state = this.jobs.get(key)?.state;
    return state === 'running' || state === 'locating' || (this.active === key && state === 'queued');
  }

  /** The keys with a job, running first, then paused, queued in order, failed. */
  keys(): string[] {
    const rank = (key: string, job: Job) =>
      this.isRunning(key) ? 0 : job.state === 'paused' ? 1 : job.state === 'queued' ? 2 : 3;
    return [...this.jobs]
      .map(([key, job]) => ({ key, rank: rank(key, job), seq: job.seq }))
      .sort((a, b) => a.rank - b.rank || a.seq - b.seq)
      .map((j) => j.key);
  }

  private targetFor(key: string): string {
    const [slug, platform] = splitKey(key);
    return resolveInstallTarget(
      this.host.library.record(key)?.installPath,
      this.host.installFolder(key),
      slug,
      platform,
    );
  }

  enqueue(slug: string): void {
    const key = this.host.key(slug);
    if (this.host.offline()) {
      this.notes.set(key, OFFLINE_INSTALL_TEXT);
      this.host.jobsChanged();
      return;
    }
    const job = this.jobs.get(key);
    if (job?.discard !== undefined || job?.state === 'locating') return;
    if (job && (job.state === 'running' || job.state === 'queued')) return;
    this.notes.delete(key);
    if (job) {
      delete job.error;
      job.state = 'queued';
      job.seq = ++this.seq;
    } else {
      const version = this.host.library.game(slug)?.version ?? '';
      this.jobs.set(key, { state: 'queued', target: this.targetFor(key), version, seq: ++this.seq, samples: [] });
    }
    this.host.jobsChanged();
    void this.pump();
  }

  private async pump(): Promise<void> {
    if (this.active !== null) return;
    const next = [...this.jobs].filter(([, j]) => j.state === 'queued').sort((a, b) => a[1].seq - b[1].seq)[0];
    if (!next) return;
    const [key] = next;
    this.active = key;
    try {
      await this.run(key);
    } finally {
      this.active = null;
    }
    await this.pump();
  }

  private async run(key: string): Promise<void> {
    const job = this.jobs.get(key)!;
    const [slug, platform] = splitKey(key);
    job.state = 'running';
    job.samples = [];
    delete job.progress;
    this.host.jobsChanged();
    try {
      if (platform === 'android') {
        await cmd.installApk(slug);
      } else {
        // Installs only ever go to absolute folders, and a slug joined into
        // one names exactly one folder of its own.
        if (job.target !== this.host.library.record(key)?.installPath && !isPlainName(slug))
          throw `The game "${slug}" cannot be installed: its name is not a plain folder name.`;
        if (!isAbsolute(job.target)) throw `The install folder ${job.target} is not an absolute path.`;
        const version = await cmd.installGame(slug, platform, job.target);
        this.host.library.setRecord(key, { installPath: job.target, version: version || job.version });
        this.host.recordsChanged();
      }
      if (job.discard === undefined) this.jobs.delete(key);
    } catch (err) {
      const text = errorText(err);
      if (job.state === 'running' && job.discard === undefined) {
        if (isCancelled(text)) this.jobs.delete(key);
        else {
          job.state = 'failed';
          job.error = withoutAddress(text);
        }
      }
    } finally {
      if (job.discard !== undefined) {
        this.jobs.delete(key);
        try {
          await cmd.discardPartial(job.discard);
        } catch (err) {
          this.notes.set(key, errorText(err));
        }
      }
      // A paused job keeps its bar and bytes beside "Paused".
      if ((job.state as JobState) === 'paused') {
        const kept = jobProgress(job);
        if (kept) job.progress = kept;
      } else delete job.progress;
      job.samples = [];
      this.host.jobsChanged();
    }
  }

  pause(slug: string): void {
    const key = this.host.key(slug);
    const job = this.jobs.get(key);
    if (job && job.state !== 'locating' && job.discard === undefined) job.state = 'paused';
    cmd.cancelInstall(slug, this.host.platform()).catch(() => {});
    this.host.jobsChanged();
  }

  cancel(slug: string): void {
    const key = this.host.key(slug);
    const platform = this.host.platform();
    const job = this.jobs.get(key);
    if (job?.state === 'locating') return;
    cmd.cancelInstall(slug, platform).catch(() => {});
    const folder = job?.target ?? this.targetFor(key);
    this.notes.delete(key);
    if (job && this.active === key) {
      // The run ends with the cancel; its folder goes then.
      job.state = 'running';
      delete job.error;
      if (platform !== 'android') job.discard = folder;
    } else {
      this.jobs.delete(key);
      if (platform !== 'android') cmd.discardPartial(folder).catch(() => {});
    }
    this.host.jobsChanged();
  }

  /** Drops a failed job, with its error, from the downloads list. */
  dismiss(slug: string): void {
    const key = this.host.key(slug);
    if (this.jobs.get(key)?.state === 'failed') this.jobs.delete(key);
    this.notes.delete(key);
    this.host.jobsChanged();
  }

  async locate(slug: string, folder: string): Promise<LocateResult> {
    const key = this.host.key(slug);
    const platform = this.host.platform();
    this.jobs.set(key, { state: 'locating', target: folder, version: '', seq: ++this.seq, samples: [] });
    this.host.jobsChanged();
    try {
      const answer = await cmd.locateExistingCmd(slug, platform, folder);
      this.host.library.setRecord(key, { installPath: folder, version: answer.version });
      this.host.recordsChanged();
      return answer;
    } finally {
      this.jobs.delete(key);
      this.host.jobsChanged();
    }
  }

  onTransfer(p: TransferEvent): void {
    const key = gameKey(p.slug, p.platform);
    const job = this.jobs.get(key);
    if (!job || !this.isRunning(key)) return;
    job.samples = [...job.samples, { ...p, sampledAt: performance.now() }].slice(-40);
    this.host.progressed(p.slug, p.platform);
  }

  onProgress(p: ProgressEvent): void {
    const key = gameKey(p.slug, p.platform);
    const job = this.jobs.get(key);
    if (!job || !this.isRunning(key)) return;
    job.progress = { done: p.done, total: p.total };
    this.host.progressed(p.slug, p.platform);
  }
}
