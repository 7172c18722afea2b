// The page's only access to the native shell. Every other module goes through
// these functions; nothing else reads window.__VZL_SHELL__.
//
// Failures always surface as plain strings (the command's error text as the
// native side wrote it), so callers can show `String(err)` unaltered.

export type UnlistenFn = () => void;

/** Options the native folder picker receives; frozen before it is sent. */
export interface ShellDialogOptions {
  readonly directory: true;
  readonly defaultPath?: string;
  readonly title?: string;
}

/** The object the shell injects into the app's own main frame. */
export interface VzlShell {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  /** The handler receives the event's JSON payload. */
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>;
  convertFileSrc(path: string, scheme: string): string;
  dialog: {
    open(options: ShellDialogOptions): Promise<string | null>;
  };
  opener: {
    openUrl(url: string): Promise<void>;
    revealItemInDir(paths: string[]): Promise<void>;
  };
  app: {
    getVersion(): Promise<string>;
  };
  /** Build settings of the launcher that the page needs. */
  config: {
    readonly upsell: UpsellAddresses;
    /** The user's home folder (the default install folder lives in it). */
    readonly home: string;
    /** The folder address of the review emote pictures (a build setting). */
    readonly emotes: string;
  };
}

/** Where the upgrade hint sends members of each membership service, and everyone else. */
export interface UpsellAddresses {
  readonly patreon: string;
  readonly subscribestar: string;
  readonly site: string;
}

declare global {
  interface Window {
    __VZL_SHELL__?: VzlShell;
  }
}

export const NO_SHELL_TEXT = 'The launcher shell is not available: this page must run inside the launcher window.';

function shell(): VzlShell {
  const s = window.__VZL_SHELL__;
  if (!s) throw NO_SHELL_TEXT;
  return s;
}

function errorText(err: unknown): string {
  return typeof err === 'string' ? err : String(err);
}

// Runs one shell operation; synchronous throws and rejections both become a
// rejection carrying a plain string.
async function call<T>(op: (s: VzlShell) => Promise<T> | T): Promise<T> {
  try {
    return await op(shell());
  } catch (err) {
    throw errorText(err);
  }
}

/** Invokes a native command with a JSON object of arguments. */
export function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  return call((s) => s.invoke(name, args ?? {}) as Promise<T>);
}

/** Subscribes to a native event; resolves to the function that ends the subscription. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  return call((s) => s.listen(event, handler as (payload: unknown) => void));
}

/**
 * Turns a file path into an address the web view loads through the custom
 * `scheme`. Synchronous: throws the plain failure text when there is no shell.
 */
export function convertFileSrc(path: string, scheme: string): string {
  try {
    return shell().convertFileSrc(path, scheme);
  } catch (err) {
    throw errorText(err);
  }
}

export interface FolderDialogOptions {
  title: string;
  defaultPath?: string;
}

/** Opens the native folder picker; resolves to the chosen folder, or null when cancelled. */
export async function openFolderDialog(options: FolderDialogOptions): Promise<string | null> {
  const sent: ShellDialogOptions = Object.freeze({
    directory: true as const,
    title: options.title,
    ...(options.defaultPath !== undefined ? { defaultPath: options.defaultPath } : {}),
  });
  const answer: unknown = await call((s) => s.dialog.open(sent));
  if (answer === null || answer === undefined) return null;
  if (typeof answer === 'string') return answer;
  throw 'The folder picker gave an unexpected answer.';
}

/** Opens an address in the default browser. */
export function openUrl(url: string): Promise<void> {
  return call((s) => s.opener.openUrl(url));
}

/** Shows one path in the system file manager. */
export function revealItemInDir(path: string): Promise<void> {
  return call((s) => s.opener.revealItemInDir([path]));
}

/** The application's version text. */
export function getVersion(): Promise<string> {
  return call((s) => s.app.getVersion());
}

/** The upgrade addresses built into the launcher. */
export function upsellAddresses(): UpsellAddresses {
  try {
    return shell().config.upsell;
  } catch (err) {
    throw errorText(err);
  }
}

/** The user's home folder as the shell sees it. */
export function homeFolder(): string {
  try {
    return shell().config.home;
  } catch (err) {
    throw errorText(err);
  }
}

/** The folder address of the review emote pictures, as the launcher was built. */
export function emoteFolder(): string {
  try {
    return shell().config.emotes;
  } catch (err) {
    throw errorText(err);
  }
}
