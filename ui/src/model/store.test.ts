import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { InstallRecord } from '../api/types';
import { OFFLINE_INSTALL_TEXT, transferLabel, type TransferSample } from './installs';
import { canonicalVersion, deriveStatus, isAtLeast, resolveInstallTarget } from './library';
import { store } from './store';
import { ME, game, resetStore, settle } from '../testing/fixtures';
import { installFakeShell, removeFakeShell, type FakeShell } from '../testing/fake-shell';
import { defaultInstallDir } from '../kit/settings';

let shell: FakeShell;
let records: InstallRecord[];

beforeEach(() => {
  localStorage.clear();
  resetStore();
  records = [];
  shell = installFakeShell({
    scan_installs: () => records,
    installed_records: () => records,
    retag_version: () => null,
    cancel_install: () => null,
    discard_partial: () => null,
  });
});
afterEach(removeFakeShell);

describe('versions and status', () => {
  it.each([
    ['v1.1', ['1.2', '1.1'], {}, '1.1'],
    ['V1.2', ['1.2', '1.1'], {}, '1.2'],
    ['1.3', ['1.2', '1.1'], {}, '1.3'],
    ['', ['1.2'], {}, ''],
    ['1.0 final', ['1.1'], { '1.0 final': '1.0' }, '1.0'],
    [' 1.0 final ', [], { '1.0 final': '1.0' }, '1.0'],
    ['va1', ['a1'], {}, 'va1'],
  ])('canonicalVersion(%j, %j, %j) is %j', (label, list, aliases, expected) => {
    expect(canonicalVersion(label, list, aliases)).toBe(expected);
  });

  const base = {
    versionsNewestFirst: ['1.2', '1.1'],
    versionAliases: {},
    installing: false,
    paused: false,
    playing: false,
  };
  it.each([
    ['v1.1 under 1.2', { catalogVersion: '1.2', record: { version: 'v1.1' } }, 'update-available'],
    ['V1.2 under 1.2', { catalogVersion: '1.2', record: { version: 'V1.2' } }, 'installed'],
    ['unlisted 1.3', { catalogVersion: '1.2', record: { version: '1.3' } }, 'update-available'],
    ['newer 1.2 under 1.1', { catalogVersion: '1.1', record: { version: '1.2' } }, 'installed'],
    ['empty version', { catalogVersion: '1.2', record: { version: '' } }, 'update-available'],
    ['empty under empty', { catalogVersion: '', record: { version: '' } }, 'installed'],
    ['no record', { catalogVersion: '1.2' }, 'not-installed'],
    ['installing', { catalogVersion: '1.2', installing: true }, 'downloading'],
    ['paused beats installing', { catalogVersion: '1.2', installing: true, paused: true }, 'paused'],
    ['playing beats all', { catalogVersion: '1.2', paused: true, playing: true }, 'playing'],
  ])('%s', (_name, input, expected) => {
    expect(deriveStatus({ ...base, ...input })).toBe(expected);
  });

  it('isAtLeast compares by list position, newest first', () => {
    expect(isAtLeast('2.0', '2.0', [])).toBe(true);
    expect(isAtLeast('2.0', '1.0', ['2.0', '1.0'])).toBe(true);
    expect(isAtLeast('1.0', '2.0', ['2.0', '1.0'])).toBe(false);
    expect(isAtLeast('', '2.0', ['2.0'])).toBe(false);
  });

  it('install targets: the record path, else folder/slug/platform joined with "/"', () => {
    expect(resolveInstallTarget('/games/x', '/other', 'demo', 'pc')).toBe('/games/x');
    expect(resolveInstallTarget(undefined, '/home/tester/VellmoraZibGames', 'demo', 'pc')).toBe(
      '/home/tester/VellmoraZibGames/demo/pc',
    );
    expect(resolveInstallTarget(undefined, '/mnt/games/', 'demo', 'pc')).toBe('/mnt/games/demo/pc');
    expect(resolveInstallTarget(undefined, '/', 'demo', 'pc')).toBe('/demo/pc');
  });

  it('the default install folder is ~/VellmoraZibGames unless an absolute folder is stored', () => {
    expect(defaultInstallDir()).toBe('/home/tester/VellmoraZibGames');
    localStorage.setItem('vzl_install_dir', 'relative/games');
    expect(defaultInstallDir()).toBe('/home/tester/VellmoraZibGames');
    localStorage.setItem('vzl_install_dir', '/mnt/games');
    expect(defaultInstallDir()).toBe('/mnt/games');
  });
});

