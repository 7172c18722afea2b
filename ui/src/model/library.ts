// The library: the catalogue of the shown platform, the installs on this
// machine (keyed by slug and platform), their statuses and version healing.
import * as cmd from '../api/commands';
import type { CalendarEntry, Game, InstallRecord } from '../api/types';
import { joinPath } from '../kit/settings';

export type Status =
  'playing' | 'paused' | 'downloading' | 'queued' | 'not-installed' | 'installed' | 'update-available';

export interface LocalRecord {
  installPath: string;
  version: string;
  launchExe?: string;
}

export function gameKey(slug: string, platform: string): string {
  return `${slug}|${platform}`;
}

export function splitKey(key: string): [string, string] {
  const at = key.lastIndexOf('|');
  return [key.slice(0, at), key.slice(at + 1)];
}

// ---- versions ------------------------------------------------------------

function stripVersion(label: string): string {
  const t = label.trim();
  return /^[vV]\d/.test(t) ? t.slice(1) : t;
}

/** Maps an installed version label onto the catalogue's labels. */
export function canonicalVersion(
  label: string,
  versions: readonly string[],
  aliases: Readonly<Record<string, string>>,
): string {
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
export function resolveInstallTarget(
  recordPath: string | undefined,
  folder: string,
  slug: string,
  platform: string,
): string {
  if (recordPath !== undefined) return recordPath;
  return joinPath(folder, slug, platform);
}

export class Library {
  private catalogue = new Map<string, Game>();
  private records = new Map<string, LocalRecord>();
  /** The calendar of the last library session. */
  calendar: CalendarEntry[] = [];

  setCatalog(games: readonly Game[]): void {
    this.catalogue = new Map(games.map((g) => [g.slug, g]));
  }
  /** The catalogue's games, in its order. */
  games(): Game[] {
    return [...this.catalogue.values()];
  }
  game(slug: string): Game | undefined {
    return this.catalogue.get(slug);
  }

  setRecords(list: readonly InstallRecord[]): void {
    const next = new Map<string, LocalRecord>();
    for (const r of list) {
      const rec: LocalRecord = { installPath: r.installPath, version: r.version };
      if (r.launchExe !== undefined && r.launchExe !== null) rec.launchExe = r.launchExe;
      next.set(gameKey(r.slug, r.platform ?? 'pc'), rec);
    }
    this.records = next;
  }
  record(key: string): LocalRecord | undefined {
    return this.records.get(key);
  }
  setRecord(key: string, record: LocalRecord): void {
    this.records.set(key, record);
  }
  deleteRecord(key: string): void {
    this.records.delete(key);
  }

  /** Rewrites installed version labels onto the catalogue's labels, here and in the records on disk. */
  healLegacyVersions(): void {
    for (const [key, rec] of this.records) {
      const [slug, platform] = splitKey(key);
      const game = this.catalogue.get(slug);
      if (!game) continue;
      const canonical = canonicalVersion(rec.version, game.versionsNewestFirst ?? [], game.versionAliases ?? {});
      if (canonical !== rec.version) {
        rec.version = canonical;
        cmd.retagVersion(slug, platform, canonical).catch(() => {});
      }
    }
  }

  /** The status of a game from its record alone, with what runs given. */
  status(slug: string, key: string, running: { installing: boolean; paused: boolean; playing: boolean }): Status {
    const game = this.catalogue.get(slug);
    return deriveStatus({
      catalogVersion: game?.version ?? '',
      versionsNewestFirst: game?.versionsNewestFirst ?? [],
      versionAliases: game?.versionAliases ?? {},
      record: this.records.get(key),
      ...running,
    });
  }
}
