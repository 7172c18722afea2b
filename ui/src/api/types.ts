// The records the page exchanges with the native side. Their key lists are
// checked against the native record declarations (native-schema.json) by
// the unit tests, so a renamed or dropped field fails there.

export type Platform = 'pc' | 'mac' | 'android' | (string & {});

export interface Me {
  userId: number;
  name: string;
  tier: number;
  source: string;
}

export interface StoreLink {
  name: string;
  url: string;
}

export interface PendingVersion {
  version: string;
  unlockTier: number;
  unlocksAt: number | null;
}

export interface ReviewSummary {
  avg: number;
  ratingCount: number;
  reviewCount: number;
}

export interface Game {
  slug: string;
  title: string;
  requiredTier: number;
  version: string;
  distribution: string;
  displayVersion: string;
  unlocked: boolean;
  platform: Platform;
  platforms: Record<string, boolean>;
  androidPackage: string;
  androidVersionName: string;
  completed: boolean;
  isNtr: boolean;
  ntrLevel: number;
  displayOrder: number;
  updatedAt: string;
  description: string;
  cover: string;
  banner: string;
  screenshots: string[];
  changelog: string;
  patchNotes: string;
  storeLinks: StoreLink[];
  pending: PendingVersion | null;
  olderRelease: boolean;
  versionsNewestFirst: string[];
  versionAliases: Record<string, string>;
  releaseDate: number | null;
  rating: ReviewSummary;
}

export interface CalendarEntry {
  date: string;
  gameSlug: string;
  title: string;
  version: string;
  coverUrl: string;
  tier: number;
  isForecast: boolean;
  secondsUntil: number;
}

export interface ReviewItem {
  author: string;
  rating: number;
  reviewText: string;
  gameVersion: string;
  perspective: string;
  createdAt: number;
}

export interface MyReview {
  version: string;
  displayVersion: string;
  rating: number;
  reviewText: string;
  perspective: string;
}

export interface LauncherReviews {
  summary: ReviewSummary;
  reviews: ReviewItem[];
  mine: MyReview[];
  distribution: number[];
}

export interface LibrarySession {
  me: Me;
  games: Game[];
  calendar: CalendarEntry[];
  offline: boolean;
  cachedAt: number | null;
}

export interface InstallRecord {
  slug: string;
  installPath: string;
  version: string;
  platform: Platform;
  launchExe?: string;
}

export interface VerifyResult {
  missing: number;
  mismatched: number;
}

export interface LocateResult {
  version: string;
  files: number;
}

export interface LaunchTarget {
  exe: string;
  arch: string;
  label: string;
}

export interface ApkQuery {
  slug: string;
  package: string;
  version: string;
  currentVersionName: string;
}

/** "install-progress": counted progress (bytes while installing, files while hashing). */
export interface ProgressEvent {
  slug: string;
  platform: Platform;
  done: number;
  total: number;
  label: string;
}

/** A transfer snapshot of one install attempt. */
export interface Transfer {
  attemptId: string;
  phase: string;
  transferred: number;
  transferTotal: number | null;
}

/** "install-transfer": a transfer snapshot with the game it is about. */
export interface TransferEvent extends Transfer {
  platform: Platform;
  slug: string;
}

/** "game-exited" payload and element of `saves_recovery_pending`. */
export interface GameRef {
  platform: Platform;
  slug: string;
}

/** One save snapshot of a game. */
export interface Backup {
  id: string;
  createdAt: number;
  version: string;
  bytes: number;
  kind: string;
}

/** The answer of `saves_info`. */
export interface SaveInfo {
  supported: boolean;
  roots: string[];
  automatic: boolean;
  backups: Backup[];
  recoveryPending: boolean;
}

export interface UpdateInfo {
  updateAvailable: boolean;
  version: string;
  notes: string;
  mode: string;
  downloadUrl: string;
}

/** Every key of T, each once: a missing or unknown key fails to compile. */
function keysOf<T>() {
  return <const K extends readonly (keyof T)[]>(
    ...keys: K & (Exclude<keyof T, K[number]> extends never ? unknown : { missing: Exclude<keyof T, K[number]> })
  ): readonly string[] => keys as readonly string[];
}

