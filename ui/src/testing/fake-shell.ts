// An in-page stand-in for the native shell, for unit tests. It behaves as the
// real bridge does (bridge-behaviours.mjs runs against both): arguments are
// checked against the native command table, failures are plain strings, and
// events sent before anyone listens wait for the first listener.
import { COMMAND_ARGS } from '../api/commands';
import type { ShellDialogOptions, UnlistenFn, VzlShell } from '../api/bridge';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeShell extends VzlShell {
  /** Every invoke, in order. */
  calls: { name: string; args: Record<string, unknown> }[];
  /** What each opener/dialog operation received, in order. */
  ops: { op: string; arg: unknown }[];
  /** Sends an event as the native side does. */
  emit(event: string, payload: unknown): void;
  /** The next folder-picker answer. */
  folderAnswer: unknown;
  /** Replaces or adds command handlers. */
  handle(commands: Record<string, CommandHandler>): void;
}

const OPENABLE = ['http:', 'https:', 'mailto:', 'tel:'];

function typeMatches(type: string, value: unknown): boolean {
  if (type.endsWith('?')) return value === null || value === undefined || typeMatches(type.slice(0, -1), value);
  if (type.endsWith('[]')) return Array.isArray(value) && value.every((v) => typeMatches(type.slice(0, -2), v));
  if (type === 'string') return typeof value === 'string';
  if (type === 'number') return typeof value === 'number';
  if (type === 'boolean') return typeof value === 'boolean';
  return typeof value === 'object' && value !== null;
}

/** The native dispatcher's argument check, with its texts. */
export function checkArgs(name: string, args: Record<string, unknown>): void {
  const spec = (COMMAND_ARGS as Record<string, Record<string, string>>)[name];
  if (!spec) throw `Command ${name} not found`;
  for (const [key, type] of Object.entries(spec)) {
    const value = args[key];
    if (value === undefined && !type.endsWith('?')) {
      throw `invalid args \`${key}\` for command \`${name}\`: command ${name} missing required key ${key}`;
    }
    if (value !== undefined && !typeMatches(type, value)) {
      throw `invalid args \`${key}\` for command \`${name}\`: expected ${type}`;
    }
  }
}

/** The folder picker and the opener: they record each call in `ops` and refuse as the shell does. */
function fakeDialogs(self: () => FakeShell): Pick<FakeShell, 'dialog' | 'opener'> {
  return {
    dialog: {
      async open(options: ShellDialogOptions) {
        self().ops.push({ op: 'dialog.open', arg: options });
        if (!options || options.directory !== true) throw "The launcher's dialog only picks folders.";
        return self().folderAnswer as string | null;
      },
    },
    opener: {
      async openUrl(url) {
        self().ops.push({ op: 'openUrl', arg: url });
        let ok = false;
        try {
          ok = OPENABLE.includes(new URL(url).protocol);
        } catch {
          ok = false;
        }
        if (!ok) throw `Not allowed to open url ${url}`;
      },
      async revealItemInDir(paths) {
        self().ops.push({ op: 'revealItemInDir', arg: paths });
        for (const p of paths) if (!p.startsWith('/')) throw `Cannot reveal ${p}: not an existing absolute path.`;
      },
    },
  };
}

/** The build-time values the shell hands over, fresh for each fake. */
function fakeConfig(): FakeShell['config'] {
  return {
    upsell: {
      patreon: 'https://patreon.test/studio',
      subscribestar: 'https://subscribestar.test/studio',
      site: 'https://studio.test/#download-hub',
    },
    home: '/home/tester',
    emotes: 'https://studio.test/wp-content/themes/twentytwentytwo/img/emotes',
  };
}

/**
 * Installs a fake `window.__VZL_SHELL__`. A command handler's return value is
 * the command's value; whatever it throws becomes the rejection as a string.
 * A command without a handler answers "not implemented yet".
 */
export function installFakeShell(commands: Record<string, CommandHandler> = {}, version = '0.0.0-test'): FakeShell {
  const handlers: Record<string, CommandHandler> = { ...commands };
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const waiting = new Map<string, string[]>();
  const heard = new Set<string>();
  const deliver = (handler: (payload: unknown) => void, text: string) => {
    try {
      handler(JSON.parse(text));
    } catch (err) {
      console.error(err);
    }
  };
  const fake: FakeShell = {
    calls: [],
    ops: [],
    folderAnswer: null,
    handle(more) {
      Object.assign(handlers, more);
    },
    async invoke(name, args) {
      const sent = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
      fake.calls.push({ name, args: sent });
      checkArgs(name, sent);
      const handler = handlers[name];
      if (!handler) throw 'not implemented yet';
      try {
        return JSON.parse(JSON.stringify((await handler(sent)) ?? null));
      } catch (err) {
        throw typeof err === 'string' ? err : String(err instanceof Error ? err.message : err);
      }
    },
    async listen(event, handler): Promise<UnlistenFn> {
      if (typeof event !== 'string' || typeof handler !== 'function')
        throw 'listen needs an event name and a handler function.';
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const own = (payload: unknown) => handler(payload);
      set.add(own);
      heard.add(event);
      const queued = waiting.get(event);
      if (queued) {
        waiting.delete(event);
        queueMicrotask(() => {
          for (const text of queued) if (set.has(own)) deliver(own, text);
        });
      }
      return () => {
        set.delete(own);
      };
    },
    emit(event, payload) {
      const text = JSON.stringify(payload ?? null);
      const set = listeners.get(event);
      if (set && set.size) {
        for (const h of [...set]) deliver(h, text);
      } else if (!heard.has(event)) {
        waiting.set(event, [...(waiting.get(event) ?? []), text]);
      }
    },
    convertFileSrc(path, scheme) {
      return `${scheme}://localhost/${encodeURIComponent(path)}`;
    },
    ...fakeDialogs(() => fake),
    app: {
      async getVersion() {
        return version;
      },
    },
    config: fakeConfig(),
  };
  window.__VZL_SHELL__ = fake;
  return fake;
}

export function removeFakeShell(): void {
  delete window.__VZL_SHELL__;
}