describe('hydration', () => {
  it('scans the default folder, keys records by slug and platform, and heals legacy versions', async () => {
    records = [
      { slug: 'a', installPath: '/g/a/pc', version: 'v1.1', platform: 'pc' },
      { slug: 'a', installPath: '/g/a/android', version: '1.0', platform: 'android' },
      { slug: 'b', installPath: '/g/b/pc', version: '', platform: 'pc', launchExe: 'b.sh' },
    ];
    await store.hydrate([game('a', { version: '1.2', versionsNewestFirst: ['1.2', '1.1'] }), game('b')]);
    expect(shell.calls[0]).toEqual({ name: 'scan_installs', args: { root: '/home/tester/VellmoraZibGames' } });
    expect(shell.calls.filter((c) => c.name === 'retag_version').map((c) => c.args)).toEqual([
      { slug: 'a', platform: 'pc', version: '1.1' },
    ]);
    expect(store.get('a')).toMatchObject({ status: 'update-available', installedVersion: '1.1' });
    expect(store.installedVersionOn('a', 'android')).toBe('1.0');
    // An empty version is still an install on disk.
    expect(store.get('b')).toMatchObject({ status: 'update-available', installedVersion: '', launchExe: 'b.sh' });
  });

  it('falls back to installed_records, and keeps the records when both fail', async () => {
    records = [{ slug: 'a', installPath: '/g/a/pc', version: '1.0', platform: 'pc' }];
    shell.handle({
      scan_installs: () => {
        throw 'That folder does not exist.';
      },
    });
    await store.hydrate([game('a')]);
    expect(store.get('a').status).toBe('installed');
    shell.handle({
      installed_records: () => {
        throw 'unknown path';
      },
    });
    await store.hydrate([game('a')]);
    expect(store.get('a').status).toBe('installed');
  });

  it('updatable: unlocked games with an update, none while offline', async () => {
    records = ['a', 'b', 'c'].map((slug) => ({ slug, installPath: `/g/${slug}`, version: '1.0', platform: 'pc' }));
    const v2 = { version: '2.0', versionsNewestFirst: ['2.0', '1.0'] };
    await store.hydrate([game('a', v2), game('b', { ...v2, unlocked: false }), game('c')]);
    expect(store.updatable()).toEqual(['a']);
    store.setSession(1, true);
    expect(store.updatable()).toEqual([]);
  });
});

describe('favourites', () => {
  it('toggles per user and ignores invalid documents', () => {
    store.setSession(ME.userId, false);
    store.toggleFavourite('a');
    store.toggleFavourite('b');
    store.toggleFavourite('a');
    expect(JSON.parse(localStorage.getItem('vzl.library.7')!)).toEqual({ favourites: ['b'], lastPlayed: {} });
    for (const bad of [
      '[1]',
      '{"favourites":[1],"lastPlayed":{}}',
      '{"favourites":[],"lastPlayed":{"a":-1}}',
      '{"favourites":[],"lastPlayed":[]}',
    ]) {
      localStorage.setItem('vzl.library.7', bad);
      expect(store.isFavourite('b')).toBe(false);
    }
    localStorage.setItem('vzl.library.7', '{"favourites":["x","x"],"lastPlayed":{"x":5}}');
    expect([store.isFavourite('x'), store.lastPlayedAt('x')]).toEqual([true, 5]);
  });
});

