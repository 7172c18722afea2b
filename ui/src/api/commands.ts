// The native commands as the page sees them: one entry per command with its
// arguments and answer, the runtime list of argument keys and types (checked
// against the native table in native-schema.json by the unit tests), and one
// thin wrapper per command the page calls.
import { invoke, listen, type UnlistenFn } from './bridge';
import type {
  ApkQuery,
  CalendarEntry,
  GameRef,
  InstallRecord,
  LaunchTarget,
  LauncherReviews,
  LibrarySession,
  LocateResult,
  Me,
  Game,
  ProgressEvent,
  Records,
  SaveInfo,
  TransferEvent,
  UpdateInfo,
  VerifyResult,
} from './types';

type SlugPlatform = { slug: string; platform: string };
type None = Record<string, never>;

/** Every native command: its arguments and the value the page reads. */
export interface Commands {
  restore_session: { args: None; result: boolean };
  pair_begin: { args: None; result: [string, string] };
  pair_check: { args: { code: string }; result: boolean };
  get_me: { args: None; result: Me };
  get_library: { args: { platform: string }; result: Game[] };
  get_calendar: { args: None; result: CalendarEntry[] };
  get_reviews: { args: { slug: string }; result: LauncherReviews };
  submit_review: {
    args: { slug: string; version: string; rating: number; text: string; perspective: string };
    result: null;
  };
  install_game: { args: SlugPlatform & { installDir: string }; result: string };
  locate_existing: { args: SlugPlatform & { folder: string }; result: LocateResult };
  cancel_install: { args: SlugPlatform; result: null };
  discard_partial: { args: { installDir: string }; result: null };
  uninstall_game: { args: SlugPlatform; result: null };
  installed_records: { args: None; result: InstallRecord[] };
  scan_installs: { args: { root: string }; result: InstallRecord[] };
  verify_game: { args: SlugPlatform; result: VerifyResult };
  sprite_root_get: { args: { slug: string }; result: string | null };
  sprite_root_set: { args: { slug: string; path: string }; result: null };
  sprite_files: { args: { slug: string }; result: string[] };
  sprite_rpy_sources: { args: { slug: string }; result: unknown };
  sprite_manifest_get: { args: { slug: string }; result: string | null };
  sprite_manifest_set: { args: { slug: string; json: string }; result: null };
  sprite_published_get: { args: SlugPlatform; result: string | null };
  launch_game: { args: SlugPlatform; result: null };
  launch_targets: { args: SlugPlatform; result: LaunchTarget[] };
  set_launch_exe: { args: SlugPlatform & { exe?: string | null }; result: null };
  retag_version: { args: SlugPlatform & { version: string }; result: null };
  stop_game: { args: SlugPlatform; result: null };
  running_games: { args: None; result: string[] };
  logout: { args: None; result: null };
  os_platform: { args: None; result: string };
  install_apk: { args: { slug: string }; result: null };
  installed_apks: { args: { items: ApkQuery[] }; result: InstallRecord[] };
  launch_apk: { args: { package: string }; result: null };
  clear_apk_cache: { args: None; result: null };
  perform_apk_self_update: { args: { url: string }; result: null };
  perform_update: { args: { version: string }; result: null };
  check_update: { args: None; result: UpdateInfo };
  load_library_session: { args: { platform: string }; result: LibrarySession };
  saves_recovery_pending: { args: None; result: GameRef[] };
  saves_action: {
    args: SlugPlatform & { action: string; roots?: string[]; backupId?: string; enabled?: boolean };
    result: null;
  };
  saves_info: { args: SlugPlatform; result: SaveInfo };
}

export type CommandName = keyof Commands;
export type Args<K extends CommandName> = Commands[K]['args'];
export type Result<K extends CommandName> = Commands[K]['result'];

// The native type word of an argument type (see native-schema.json).
type TypeWord<T> = T extends string
  ? 'string'
  : T extends number
    ? 'number'
    : T extends boolean
      ? 'boolean'
      : T extends ApkQuery[]
        ? 'ApkQuery[]'
        : T extends string[]
          ? 'string[]'
          : never;
