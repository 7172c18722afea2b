import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Game, InstallRecord, LaunchTarget } from '../api/types';
import { progressText } from '../parts/progress';
import { nextViewOwner } from '../kit/lifecycle';
import { store, type GameView } from '../model/store';
import { ME, game, resetStore, settle, viewContext } from '../testing/fixtures';
import { installFakeShell, removeFakeShell, type FakeShell } from '../testing/fake-shell';
import { gamePageView, shownInstallPath } from './game-page';

let shell: FakeShell;
let records: InstallRecord[];
let targets: LaunchTarget[];
let installs: { resolve: (v: string) => void; reject: (e: string) => void }[];
let main: HTMLElement;
let switchTo: (p: string) => Promise<Game[]>;

beforeEach(() => {
  localStorage.clear();
  document.body.replaceChildren();
  resetStore();
  records = [];
  targets = [];
  installs = [];
  switchTo = async () => [];
  shell = installFakeShell({
    scan_installs: () => records,
    retag_version: () => null,
    cancel_install: () => null,
    discard_partial: () => null,
    launch_targets: () => targets,
    get_reviews: () => ({
      summary: { avg: 0, ratingCount: 0, reviewCount: 0 },
      reviews: [],
      mine: [],
      distribution: [0, 0, 0, 0, 0],
    }),
    verify_game: () => ({ missing: 2, mismatched: 0 }),
    launch_game: () => null,
    set_launch_exe: () => null,
    install_game: () => new Promise<string>((resolve, reject) => installs.push({ resolve, reject })),
  });
  main = document.createElement('main');
  main.className = 'main-area';
  document.body.append(main);
});
afterEach(removeFakeShell);

async function open(g: Game, installed?: string, offline = false, extra: Partial<InstallRecord> = {}) {
  records =
    installed === undefined
      ? []
      : [{ slug: g.slug, installPath: `/g/${g.slug}`, version: installed, platform: 'pc', ...extra }];
  await store.hydrate([g]);
  store.setSession(ME.userId, offline);
  const ctx = viewContext(main, [g], { selectPlatform: (p: string) => switchTo(p) });
  // The router's reopening of a game page, as after a platform switch.
  ctx.openGamePage = (next: Game) => gamePageView({ ...ctx, owner: nextViewOwner() }, next);
  gamePageView(ctx, g);
  await settle();
}

const text = (sel: string) => [...main.querySelectorAll(sel)].map((e) => e.textContent);
const btn = (id: string) => main.querySelector<HTMLButtonElement>(`#${id}`);
const alert = () =>
  [...document.querySelectorAll('.modal')].map(
    (m) => `${m.querySelector('h3')!.textContent}: ${m.querySelector('.modal-body')!.textContent}`,
  );

describe('the primary buttons', () => {
  it.each([
    ['not installed', game('g', { version: '1.2' }), undefined, '⬇ Install v1.2'],
    ['installed', game('g'), '1.0', '▶ Play'],
    ['a one-file game', game('g', { distribution: 'file' }), '1.0', '📂 Reveal in folder'],
    ['locked', game('g', { unlocked: false, requiredTier: 9 }), undefined, '⬆ Upgrade to $10'],
  ])('%s', async (_n, g, installed, label) => {
    await open(g, installed);
    expect(text('#detail-primary-btn, #detail-primary-bar-btn')).toEqual([label, label]);
  });

  it('reveals the folder of a one-file game instead of launching it', async () => {
    await open(game('g', { distribution: 'file' }), '1.0');
    btn('detail-primary-btn')!.click();
    await settle();
    expect(shell.ops).toContainEqual({ op: 'revealItemInDir', arg: ['/g/g'] });
    expect(shell.calls.some((c) => c.name === 'launch_game')).toBe(false);
  });

  it('offline and not installed: "Connect to install", disabled, and no reviews', async () => {
    await open(game('g'), undefined, true);
    expect(text('#detail-primary-btn')).toEqual(['Connect to install']);
    expect(btn('detail-primary-bar-btn')!.disabled).toBe(true);
    expect(text('.detail-reviews p')).toEqual(['Reconnect to read or write reviews.']);
    expect(shell.calls.some((c) => c.name === 'get_reviews')).toBe(false);
  });
});