describe('install queue', () => {
  type Pending = { args: Record<string, unknown>; resolve: (v: string) => void; reject: (e: string) => void };
  let installs: Pending[];

  beforeEach(async () => {
    installs = [];
    shell.handle({
      install_game: (args) => new Promise<string>((resolve, reject) => installs.push({ args, resolve, reject })),
    });
    await store.hydrate([
      game('a'),
      game('b'),
      game('c'),
      game('d', { version: '2.0', versionsNewestFirst: ['2.0', '1.0'] }),
    ]);
    store.setSession(1, false);
  });

  it('walks one job per game through its states, with the Downloads rows of each step', async () => {
    const { downloadsView } = await import('../views/downloads');
    const { viewContext } = await import('../testing/fixtures');
    const main = document.createElement('main');
    document.body.replaceChildren(main);
    downloadsView(viewContext(main, [game('a'), game('b')]));
    let locate: (v: unknown) => void = () => {};
    shell.handle({ locate_existing: () => new Promise((resolve) => (locate = resolve)) });
    const rows = () =>
      [...main.querySelectorAll('.dl-row')].map(
        (r) => `${r.getAttribute('data-slug')}:${r.querySelector('.dl-label, .dl-error')?.textContent ?? ''}`,
      );
    const steps: [string, () => unknown, Record<string, string | undefined>, string[]][] = [
      [
        'enqueue a and b',
        () => (store.enqueue('a'), store.enqueue('b')),
        { a: 'running', b: 'queued' },
        ['a:Preparing', 'b:Queued'],
      ],
      ['pause a', () => store.pause('a'), { a: 'paused', b: 'queued' }, ['b:Queued', 'a:Paused']],
      [
        'its run ends, b runs',
        () => installs[0].reject('cancelled'),
        { a: 'paused', b: 'running' },
        ['b:Preparing', 'a:Paused'],
      ],
      ['resume a', () => store.enqueue('a'), { a: 'queued', b: 'running' }, ['b:Preparing', 'a:Queued']],
      ['b fails', () => installs[1].reject('HTTP 500'), { a: 'running', b: 'failed' }, ['a:Preparing', 'b:HTTP 500']],
      ['retry b', () => store.enqueue('b'), { a: 'running', b: 'queued' }, ['a:Preparing', 'b:Queued']],
      ['cancel b', () => store.cancel('b'), { a: 'running', b: undefined }, ['a:Preparing']],
      ['a finishes', () => installs[2].resolve('1.0'), { a: undefined, b: undefined }, []],
      ['locate b', () => void store.locateExisting('b', '/mnt/b'), { a: undefined, b: 'locating' }, ['b:Locating']],
      ['located', () => locate({ version: '1.0', files: 1 }), { a: undefined, b: undefined }, []],
    ];
    for (const [name, act, states, expected] of steps) {
      act();
      await settle();
      expect({ name, a: store.job('a')?.state, b: store.job('b')?.state }).toEqual({ name, ...states });
      expect({ name, rows: rows() }).toEqual({ name, rows: expected });
    }
    expect(store.get('b')).toMatchObject({ status: 'installed', installPath: '/mnt/b' });
  });

  it('a subscriber hears only the topics it names', async () => {
    const heard: string[] = [];
    const stop = store.subscribe(['jobs'], () => heard.push('jobs'));
    store.subscribe(['preferences'], () => heard.push('preferences'));
    store.toggleFavourite('a');
    expect(heard).toEqual(['preferences']);
    store.enqueue('a');
    const before = heard.length;
    expect(heard.slice(1).every((h) => h === 'jobs') && before > 1).toBe(true);
    stop();
    store.enqueue('b');
    await settle();
    expect(heard).toHaveLength(before);
  });

  it('runs one job at a time in queueing order, with absolute targets', async () => {
    store.enqueue('a');
    store.enqueue('b');
    store.enqueue('c');
    await settle();
    expect(installs.map((i) => i.args)).toEqual([
      { slug: 'a', platform: 'pc', installDir: '/home/tester/VellmoraZibGames/a/pc' },
    ]);
    expect([store.get('a').status, store.get('b').status, store.get('c').status]).toEqual([
      'downloading',
      'queued',
      'queued',
    ]);
    expect(store.activeSlugs()).toEqual(['a', 'b', 'c']);
    installs[0].resolve('1.0');
    await settle();
    expect(installs.map((i) => i.args.slug)).toEqual(['a', 'b']);
    expect(store.get('a')).toMatchObject({ status: 'installed', installPath: '/home/tester/VellmoraZibGames/a/pc' });
    installs[1].resolve('');
    await settle();
    // An empty answer keeps the catalogue version of the job.
    expect(store.installedVersionOn('b', 'pc')).toBe('1.0');
    installs[2].resolve('1.0');
    await settle();
    expect(store.activeSlugs()).toEqual([]);
  });

  it('shows a failure unaltered and keeps the job for a retry; a cancel is silent', async () => {
    store.enqueue('a');
    await settle();
    installs[0].reject('HTTP 503 Service Unavailable');
    await settle();
    expect(store.get('a')).toMatchObject({
      error: 'HTTP 503 Service Unavailable',
      downloadFailed: true,
      status: 'not-installed',
    });
    expect(store.activeSlugs()).toEqual(['a']);
    store.enqueue('a');
    await settle();
    expect(store.get('a')).toMatchObject({ downloadFailed: false, status: 'downloading' });
    expect(installs[1].args.installDir).toBe(installs[0].args.installDir);
    store.pause('a');
    installs[1].reject('cancelled');
    await settle();
    expect(store.get('a')).toMatchObject({ status: 'paused', downloadFailed: false });
    expect(store.get('a').error).toBeUndefined();
    expect(shell.calls.filter((c) => c.name === 'cancel_install').map((c) => c.args)).toEqual([
      { slug: 'a', platform: 'pc' },
    ]);
  });

  it('resumes a paused job behind its own ending run, then continues with the same target', async () => {
    store.enqueue('a');
    await settle();
    store.pause('a');
    store.enqueue('a');
    expect(store.get('a').status).toBe('downloading');
    installs[0].reject('cancelled');
    await settle();
    expect(installs).toHaveLength(2);
    expect(installs[1].args).toEqual(installs[0].args);
  });

  it('cancel during a run discards the partial folder once the run has ended; enqueue meanwhile does nothing', async () => {
    store.enqueue('a');
    await settle();
    store.cancel('a');
    store.enqueue('a');
    await settle();
    expect(shell.calls.some((c) => c.name === 'discard_partial')).toBe(false);
    installs[0].reject('cancelled');
    await settle();
    expect(shell.calls.filter((c) => c.name === 'discard_partial').map((c) => c.args)).toEqual([
      { installDir: '/home/tester/VellmoraZibGames/a/pc' },
    ]);
    expect(installs).toHaveLength(1);
    expect(store.get('a')).toMatchObject({ status: 'not-installed', downloadFailed: false });
  });

  it('offline queueing sets the error and queues nothing', async () => {
    store.setSession(1, true);
    store.enqueue('a');
    await settle();
    expect(installs).toHaveLength(0);
    expect(store.get('a').error).toBe(OFFLINE_INSTALL_TEXT);
  });

  it('verify queues a repair only when files are missing or changed', async () => {
    records = [{ slug: 'a', installPath: '/g/a', version: '1.0', platform: 'pc' }];
    await store.hydrate([game('a')]);
    shell.handle({ verify_game: () => ({ missing: 0, mismatched: 0 }) });
    await store.verify('a');
    await settle();
    expect(installs).toHaveLength(0);
    shell.handle({ verify_game: () => ({ missing: 2, mismatched: 0 }) });
    await store.verify('a');
    await settle();
    expect(installs.map((i) => i.args.installDir)).toEqual(['/g/a']);
  });

  it('locating shows as locating and records the chosen folder', async () => {
    let answer!: (v: unknown) => void;
    shell.handle({ locate_existing: () => new Promise((r) => (answer = r)) });
    const done = store.locateExisting('c', '/mnt/old/c');
    await settle();
    expect(store.get('c')).toMatchObject({ status: 'downloading', locating: true });
    answer({ version: '1.0', files: 3 });
    await done;
    expect(store.get('c')).toMatchObject({ status: 'installed', installPath: '/mnt/old/c', locating: false });
  });

  it('the bar and bytes follow the transfer reports between progress reports, never going back', async () => {
    const { progressText: downloadLabel } = await import('../parts/progress');
    const MB = 1 << 20;
    store.enqueue('a');
    await settle();
    const transfer = (transferred: number, transferTotal: number | null, phase = 'downloading') =>
      shell.emit('install-transfer', { attemptId: '1', phase, platform: 'pc', slug: 'a', transferTotal, transferred });
    shell.emit('install-progress', { slug: 'a', platform: 'pc', done: 0, total: 19 * MB, label: '' });
    transfer(0, 19 * MB);
    transfer(3 * MB, 19 * MB);
    expect(downloadLabel(store.get('a'))).toBe('Downloading · 16% · 3 MB / 19 MB');
    shell.emit('install-progress', { slug: 'a', platform: 'pc', done: 4 * MB, total: 19 * MB, label: '' });
    expect(store.get('a').progress).toEqual({ done: 4 * MB, total: 19 * MB });
    // A report of another total (unpacking, say) is shown as it comes.
    transfer(1, null);
    shell.emit('install-progress', { slug: 'a', platform: 'pc', done: 2, total: 7, label: '' });
    expect(store.get('a').progress).toEqual({ done: 2, total: 7 });
  });

  it('progress and transfer events only count for installing keys; game-exited ends playing', async () => {
    shell.handle({ launch_game: () => null });
    const moved: string[] = [];
    store.onProgress((slug) => moved.push(slug));
    shell.emit('install-progress', { slug: 'a', platform: 'pc', done: 1, total: 2, label: '' });
    store.enqueue('a');
    await settle();
    shell.emit('install-progress', { slug: 'a', platform: 'pc', done: 5, total: 10, label: '' });
    shell.emit('install-transfer', {
      attemptId: '1',
      phase: 'downloading',
      platform: 'pc',
      slug: 'a',
      transferTotal: 10,
      transferred: 5,
    });
    expect(store.get('a').progress).toEqual({ done: 5, total: 10 });
    expect(store.get('a').progressLabel).toBe('Downloading');
    expect(moved).toEqual(['a', 'a']);
    installs[0].resolve('1.0');
    await settle();
    await store.launch('a');
    expect(store.get('a').status).toBe('playing');
    shell.emit('game-exited', { slug: 'a', platform: 'pc' });
    expect(store.get('a').status).toBe('installed');
  });
});

