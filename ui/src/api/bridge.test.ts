import { afterEach, describe, expect, it } from 'vitest';
import {
  NO_SHELL_TEXT,
  convertFileSrc,
  getVersion,
  invoke,
  listen,
  openFolderDialog,
  openUrl,
  revealItemInDir,
  upsellAddresses,
} from './bridge';
import { installFakeShell, removeFakeShell } from '../testing/fake-shell';

afterEach(removeFakeShell);

describe('invoke', () => {
  it('sends the name and arguments and resolves to the value', async () => {
    const shell = installFakeShell({
      load_library_session: (args) => ({ platform: args.platform, games: [] }),
      restore_session: () => true,
    });
    await expect(invoke('load_library_session', { platform: 'pc' })).resolves.toEqual({ platform: 'pc', games: [] });
    await expect(invoke<boolean>('restore_session')).resolves.toBe(true);
    expect(shell.calls).toEqual([
      { name: 'load_library_session', args: { platform: 'pc' } },
      { name: 'restore_session', args: {} },
    ]);
  });

  it.each([
    ['a rejected text', () => Promise.reject('HTTP 503 Service Unavailable'), 'HTTP 503 Service Unavailable'],
    [
      'a synchronous throw',
      () => {
        throw 'disk full';
      },
      'disk full',
    ],
    ['an Error object', () => Promise.reject(new Error('boom')), 'Error: boom'],
  ])('rejects with a plain string for %s', async (_label, fail, text) => {
    const shell = installFakeShell();
    shell.invoke = fail as never;
    const err = await invoke('logout').then(
      () => null,
      (e: unknown) => e,
    );
    expect(err).toBe(text);
  });
});

describe('listen', () => {
  it('delivers payloads until unlistened', async () => {
    const shell = installFakeShell();
    const seen: unknown[] = [];
    const unlisten = await listen<{ slug: string }>('game-exited', (p) => seen.push(p.slug));
    shell.emit('game-exited', { slug: 'a', platform: 'pc' });
    shell.emit('install-progress', { slug: 'other' });
    unlisten();
    shell.emit('game-exited', { slug: 'b', platform: 'pc' });
    expect(seen).toEqual(['a']);
  });
});

describe('shell operations', () => {
  it('maps the dialog and opener calls onto the shell', async () => {
    const shell = installFakeShell({}, '1.2.3');
    shell.folderAnswer = '/home/u/Games';
    await expect(openFolderDialog({ title: 'Pick', defaultPath: '/home/u' })).resolves.toBe('/home/u/Games');
    shell.folderAnswer = null;
    await expect(openFolderDialog({ title: 'Pick' })).resolves.toBeNull();
    shell.folderAnswer = ['/a', '/b'];
    await expect(openFolderDialog({ title: 'Pick' })).rejects.toBeTypeOf('string');
    await openUrl('https://example.com/');
    await revealItemInDir('/home/u/Games/x');
    await expect(getVersion()).resolves.toBe('1.2.3');
    expect(convertFileSrc('/a b', 'sprite')).toBe('sprite://localhost/%2Fa%20b');
    expect(upsellAddresses().site).toBe('https://studio.test/#download-hub');

    const [first, second] = shell.ops;
    expect(first.arg).toEqual({ directory: true, title: 'Pick', defaultPath: '/home/u' });
    expect(Object.isFrozen(first.arg)).toBe(true);
    expect(second.arg).toEqual({ directory: true, title: 'Pick' });
    expect(shell.ops.slice(3)).toEqual([
      { op: 'openUrl', arg: 'https://example.com/' },
      { op: 'revealItemInDir', arg: ['/home/u/Games/x'] },
    ]);
  });

  it('fails with a clear text when there is no shell', async () => {
    const calls: (() => Promise<unknown>)[] = [
      () => invoke('restore_session'),
      () => listen('game-exited', () => {}),
      () => openFolderDialog({ title: 'Pick' }),
      () => openUrl('https://example.com/'),
      () => revealItemInDir('/x'),
      () => getVersion(),
    ];
    for (const c of calls) await expect(c()).rejects.toBe(NO_SHELL_TEXT);
    expect(() => convertFileSrc('/x', 'sprite')).toThrow(NO_SHELL_TEXT);
    expect(() => upsellAddresses()).toThrow(NO_SHELL_TEXT);
  });
});
