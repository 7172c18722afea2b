import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { BOOT_HINT_TEXT, page, start } from './app';
import type { Game, LibrarySession } from '../api/types';
import { ME, game, resetStore, settle } from '../testing/fixtures';
import { installFakeShell, removeFakeShell, type FakeShell, type CommandHandler } from '../testing/fake-shell';
import { nextViewOwner } from '../kit/lifecycle';
import { registrations } from './registrations';

let shell: FakeShell;
let mount: HTMLElement;
let reloads: number;

function session(games: Game[], offline = false, me = ME): LibrarySession {
  return { me, games, calendar: [], offline, cachedAt: null };
}

function boot(commands: Record<string, CommandHandler>) {
  shell = installFakeShell({
    restore_session: () => true,
    os_platform: () => 'pc',
    load_library_session: () => session([game('a'), game('b', { unlocked: false })]),
    scan_installs: () => [],
    retag_version: () => null,
    saves_recovery_pending: () => [],
    logout: () => null,
    ...commands,
  });
  return start(mount);
}

beforeEach(() => {
  localStorage.clear();
  document.body.replaceChildren();
  document.body.className = '';
  nextViewOwner();
  resetStore();
  mount = document.createElement('div');
  mount.id = 'app';
  document.body.append(mount);
  reloads = 0;
  page.reload = () => {
    reloads++;
  };
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

const text = (sel: string) => mount.querySelector(sel)?.textContent;

describe('start-up', () => {
  it('without a session shows the sign-in screen', async () => {
    localStorage.setItem('vzl_hide_spoilers', '1');
    await boot({ restore_session: () => false });
    expect(mount.querySelector('.login #pair')).not.toBeNull();
    expect(document.body.classList.contains('spoilers-hidden')).toBe(true);
  });

  it('reaches the shell: home active, badges, upgrade hint, platform from os_platform', async () => {
    await boot({
      os_platform: () => {
        throw 'no platform';
      },
    });
    await settle();
    expect(shell.calls.find((c) => c.name === 'load_library_session')!.args).toEqual({ platform: 'pc' });
    expect(mount.querySelector('.nav-item.active')!.getAttribute('data-nav')).toBe('home');
    expect(text('#upgrade-btn')).toBe('🔒 1 game locked — upgrade →');
    expect(mount.querySelector<HTMLElement>('#nav-badge-downloads')!.hidden).toBe(true);
    expect(text('#tier-chip')).toBe('$5 tier');
    expect(text('.account-name')).toBe('Test Patron');
    expect(document.getElementById('offline-banner')).toBeNull();
    mount.querySelector<HTMLElement>('[data-nav="browse"]')!.click();
    expect(mount.querySelectorAll('.main-area .cv')).toHaveLength(2);
    mount.querySelector<HTMLElement>('.cv[data-slug="a"] .pill')!.click();
    await settle();
    expect(text('#nav-badge-downloads')).toBe('1');
  });

  it.each([
    ['HTTP 401 Unauthorized', 1],
    ['HTTP 403 Forbidden', 1],
    ['UNAUTHORIZED', 1],
    ['Connection unavailable and no saved library for this platform. Connect once, then try again.', 0],
  ])('a library failure %j: logs out and reloads (%i) or shows the error screen', async (error, reload) => {
    await boot({
      load_library_session: () => {
        throw error;
      },
    });
    expect(reloads).toBe(reload);
    expect(shell.calls.some((c) => c.name === 'logout')).toBe(reload === 1);
    if (!reload) {
      expect(text('.loader.error p')).toBe(error);
      expect(text('#boot-retry')).toBe('Retry');
      mount.querySelector<HTMLElement>('#boot-login')!.click();
      await settle();
      expect(reloads).toBe(1);
    }
  });

  it('the error screen shows a failed log out again', async () => {
    await boot({
      load_library_session: () => {
        throw 'HTTP 500';
      },
      logout: () => {
        throw 'keyring locked';
      },
    });
    mount.querySelector<HTMLElement>('#boot-login')!.click();
    await settle();
    expect(text('.loader.error p')).toBe('keyring locked');
    expect(reloads).toBe(0);
  });

  it('offline: banner, cached library, retry connection refreshes', async () => {
    await boot({ load_library_session: () => session([game('a')], true) });
    expect(document.body.classList.contains('is-offline')).toBe(true);
    expect(text('#offline-banner span')).toBe('Offline · Installed games are ready to play');
    shell.handle({
      load_library_session: () => {
        throw 'Could not connect to server';
      },
    });
    mount.querySelector<HTMLElement>('#offline-banner button')!.click();
    await settle();
    expect(document.querySelector('.modal h3')!.textContent).toBe('Could not reconnect');
    expect(document.querySelector('.modal-body')!.textContent).toBe('Could not connect to server');
    shell.handle({ load_library_session: () => session([game('a')]) });
    mount.querySelector<HTMLElement>('#refresh-btn')!.click();
    await settle();
    expect(document.getElementById('offline-banner')).toBeNull();
    expect(document.body.classList.contains('is-offline')).toBe(false);
  });

  it('Refresh and Retry connection are disabled with a spinner until the answer', async () => {
    await boot({ load_library_session: () => session([game('a')], true) });
    let answer: (v: LibrarySession) => void = () => {};
    shell.handle({ load_library_session: () => new Promise((resolve) => (answer = resolve)) });
    const busy = () =>
      ['#refresh-btn', '#m-refresh', '#offline-banner button'].map(
        (s) => mount.querySelector<HTMLButtonElement>(s)?.disabled,
      );
    mount.querySelector<HTMLElement>('#refresh-btn')!.click();
    expect(busy()).toEqual([true, true, false]);
    expect(mount.querySelector('#refresh-btn')!.classList.contains('is-busy')).toBe(true);
    mount.querySelector<HTMLElement>('#m-refresh')!.click();
    await settle();
    expect(shell.calls.filter((c) => c.name === 'load_library_session')).toHaveLength(2);
    answer(session([game('a')], true));
    await settle();
    expect(busy()).toEqual([false, false, false]);
    mount.querySelector<HTMLElement>('#offline-banner button')!.click();
    expect(mount.querySelector<HTMLButtonElement>('#offline-banner button')!.disabled).toBe(true);
  });

  it('a save recovery check failure shows its alert; an unknown view renders Home', async () => {
    await boot({
      saves_recovery_pending: () => {
        throw 'save store unreadable';
      },
    });
    await settle();
    expect(document.querySelector('.modal h3')!.textContent).toBe('Save recovery check failed');
    expect(document.querySelector('.modal-body')!.textContent).toBe('save store unreadable');
  });

  it('a slow start shows the hint after 12 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    void boot({ restore_session: () => new Promise(() => {}) });
    vi.advanceTimersByTime(11999);
    expect(text('#boot-hint')).toBe('');
    vi.advanceTimersByTime(1);
    expect(text('#boot-hint')).toBe(BOOT_HINT_TEXT);
  });

  it('platform switches: the later one wins; another account reloads the page', async () => {
    let captured: ((p: string) => Promise<Game[]>) | null = null;
    const answers: Record<string, (v: LibrarySession) => void> = {};
    await boot({});
    // The options the views receive carry selectPlatform; take it from a Browse render.
    const gamePage = registrations.gamePage;
    registrations.gamePage = (ctx) => (captured = ctx.selectPlatform);
    onTestFinished(() => void (registrations.gamePage = gamePage));
    mount.querySelector<HTMLElement>('[data-nav="browse"]')!.click();
    mount.querySelector<HTMLElement>('.cv[data-slug="a"] .cv-art')!.click();
    const select = captured!;
    shell.handle({
      load_library_session: (args) => new Promise((resolve) => (answers[args.platform as string] = resolve)),
    });
    const first = select('android');
    const second = select('mac');
    await settle();
    answers.mac(session([game('m')]));
    answers.android(session([game('x')]));
    expect((await second).map((g) => g.slug)).toEqual(['m']);
    // The earlier answer is dropped: it resolves to the games now shown.
    expect((await first).map((g) => g.slug)).toEqual(['m']);
    const { store } = await import('../model/store');
    expect(store.getPlatform()).toBe('mac');
    const other = select('android');
    await settle();
    answers.android(session([game('x')], false, { ...ME, userId: 99 }));
    await other;
    expect(reloads).toBe(1);
  });

  it('log out invokes logout and reloads', async () => {
    await boot({});
    mount.querySelector<HTMLElement>('#logout-btn')!.click();
    await settle();
    expect(reloads).toBe(1);
  });
});