it('an installed copy above the tier with a newer version: gated tagline, badge and gold button', async () => {
  await open(
    game('g', { version: '1.1', unlocked: false, requiredTier: 9, versionsNewestFirst: ['1.1', '1.0'] }),
    '1.0',
  );
  expect(text('.detail-tagline')).toEqual(['Installed v1.0 · v1.1 needs $10 tier · PC']);
  expect(text('.badge-older')).toEqual(['🔒 v1.1 needs $10']);
  expect(btn('detail-upgrade-update-btn')).not.toBeNull();
  expect(btn('detail-update-btn')).toBeNull();
});

it('on Android: no platform picker, path, locate, verify or uninstall', async () => {
  store.setPlatform('android');
  await open(game('g'));
  for (const sel of ['.platform-picker', '.install-target-row', '#locate-btn', '#verify-btn', '#uninstall-btn'])
    expect(main.querySelector(sel), sel).toBeNull();
  expect(btn('save-backups-btn')).not.toBeNull();
});

describe('the launcher choice', () => {
  it.each([
    ['one target: no picker', [{ exe: 'G.exe', arch: 'x64', label: '64-bit' }], undefined, null],
    [
      'two targets: the first chosen',
      [
        { exe: 'G.exe', arch: 'x64', label: '64-bit' },
        { exe: 'G-32.exe', arch: 'x86', label: '32-bit' },
      ],
      undefined,
      'G.exe',
    ],
    [
      'two targets: the record chosen',
      [
        { exe: 'G.exe', arch: 'x64', label: '64-bit' },
        { exe: 'G-32.exe', arch: 'x86', label: '32-bit' },
      ],
      'G-32.exe',
      'G-32.exe',
    ],
  ])('%s', async (_n, list, launchExe, selected) => {
    targets = list;
    await open(game('g'), '1.0', false, launchExe ? { launchExe } : {});
    expect(main.querySelector<HTMLSelectElement>('#arch-select')?.value ?? null).toBe(selected);
  });

  it('a choice is sent; the picker appears once an install on the page finishes', async () => {
    targets = [
      { exe: 'G.exe', arch: 'x64', label: '64-bit' },
      { exe: 'G-32.exe', arch: 'x86', label: '32-bit' },
    ];
    await open(game('g'));
    expect(main.querySelector('#arch-select')).toBeNull();
    btn('detail-primary-btn')!.click();
    await settle();
    installs[0].resolve('1.0');
    await settle();
    const select = main.querySelector<HTMLSelectElement>('#arch-select')!;
    select.value = 'G-32.exe';
    select.dispatchEvent(new Event('change'));
    await settle();
    expect(shell.calls.at(-1)).toEqual({
      name: 'set_launch_exe',
      args: { slug: 'g', platform: 'pc', exe: 'G-32.exe' },
    });
  });
});

it('verify with missing files says so and queues the repair', async () => {
  await open(game('g'), '1.0');
  btn('verify-btn')!.click();
  await settle();
  expect(alert()).toEqual(['Verify: 2 missing, 0 corrupted — repairing…']);
  expect(shell.calls.some((c) => c.name === 'install_game')).toBe(true);
});

it('while the files are checked, the Verify button says so and takes no second press', async () => {
  let answer: (v: unknown) => void = () => {};
  shell.handle({ verify_game: () => new Promise((resolve) => (answer = resolve)) });
  await open(game('g'), '1.0');
  btn('verify-btn')!.click();
  await settle();
  const busy = btn('verify-btn')!;
  expect([busy.textContent, busy.disabled, busy.getAttribute('aria-busy')]).toEqual(['Verifying…', true, 'true']);
  answer({ missing: 0, mismatched: 0 });
  await settle();
  expect(alert()).toEqual(['Verify: All files OK.']);
  const idle = btn('verify-btn')!;
  expect([idle.textContent, idle.disabled, idle.getAttribute('aria-busy')]).toEqual(['Verify files', false, null]);
  expect(shell.calls.filter((c) => c.name === 'verify_game')).toHaveLength(1);
});