describe('transfer label', () => {
  const s = (sampledAt: number, transferred: number, extra: Partial<TransferSample> = {}): TransferSample => ({
    attemptId: '1',
    phase: 'downloading',
    platform: 'pc',
    slug: 'a',
    transferred,
    transferTotal: 100 * 1048576,
    sampledAt,
    ...extra,
  });
  const MB = 1048576;
  it.each([
    ['no samples', [], 'Preparing'],
    ['another phase', [s(0, 0, { phase: 'verifying' })], 'Verifying'],
    ['unknown phase word', [s(0, 0, { phase: 'thinking' })], 'thinking'],
    ['under 500 ms', [s(0, 0), s(400, MB)], 'Downloading'],
    ['45 s left', [s(0, 0), s(1000, MB, { transferTotal: 46 * MB })], 'Downloading · 1 MB/s · 45s download remaining'],
    ['61 s left', [s(0, 0), s(1000, MB, { transferTotal: 62 * MB })], 'Downloading · 1 MB/s · 2m download remaining'],
    ['total below transferred', [s(0, 0), s(1000, MB, { transferTotal: 10 })], 'Downloading · 1 MB/s'],
    ['no progress', [s(0, MB), s(1000, MB)], 'Downloading'],
    ['restarted counter', [s(0, 50 * MB), s(1000, 0), s(1300, MB)], 'Downloading'],
    ['new attempt', [s(0, 0, { attemptId: '0' }), s(1000, MB)], 'Downloading'],
    ['older than 5 s', [s(0, 0), s(6000, MB), s(7000, 2 * MB)], 'Downloading · 1 MB/s · 2m download remaining'],
  ])('%s', (_name, samples, expected) => {
    expect(transferLabel(samples as TransferSample[])).toBe(expected);
  });
});

