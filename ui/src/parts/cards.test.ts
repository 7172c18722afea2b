import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Game, InstallRecord } from '../api/types';
import { bindCards, byRecentUpdate, cardAction, gameCard } from './cards';
import { placeholderGradient, slugHue } from '../kit/format';
import { setHtml, trusted } from '../kit/safe';
import { store } from '../model/store';
import { ME, game, resetStore, settle, viewContext } from '../testing/fixtures';
import { installFakeShell, removeFakeShell, type FakeShell } from '../testing/fake-shell';

let shell: FakeShell;
let records: InstallRecord[];
let opened: string[] = [];

beforeEach(() => {
  localStorage.clear();
  document.body.replaceChildren();
  resetStore();
  records = [];
  shell = installFakeShell({
    scan_installs: () => records,
    retag_version: () => null,
    install_game: () => new Promise(() => {}),
    cancel_install: () => null,
    discard_partial: () => null,
    launch_game: () => {
      throw 'No game executable found in that folder.';
    },
  });
});
afterEach(removeFakeShell);

async function load(games: Game[], installed: Record<string, string> = {}, offline = false) {
  records = Object.entries(installed).map(([slug, version]) => ({
    slug,
    installPath: `/g/${slug}`,
    version,
    platform: 'pc',
  }));
  await store.hydrate(games);
  store.setSession(ME.userId, offline);
}

function card(g: Game): HTMLElement {
  const host = document.createElement('div');
  host.className = 'main-area';
  setHtml(host, gameCard(g));
  document.body.append(host);
  return host.firstElementChild as HTMLElement;
}

const gated = { version: '2.0', unlockTier: 10, unlocksAt: null };

describe('card pill', () => {
  const pill = (el: HTMLElement) => {
    const p = el.querySelector<HTMLElement>('.pill')!;
    return [p.tagName.toLowerCase(), p.className, p.textContent];
  };
  it.each([
    ['locked', { unlocked: false, requiredTier: 9 }, {}, false, ['button', 'pill pill-upgrade', '⬆ $10']],
    ['offline, not installed', {}, {}, true, ['span', 'pill', 'Connect to install']],
    ['not installed', {}, {}, false, ['button', 'pill pill-install', 'Install']],
    ['installed', {}, { a: '1.0' }, false, ['button', 'pill pill-play', '▶ Play']],
    [
      'update available',
      { version: '2.0', versionsNewestFirst: ['2.0', '1.0'] },
      { a: '1.0' },
      false,
      ['button', 'pill pill-play', '▶ Play'],
    ],
  ] as [string, Partial<Game>, Record<string, string>, boolean, string[]][])(
    '%s',
    async (_n, fields, installed, offline, expected) => {
      await load([game('a', fields)], installed, offline);
      expect(pill(card(game('a', fields)))).toEqual(expected);
    },
  );

  it('follows the queue: installing, queued, paused', async () => {
    const games = [game('a'), game('b')];
    await load(games);
    store.enqueue('a');
    store.enqueue('b');
    await settle();
    expect(pill(card(games[0]))).toEqual(['button', 'pill pill-installing', 'Installing… ✕']);
    expect(pill(card(games[1]))).toEqual(['button', 'pill pill-installing', 'Queued ✕']);
    store.pause('a');
    expect(pill(card(games[0]))).toEqual(['button', 'pill pill-install', '▶ Resume']);
  });
});

