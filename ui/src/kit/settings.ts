// The page's settings in local storage, with their defaults.
import { homeFolder } from '../api/bridge';

export const KEYS = {
  installDir: 'vzl_install_dir',
  rateOnClose: 'vzl_rate_on_close',
  hideSpoilers: 'vzl_hide_spoilers',
  autoUpdate: 'vzl_autoupdate',
  spriteGame: 'vzl.sprites.game',
  pairCode: 'vzl_pair_code',
} as const;

/** The folder under the home folder that holds games unless the user chose another. */
export const DEFAULT_FOLDER_NAME = 'VellmoraZibGames';

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  localStorage.setItem(key, value);
}

/** Joins folder names with "/", without doubling separators. */
export function joinPath(...parts: string[]): string {
  return parts
    .filter((p) => p !== '')
    .map((p, i) => (i === 0 ? p.replace(/\/+$/, '') || '/' : p.replace(/^\/+|\/+$/g, '')))
    .join('/')
    .replace(/^\/\//, '/');
}

/** Whether a name is one plain path component: not empty, ".", "..", and without a separator or NUL. */
export function isPlainName(name: string): boolean {
  return name !== '' && name !== '.' && name !== '..' && !/[\/\\\0]/.test(name);
}

export function isAbsolute(folder: string): boolean {
  return folder.startsWith('/');
}

/**
 * The default install folder: the stored one when it is an absolute folder,
 * otherwise "VellmoraZibGames" in the home folder the shell hands over.
 */
export function defaultInstallDir(): string {
  const stored = read(KEYS.installDir);
  if (stored && isAbsolute(stored)) return stored;
  return joinPath(homeFolder(), DEFAULT_FOLDER_NAME);
}

export function setDefaultInstallDir(folder: string): void {
  write(KEYS.installDir, folder);
}

export function ratePromptEnabled(): boolean {
  return read(KEYS.rateOnClose) !== '0';
}

export function setRatePrompt(on: boolean): void {
  write(KEYS.rateOnClose, on ? '1' : '0');
}

export function hideSpoilers(): boolean {
  return read(KEYS.hideSpoilers) === '1';
}

export function setHideSpoilers(on: boolean): void {
  write(KEYS.hideSpoilers, on ? '1' : '0');
}

export function autoUpdateEnabled(): boolean {
  return read(KEYS.autoUpdate) !== '0';
}

export function setAutoUpdate(on: boolean): void {
  write(KEYS.autoUpdate, on ? '1' : '0');
}

export function spriteGameSlug(): string {
  return read(KEYS.spriteGame) ?? '';
}

export function setSpriteGameSlug(slug: string): void {
  if (slug === '') localStorage.removeItem(KEYS.spriteGame);
  else write(KEYS.spriteGame, slug);
}

const rateSkipKey = (slug: string, version: string) => `vzl_rateskip:${slug}@${version}`;

export function isRateSkipped(slug: string, version: string): boolean {
  return read(rateSkipKey(slug, version)) === '1';
}

export function setRateSkipped(slug: string, version: string): void {
  write(rateSkipKey(slug, version), '1');
}

export function pendingPairCode(): string | null {
  return read(KEYS.pairCode) || null;
}

export function setPendingPairCode(code: string | null): void {
  if (code === null) localStorage.removeItem(KEYS.pairCode);
  else write(KEYS.pairCode, code);
}

/**
 * Forgets the launcher-tracked state of older versions: the installed list
 * and the remembered filters. Settings, favourites and the pairing code stay.
 */
export function clearLegacyState(): void {
  const doomed: string[] = [];
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (key !== null && (key === 'vzl_installed_slugs' || key.startsWith('vzl_filter'))) doomed.push(key);
  }
  for (const key of doomed) localStorage.removeItem(key);
}