it('never sends a relative install folder', async () => {
  shell.handle({ install_game: () => '1.0' });
  await store.hydrate([game('a')]);
  store.setSession(1, false);
  store.setInstallTarget('a', 'games');
  store.enqueue('a');
  await settle();
  expect(shell.calls.some((c) => c.name === 'install_game')).toBe(false);
  expect(store.get('a')).toMatchObject({
    downloadFailed: true,
    error: 'The install folder games/a/pc is not an absolute path.',
  });
});

it.each([['x/pc/..'], ['..'], ['.'], ['a\\b'], ['']])(
  'never joins the slug %j into an install folder',
  async (slug) => {
    shell.handle({ install_game: () => '1.0' });
    await store.hydrate([game(slug)]);
    store.setSession(1, false);
    store.enqueue(slug);
    await settle();
    expect(shell.calls.some((c) => c.name === 'install_game')).toBe(false);
    expect(store.get(slug)).toMatchObject({
      downloadFailed: true,
      error: `The game "${slug}" cannot be installed: its name is not a plain folder name.`,
    });
  },
);

describe('rate on close', () => {
  it('asks once per installed version unless reviewed, skipped or switched off', async () => {
    const asked: unknown[] = [];
    let mine: { version: string }[] = [];
    shell.handle({
      get_reviews: () => ({ summary: { avg: 0, ratingCount: 0, reviewCount: 0 }, reviews: [], mine, distribution: [] }),
    });
    records = [{ slug: 'a', installPath: '/g/a', version: '1.0', platform: 'pc' }];
    await store.hydrate([game('a', { displayVersion: 'Chapter 1', banner: 'https://cdn.test/b.png' })]);
    store.setSession(1, false);
    await store.bindRatePrompt(() => (o) => asked.push(o));
    const exit = async () => {
      shell.emit('game-exited', { slug: 'a', platform: 'pc' });
      await settle();
    };
    await exit();
    expect(asked).toEqual([
      expect.objectContaining({
        title: 'A',
        displayVersion: 'Chapter 1',
        version: '1.0',
        picture: 'https://cdn.test/b.png',
        dismissLabel: 'Not now',
      }),
    ]);
    mine = [{ version: '1.0' }];
    await exit();
    expect(asked).toHaveLength(1);
    mine = [];
    (asked[0] as { onDismiss: () => void }).onDismiss();
    await exit();
    expect(asked).toHaveLength(1);
    expect(localStorage.getItem('vzl_rateskip:a@1.0')).toBe('1');
    localStorage.clear();
    localStorage.setItem('vzl_rate_on_close', '0');
    await exit();
    expect(asked).toHaveLength(1);
    expect(shell.calls.filter((c) => c.name === 'get_reviews')).toHaveLength(2);
  });
});