it('cancelling the folder pickers changes nothing', async () => {
  await open(game('g'));
  shell.folderAnswer = null;
  btn('install-target-btn')!.click();
  btn('locate-btn')!.click();
  await settle();
  expect(text('.install-path')).toEqual(['/home/tester/VellmoraZibGames']);
  // A long path wraps and is also given whole as the tooltip.
  expect(document.querySelector('.install-path')?.getAttribute('title')).toBe('/home/tester/VellmoraZibGames');
  expect(shell.calls.some((c) => c.name === 'locate_existing')).toBe(false);
  shell.folderAnswer = ' /mnt/games ';
  btn('install-target-btn')!.click();
  await settle();
  expect(text('.install-path')).toEqual(['/mnt/games']);
});

it('shows where an install goes, keeps the reader’s place on a re-render, and moves the bar in place', async () => {
  await open(game('g'));
  store.setInstallTarget('g', '/mnt/games');
  btn('detail-primary-btn')!.click();
  await settle();
  expect(text('.install-path')).toEqual(['/mnt/games/g/pc']);
  expect(text('.install-bar-label')).toEqual(['Preparing']);
  main.scrollTop = 300;
  store.toggleFavourite('g');
  expect(main.scrollTop).toBe(300);
  shell.emit('install-progress', { slug: 'g', platform: 'pc', done: 512, total: 1024, label: '' });
  await settle();
  expect(main.querySelector<HTMLElement>('.install-bar-progress-inner')!.style.width).toBe('50%');
  expect(text('.install-bar-label')).toEqual([progressText(store.get('g'))]);
});

it('a failed platform switch leaves a page that still follows the model', async () => {
  switchTo = async () => {
    throw 'offline';
  };
  await open(game('g', { platforms: { pc: true, android: true } }));
  main.querySelector<HTMLElement>('[data-plat="android"]')!.click();
  await settle();
  store.toggleFavourite('g');
  expect(text('#detail-favourite')).toEqual(['♥ Favourited']);
});

it('a platform switch opens the page again with the other platform’s record', async () => {
  const android = game('g', { platform: 'android', platforms: { pc: true, android: true }, title: 'G on Android' });
  switchTo = async (p) => {
    store.setPlatform(p);
    return [android];
  };
  await open(game('g', { platforms: { pc: true, android: true } }));
  main.querySelector<HTMLElement>('[data-plat="android"]')!.click();
  await settle();
  expect(text('.detail-title')).toEqual(['G on Android']);
  expect(text('.detail-tagline')).toEqual(['v1.0 · ANDROID']);
});

describe('progressText', () => {
  const view = (fields: Partial<GameView>): GameView => ({
    status: 'downloading',
    downloadFailed: false,
    progressLabel: '',
    locating: false,
    ...fields,
  });
  it.each([
    ['nothing known yet', {}, 'Preparing'],
    ['a total of 0', { progress: { done: 0, total: 0 } }, 'Preparing'],
    [
      'a phase and bytes',
      { progressLabel: 'Downloading · 2 MB/s · 5s download remaining', progress: { done: 1048576, total: 4194304 } },
      'Downloading · 2 MB/s · 5s download remaining · 25% · 1 MB / 4 MB',
    ],
    ['paused', { status: 'paused', progress: { done: 1048576, total: 4194304 } }, 'Paused · 25% · 1 MB / 4 MB'],
    ['paused before any bytes', { status: 'paused' }, 'Paused'],
    ['locating', { locating: true, progress: { done: 3, total: 9 } }, 'Locating · 3 / 9 files'],
  ] as [string, Partial<GameView>, string][])('%s', (_n, fields, expected) => {
    expect(progressText(view(fields))).toBe(expected);
  });
});

it('shownInstallPath: the job, then the record, then the folder joined as installs do', () => {
  const v = { status: 'downloading', downloadFailed: false, progressLabel: '', locating: false } as GameView;
  expect(shownInstallPath('g', 'pc', v, '/job', '/f')).toBe('/job');
  expect(shownInstallPath('g', 'pc', { ...v, installPath: '/rec' }, undefined, '/f')).toBe('/rec');
  expect(shownInstallPath('g', 'pc', v, undefined, '/f/')).toBe('/f/g/pc');
});
