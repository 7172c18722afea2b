// An in-page stand-in for the native shell, for unit tests.
import type { ShellDialogOptions, UnlistenFn, VzlShell } from '../bridge';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeShell extends VzlShell {
  /** Every invoke, in order. */
  calls: { name: string; args: Record<string, unknown> }[];
  /** What each opener/dialog operation received, in order. */
  ops: { op: string; arg: unknown }[];
  /** Delivers `payload` to every current listener of `event`. */
  emit(event: string, payload: unknown): void;
  /** The next folder-picker answer. */
  folderAnswer: unknown;
}

/**
 * Installs a fake `window.__VZL_SHELL__`. A command handler's return value is
 * the command's value; whatever it throws becomes the rejection, as the native
 * side rejects with the error text.
 */
export function installFakeShell(commands: Record<string, CommandHandler> = {}, version = '0.0.0-test'): FakeShell {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const fake: FakeShell = {
    calls: [],
    ops: [],
    folderAnswer: null,
    async invoke(name, args) {
      fake.calls.push({ name, args });
      const handler = commands[name];
      if (!handler) throw `unknown command ${name}`;
      return handler(args);
    },
    async listen(event, handler): Promise<UnlistenFn> {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const own = (payload: unknown) => handler(payload);
      set.add(own);
      return () => {
        set.delete(own);
      };
    },
    emit(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h(payload);
    },
    convertFileSrc(path, scheme) {
      return `${scheme}://localhost/${encodeURIComponent(path)}`;
    },
    dialog: {
      async open(options: ShellDialogOptions) {
        fake.ops.push({ op: 'dialog.open', arg: options });
        return fake.folderAnswer as string | null;
      },
    },
    opener: {
      async openUrl(url) {
        fake.ops.push({ op: 'openUrl', arg: url });
      },
      async revealItemInDir(paths) {
        fake.ops.push({ op: 'revealItemInDir', arg: paths });
      },
    },
    app: {
      async getVersion() {
        return version;
      },
    },
    config: {
      upsell: {
        patreon: 'https://patreon.test/studio',
        subscribestar: 'https://subscribestar.test/studio',
        site: 'https://studio.test/#download-hub',
      },
    },
  };
  window.__VZL_SHELL__ = fake;
  return fake;
}

export function removeFakeShell(): void {
  delete window.__VZL_SHELL__;
}