/** The records by their native names: every record an argument, answer or event of the native side reaches. */
export interface Records {
  Me: Me;
  Game: Game;
  PendingVersion: PendingVersion;
  ReviewSummary: ReviewSummary;
  StoreLink: StoreLink;
  CalendarEntry: CalendarEntry;
  ReviewItem: ReviewItem;
  MyReview: MyReview;
  LauncherReviews: LauncherReviews;
  LibrarySession: LibrarySession;
  InstallRecord: InstallRecord;
  VerifyResult: VerifyResult;
  LocateResult: LocateResult;
  LaunchTarget: LaunchTarget;
  ProgressEvent: ProgressEvent;
  TransferEvent: TransferEvent;
  GameRef: GameRef;
  SaveInfo: SaveInfo;
  Backup: Backup;
  ApkQuery: ApkQuery;
  UpdateInfo: UpdateInfo;
}

/** The key lists of the records that the native side declares, by record name. */
export const RECORD_KEYS: { [K in keyof Records]: readonly string[] } = {
  Me: keysOf<Me>()('userId', 'name', 'tier', 'source'),
  Game: keysOf<Game>()(
    'slug',
    'title',
    'requiredTier',
    'version',
    'distribution',
    'displayVersion',
    'unlocked',
    'platform',
    'platforms',
    'androidPackage',
    'androidVersionName',
    'completed',
    'isNtr',
    'ntrLevel',
    'displayOrder',
    'updatedAt',
    'description',
    'cover',
    'banner',
    'screenshots',
    'changelog',
    'patchNotes',
    'storeLinks',
    'pending',
    'olderRelease',
    'versionsNewestFirst',
    'versionAliases',
    'releaseDate',
    'rating',
  ),
  PendingVersion: keysOf<PendingVersion>()('version', 'unlockTier', 'unlocksAt'),
  ReviewSummary: keysOf<ReviewSummary>()('avg', 'ratingCount', 'reviewCount'),
  StoreLink: keysOf<StoreLink>()('name', 'url'),
  CalendarEntry: keysOf<CalendarEntry>()(
    'date',
    'gameSlug',
    'title',
    'version',
    'coverUrl',
    'tier',
    'isForecast',
    'secondsUntil',
  ),
  ReviewItem: keysOf<ReviewItem>()('author', 'rating', 'reviewText', 'gameVersion', 'perspective', 'createdAt'),
  MyReview: keysOf<MyReview>()('version', 'displayVersion', 'rating', 'reviewText', 'perspective'),
  LauncherReviews: keysOf<LauncherReviews>()('summary', 'reviews', 'mine', 'distribution'),
  LibrarySession: keysOf<LibrarySession>()('me', 'games', 'calendar', 'offline', 'cachedAt'),
  InstallRecord: keysOf<InstallRecord>()('slug', 'installPath', 'version', 'platform', 'launchExe'),
  VerifyResult: keysOf<VerifyResult>()('missing', 'mismatched'),
  LocateResult: keysOf<LocateResult>()('version', 'files'),
  LaunchTarget: keysOf<LaunchTarget>()('exe', 'arch', 'label'),
  ProgressEvent: keysOf<ProgressEvent>()('slug', 'platform', 'done', 'total', 'label'),
  TransferEvent: keysOf<TransferEvent>()('attemptId', 'phase', 'transferred', 'transferTotal', 'slug', 'platform'),
  GameRef: keysOf<GameRef>()('platform', 'slug'),
  SaveInfo: keysOf<SaveInfo>()('supported', 'roots', 'automatic', 'backups', 'recoveryPending'),
  Backup: keysOf<Backup>()('id', 'createdAt', 'version', 'bytes', 'kind'),
  ApkQuery: keysOf<ApkQuery>()('slug', 'package', 'version', 'currentVersionName'),
  UpdateInfo: keysOf<UpdateInfo>()('updateAvailable', 'version', 'notes', 'mode', 'downloadUrl'),
};