type ArgTypes<A> = { [K in keyof A]-?: undefined extends A[K] ? `${TypeWord<NonNullable<A[K]>>}?` : TypeWord<A[K]> };

const S = 'string' as const;
const SP = { slug: S, platform: S };

/** The argument keys and native type words of every command, in the native table's order. */
export const COMMAND_ARGS: { [K in CommandName]: ArgTypes<Args<K>> } = {
  restore_session: {},
  pair_begin: {},
  pair_check: { code: S },
  get_me: {},
  get_library: { platform: S },
  get_calendar: {},
  get_reviews: { slug: S },
  submit_review: { slug: S, version: S, rating: 'number', text: S, perspective: S },
  install_game: { ...SP, installDir: S },
  locate_existing: { ...SP, folder: S },
  cancel_install: SP,
  discard_partial: { installDir: S },
  uninstall_game: SP,
  installed_records: {},
  scan_installs: { root: S },
  verify_game: SP,
  sprite_root_get: { slug: S },
  sprite_root_set: { slug: S, path: S },
  sprite_files: { slug: S },
  sprite_rpy_sources: { slug: S },
  sprite_manifest_get: { slug: S },
  sprite_manifest_set: { slug: S, json: S },
  sprite_published_get: SP,
  launch_game: SP,
  launch_targets: SP,
  set_launch_exe: { ...SP, exe: 'string?' },
  retag_version: { ...SP, version: S },
  stop_game: SP,
  running_games: {},
  logout: {},
  os_platform: {},
  install_apk: { slug: S },
  installed_apks: { items: 'ApkQuery[]' },
  launch_apk: { package: S },
  clear_apk_cache: {},
  perform_apk_self_update: { url: S },
  perform_update: { version: S },
  check_update: {},
  load_library_session: { platform: S },
  saves_recovery_pending: {},
  saves_action: { ...SP, action: S, roots: 'string[]?', backupId: 'string?', enabled: 'boolean?' },
  saves_info: SP,
};

// The native type word of an answer or event payload type: a record's native
// name, "T[]", "T?" for a value that may be null, "[A, B]" for pairs, "null".
type RecordName<T> = {
  [K in keyof Records]: [T] extends [Records[K]] ? ([Records[K]] extends [T] ? K : never) : never;
}[keyof Records];
type Word<T> = [T] extends [string]
  ? 'string'
  : [T] extends [number]
    ? 'number'
    : [T] extends [boolean]
      ? 'boolean'
      : T extends readonly [infer A, infer B]
        ? `[${Word<A>}, ${Word<B>}]`
        : T extends readonly (infer E)[]
          ? `${Word<E>}[]`
          : RecordName<T>;
type ValueWord<T> = [T] extends [null] ? 'null' : null extends T ? `${Word<NonNullable<T>>}?` : Word<T>;
// "json": the native side answers a value of undeclared shape.
type ResultWord<T> = ValueWord<T> | 'json';

/** The native type word of every command's answer (checked against native-schema.json). */
export const COMMAND_RESULTS: { [K in CommandName]: ResultWord<Result<K>> } = {
  restore_session: 'boolean',
  pair_begin: '[string, string]',
  pair_check: 'boolean',
  get_me: 'Me',
  get_library: 'Game[]',
  get_calendar: 'CalendarEntry[]',
  get_reviews: 'LauncherReviews',
  submit_review: 'null',
  install_game: 'string',
  locate_existing: 'LocateResult',
  cancel_install: 'null',
  discard_partial: 'null',
  uninstall_game: 'null',
  installed_records: 'InstallRecord[]',
  scan_installs: 'InstallRecord[]',
  verify_game: 'VerifyResult',
  sprite_root_get: 'string?',
  sprite_root_set: 'null',
  sprite_files: 'string[]',
  sprite_rpy_sources: 'json',
  sprite_manifest_get: 'string?',
  sprite_manifest_set: 'null',
  sprite_published_get: 'string?',
  launch_game: 'null',
  launch_targets: 'LaunchTarget[]',
  set_launch_exe: 'null',
  retag_version: 'null',
  stop_game: 'null',
  running_games: 'string[]',
  logout: 'null',
  os_platform: 'string',
  install_apk: 'null',
  installed_apks: 'InstallRecord[]',
  launch_apk: 'null',
  clear_apk_cache: 'null',
  perform_apk_self_update: 'null',
  perform_update: 'null',
  check_update: 'UpdateInfo',
  load_library_session: 'LibrarySession',
  saves_recovery_pending: 'GameRef[]',
  saves_action: 'null',
  saves_info: 'SaveInfo',
};

