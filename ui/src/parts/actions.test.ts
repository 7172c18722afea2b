import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Game, InstallRecord } from '../api/types';
import type { GameView, Status } from '../model/store';
import { store } from '../model/store';
import { ME, game, resetStore } from '../testing/fixtures';
import { installFakeShell, removeFakeShell } from '../testing/fake-shell';
import { CARD_PLACE, HERO_PLACE, gameAction, gameLock, pagePlace, type ActionPlace, type GameAction } from './actions';

let records: InstallRecord[];

beforeEach(() => {
  localStorage.clear();
  resetStore();
  records = [];
  installFakeShell({ scan_installs: () => records, retag_version: () => null });
});
afterEach(removeFakeShell);

async function load(games: Game[], installed: Record<string, string> = {}) {
  records = Object.entries(installed).map(([slug, version]) => ({
    slug,
    installPath: `/g/${slug}`,
    version,
    platform: 'pc',
  }));
  await store.hydrate(games);
  store.setSession(ME.userId, false);
}

const gated = { version: '2.0', unlockTier: 10, unlocksAt: null };

describe('gameLock', () => {
  it.each([
    [
      'unlocked, not installed',
      {},
      undefined,
      { locked: false, onDisk: false, gatedNewer: false, updateGated: false, unlockTier: 0 },
    ],
    [
      'locked, not installed',
      { unlocked: false, requiredTier: 10 },
      undefined,
      { locked: true, onDisk: false, unlockTier: 10 },
    ],
    [
      'locked, installed with an empty version',
      { unlocked: false, requiredTier: 10 },
      '',
      { locked: false, onDisk: true },
    ],
    [
      'locked with a newer version installed',
      { unlocked: false, requiredTier: 10, version: '2.0', versionsNewestFirst: ['2.0', '1.0'] },
      '1.0',
      { locked: false, updateGated: true },
    ],
    [
      'older release with a pending version',
      { olderRelease: true, pending: gated, versionsNewestFirst: ['2.0', '1.0'] },
      '1.0',
      { gatedNewer: true, unlockTier: 10, latestVersion: '2.0' },
    ],
    [
      'older release with the pending version installed',
      { olderRelease: true, pending: gated, versionsNewestFirst: ['2.0', '1.0'] },
      '2.0',
      { gatedNewer: false, latestVersion: '2.0' },
    ],
  ] as [string, Partial<Game>, string | undefined, object][])('%s', async (_name, fields, installed, expected) => {
    const g = game('a', fields);
    await load([g], installed === undefined ? {} : { a: installed });
    expect(gameLock(g)).toMatchObject(expected);
  });
});

function view(status: Status, fields: Partial<GameView> = {}): GameView {
  const installed = status === 'installed' || status === 'update-available' || status === 'playing';
  return {
    status,
    downloadFailed: false,
    progressLabel: '',
    locating: false,
    ...(installed ? { installedVersion: '1.0', installPath: '/games/x' } : {}),
    ...fields,
  };
}

describe('the action of a game', () => {
  const PAGE = pagePlace(false);
  const REVEAL = pagePlace(true);
  const free = game('f', { version: '1.2' });
  const locked = game('l', { unlocked: false, requiredTier: 10, version: '3.0' });
  const locating = view('downloading', { locating: true });
  it.each([
    ['hero', HERO_PLACE, free, view('playing'), false, { kind: 'stop', label: '■ Stop' }],
    ['hero', HERO_PLACE, free, view('downloading'), false, { kind: 'cancel', label: 'Installing…' }],
    ['hero', HERO_PLACE, free, view('queued'), false, { kind: 'cancel', label: 'Queued' }],
    ['hero', HERO_PLACE, free, view('installed'), false, { kind: 'play', label: '▶ Play' }],
    ['hero', HERO_PLACE, free, view('update-available'), false, { kind: 'play', label: '▶ Play' }],
    ['hero', HERO_PLACE, free, view('paused'), false, { kind: 'resume', label: '▶ Resume' }],
    ['hero', HERO_PLACE, free, view('not-installed'), false, { kind: 'install', label: '⬇ Install v1.2' }],
    [
      'hero',
      HERO_PLACE,
      locked,
      view('not-installed'),
      false,
      { kind: 'upgrade', label: '⬆ Upgrade to $10 to unlock' },
    ],
    ['hero', HERO_PLACE, free, view('not-installed'), true, { kind: 'offline', label: '⬇ Install v1.2' }],
    ['card', CARD_PLACE, locked, view('not-installed'), false, { kind: 'upgrade', label: '⬆ $10' }],
    ['card', CARD_PLACE, free, view('not-installed'), true, { kind: 'offline', label: 'Connect to install' }],
    ['card', CARD_PLACE, free, view('paused'), true, { kind: 'offline', label: 'Connect to install' }],
    ['card', CARD_PLACE, free, view('not-installed'), false, { kind: 'install', label: 'Install' }],
    ['card', CARD_PLACE, free, view('downloading'), false, { kind: 'cancel', label: 'Installing… ✕' }],
    ['card', CARD_PLACE, free, view('queued'), false, { kind: 'cancel', label: 'Queued ✕' }],
    ['card', CARD_PLACE, free, locating, false, { kind: 'locating', label: 'Locating…' }],
    ['card', CARD_PLACE, free, view('installed'), true, { kind: 'play', label: '▶ Play' }],
    ['page', PAGE, free, view('not-installed'), false, { kind: 'install', label: '⬇ Install v1.2' }],
    ['page', PAGE, free, view('installed'), false, { kind: 'play', label: '▶ Play' }],
    ['page', REVEAL, free, view('installed'), false, { kind: 'reveal', label: '📂 Reveal in folder' }],
    ['page', REVEAL, free, view('playing'), false, { kind: 'stop', label: '■ Stop' }],
    ['page', PAGE, locked, view('not-installed'), false, { kind: 'upgrade', label: '⬆ Upgrade to $10' }],
    ['page', PAGE, free, view('not-installed'), true, { kind: 'offline', label: 'Connect to install' }],
    ['page', PAGE, free, locating, false, { kind: 'locating', label: 'Installing…' }],
  ] as [string, ActionPlace, Game, GameView, boolean, GameAction][])(
    '%s: %#',
    (_place, place, g, v, offline, expected) => {
      expect(gameAction(g, v, gameLock(g, v), offline, place)).toEqual(expected);
    },
  );
});