describe('card markup', () => {
  it('shows the veil, markers, rating chip, platform chips and placeholder art', async () => {
    const g = game('ab', {
      title: '<Tom & "Jerry">',
      unlocked: false,
      requiredTier: 24,
      rating: { avg: 4, ratingCount: 1, reviewCount: 0 },
      platforms: { pc: true, mac: false },
      isNtr: true,
      ntrLevel: 2,
      releaseDate: Math.floor(Date.now() / 1000) - 3600,
    });
    await load([g]);
    const el = card(g);
    expect(el.className).toBe('cv cv--fresh cv--locked');
    expect(el.querySelector('.cv-veil-text')!.textContent).toBe('Unlock at$25 tier');
    expect(el.querySelector('.cv-title')!.textContent).toBe('<Tom & "Jerry">');
    expect(el.querySelector('.cv-favourite')!.getAttribute('aria-label')).toBe('Favourite <Tom & "Jerry">');
    expect(el.querySelector('.cv-rate')!.getAttribute('title')).toBe('4.0 from 1 rating');
    expect([...el.querySelectorAll('.cv-plat')].map((p) => p.className)).toEqual([
      'cv-plat',
      'cv-plat cv-plat-off',
      'cv-plat cv-plat-off',
    ]);
    expect(el.querySelectorAll('.ntr-flame.active')).toHaveLength(2);
    expect(el.querySelector('.cv-new')!.textContent).toBe('✦ NEW');
    expect(slugHue('ab')).toBe(195);
    expect(slugHue('zz')).toBe(244);
    expect(el.querySelector<HTMLElement>('.cv-art-bg')!.getAttribute('style')).toBe(
      `background-image:${placeholderGradient('ab')}`,
    );
  });

  it('refuses a cover address that is not http(s) and keeps a hostile one inside its src', async () => {
    const hostile = game('a', { cover: `https://cdn.test/a.png" onerror="alert(1)"><script>alert(1)</script>` });
    const script = game('b', { cover: 'javascript:alert(1)' });
    await load([hostile, script]);
    const art = card(hostile).querySelector('.cv-art')!;
    const img = art.querySelector('img.cv-art-bg')!;
    expect(img.getAttribute('src')).toMatch(/^https:\/\/cdn\.test\/[^"<>]*$/);
    expect([img.getAttribute('loading'), img.getAttribute('decoding'), img.hasAttribute('onerror')]).toEqual([
      'lazy',
      'async',
      false,
    ]);
    expect(art.querySelector('script')).toBeNull();
    const refused = card(script);
    expect(refused.querySelector('.cv-art-bg')!.getAttribute('style')).toBe(
      `background-image:${placeholderGradient('b')}`,
    );
    expect(refused.querySelector('.cv-title')!.textContent).toBe('B');
  });

  it('gates the update of a locked installed game and marks a pending newer release', async () => {
    const locked = game('a', { unlocked: false, requiredTier: 9, version: '2.0', versionsNewestFirst: ['2.0', '1.0'] });
    const older = game('b', { olderRelease: true, pending: gated, versionsNewestFirst: ['2.0', '1.0'] });
    await load([locked, older], { a: '1.0', b: '1.0' });
    const a = card(locked);
    expect(a.querySelector('[data-update]')).toBeNull();
    expect(a.querySelector('[data-upgrade-now]')!.textContent).toBe('⬆ $10');
    const b = card(older);
    expect(b.querySelector('[data-pending-upgrade]')!.textContent).toBe('🔒 Latest v2.0 · $10');
    expect(b.querySelector('.cv-version')!.textContent).toBe('v1.0 · OLDER');
  });
});

describe('card handling', () => {
  it('routes clicks by target and keys by focus', async () => {
    const games = [game('a'), game('b', { unlocked: false, requiredTier: 5 })];
    await load(games);
    const host = document.createElement('div');
    host.className = 'main-area';
    setHtml(host, trusted(games.map((g) => String(gameCard(g))).join('')));
    document.body.append(host);
    const ctx = viewContext(host, games);
    opened = ctx.opened;
    bindCards(host, ctx);
    const [a, b] = [...host.querySelectorAll<HTMLElement>('.cv')];
    a.querySelector<HTMLElement>('[data-favourite]')!.click();
    expect(store.isFavourite('a')).toBe(true);
    b.querySelector<HTMLElement>('.pill')!.click();
    await settle();
    expect(shell.ops).toEqual([{ op: 'openUrl', arg: 'https://patreon.test/studio' }]);
    b.querySelector<HTMLElement>('.cv-art')!.click();
    a.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    // Keys on a button inside the card are the button's own (Enter on the favourite toggles it).
    a.querySelector('[data-favourite]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    a.querySelector('.pill')!.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    expect(opened).toEqual(['b', 'a']);
    a.querySelector<HTMLElement>('.pill')!.click();
    await settle();
    expect(store.get('a').status).toBe('downloading');
  });

  it('shows the offline alert and the launch failure text', async () => {
    const g = game('a');
    await load([g], {}, true);
    await cardAction(g, ME);
    expect(document.querySelector('.modal h3')!.textContent).toBe('Offline');
    expect(document.querySelector('.modal-body')!.textContent).toBe('Reconnect to install this game.');
    document.body.replaceChildren();
    await load([g], { a: '1.0' });
    await cardAction(g, ME);
    expect(document.querySelector('.modal h3')!.textContent).toBe("Couldn't launch A");
    expect(document.querySelector('.modal-body')!.textContent).toBe('No game executable found in that folder.');
  });
});

it('byRecentUpdate: newer updatedAt first, then smaller displayOrder', () => {
  const list = [
    game('a', { updatedAt: '2026-01-01', displayOrder: 2 }),
    game('b', { updatedAt: '2026-03-01' }),
    game('c', { updatedAt: '2026-01-01', displayOrder: 1 }),
    game('d', { updatedAt: '' }),
  ];
  expect(list.sort(byRecentUpdate).map((g) => g.slug)).toEqual(['b', 'c', 'a', 'd']);
});