/** Calls a native command with exactly its typed arguments. */
export function call<K extends CommandName>(name: K, args: Args<K>): Promise<Result<K>> {
  return invoke<Result<K>>(name, args as Record<string, unknown>);
}

/** The native events and their payloads. */
export interface Events {
  'install-progress': ProgressEvent;
  'install-transfer': TransferEvent;
  'game-exited': GameRef;
  'pair-deep-link': null;
}

/** The native type word of every event's payload (checked against native-schema.json). */
export const EVENT_PAYLOADS: { [E in keyof Events]: ValueWord<Events[E]> } = {
  'install-progress': 'ProgressEvent',
  'install-transfer': 'TransferEvent',
  'game-exited': 'GameRef',
  'pair-deep-link': 'null',
};

export function on<E extends keyof Events>(event: E, handler: (payload: Events[E]) => void): Promise<UnlistenFn> {
  return listen<Events[E]>(event, handler);
}

// The thin wrappers of the 34 commands the page invokes.
const none = {} as None;
export const restoreSession = () => call('restore_session', none);
export const pairBegin = () => call('pair_begin', none);
export const pairCheck = (code: string) => call('pair_check', { code });
export const osPlatform = () => call('os_platform', none);
export const loadLibrarySession = (platform: string) => call('load_library_session', { platform });
export const logout = () => call('logout', none);
export const getCalendar = () => call('get_calendar', none);
export const getReviews = (slug: string) => call('get_reviews', { slug });
export const submitReview = (slug: string, version: string, rating: number, text: string, perspective: string) =>
  call('submit_review', { slug, version, rating, text, perspective });
export const installGame = (slug: string, platform: string, installDir: string) =>
  call('install_game', { slug, platform, installDir });
export const cancelInstall = (slug: string, platform: string) => call('cancel_install', { slug, platform });
export const discardPartial = (installDir: string) => call('discard_partial', { installDir });
export const locateExistingCmd = (slug: string, platform: string, folder: string) =>
  call('locate_existing', { slug, platform, folder });
export const verifyGame = (slug: string, platform: string) => call('verify_game', { slug, platform });
export const uninstallGame = (slug: string, platform: string) => call('uninstall_game', { slug, platform });
export const installedRecords = () => call('installed_records', none);
export const scanInstalls = (root: string) => call('scan_installs', { root });
export const retagVersion = (slug: string, platform: string, version: string) =>
  call('retag_version', { slug, platform, version });
export const launchGame = (slug: string, platform: string) => call('launch_game', { slug, platform });
export const stopGame = (slug: string, platform: string) => call('stop_game', { slug, platform });
export const launchTargets = (slug: string, platform: string) => call('launch_targets', { slug, platform });
export const setLaunchExeCmd = (slug: string, platform: string, exe: string | null) =>
  call('set_launch_exe', { slug, platform, exe });
export const installApk = (slug: string) => call('install_apk', { slug });
export const installedApks = (items: ApkQuery[]) => call('installed_apks', { items });
export const launchApk = (pkg: string) => call('launch_apk', { package: pkg });
export const clearApkCache = () => call('clear_apk_cache', none);
export const checkUpdate = () => call('check_update', none);
export const performUpdate = (version: string) => call('perform_update', { version });
export const performApkSelfUpdate = (url: string) => call('perform_apk_self_update', { url });
export const savesInfo = (slug: string, platform: string) => call('saves_info', { slug, platform });
export const savesAction = (args: Args<'saves_action'>) => call('saves_action', args);
export const savesRecoveryPending = () => call('saves_recovery_pending', none);
export const spritePublishedGet = (slug: string, platform: string) => call('sprite_published_get', { slug, platform });
export const spriteManifestGet = (slug: string) => call('sprite_manifest_get', { slug });
