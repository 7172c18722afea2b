import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Game, InstallRecord } from '../api/types';
import { store } from '../model/store';
import { ME, game, resetStore, settle, viewContext } from '../testing/fixtures';
import { installFakeShell, removeFakeShell, type FakeShell } from '../testing/fake-shell';
import { nextViewOwner } from '../kit/lifecycle';
import { downloadsView, updatesView } from './downloads';
import { browseGroups, browseView, filterBar, filterGames, freshFilter, libraryView, type GameFilter } from './library';

let shell: FakeShell;
let records: InstallRecord[];
let installs: { args: Record<string, unknown>; resolve: (v: string) => void; reject: (e: string) => void }[];
let main: HTMLElement;

beforeEach(() => {
  localStorage.clear();
  document.body.replaceChildren();
  nextViewOwner();
  resetStore();
  records = [];
  installs = [];
  shell = installFakeShell({
    scan_installs: () => records,
    retag_version: () => null,
    cancel_install: () => null,
    discard_partial: () => null,
    install_game: (args) => new Promise<string>((resolve, reject) => installs.push({ args, resolve, reject })),
  });
  main = document.createElement('main');
  main.className = 'main-area';
  document.body.append(main);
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

const text = (sel: string) => [...main.querySelectorAll(sel)].map((e) => e.textContent);
const now = Date.now();
const daysAgo = (d: number) => Math.floor(now / 1000) - d * 86400;

describe('filterGames', () => {
  const list = [
    game('done-ntr', {
      completed: true,
      isNtr: true,
      ntrLevel: 2,
      requiredTier: 10,
      updatedAt: '2026-02-01',
      rating: { avg: 4.5, ratingCount: 1, reviewCount: 0 },
    }),
    game('dev', {
      requiredTier: 4,
      updatedAt: '2026-03-01',
      rating: { avg: 4.5, ratingCount: 2, reviewCount: 0 },
      releaseDate: 100,
    }),
    game('zero-ntr', { isNtr: true, ntrLevel: 0, updatedAt: '2026-01-01', releaseDate: 300 }),
    game('unrated', { updatedAt: '2026-04-01', rating: { avg: 5, ratingCount: 0, reviewCount: 0 } }),
  ];
  it.each([
    ['newest', {}, ['unrated', 'dev', 'done-ntr', 'zero-ntr']],
    ['best rated', { sort: 'rated' }, ['dev', 'done-ntr', 'unrated', 'zero-ntr']],
    ['release date, missing last', { sort: 'release' }, ['zero-ntr', 'dev', 'unrated', 'done-ntr']],
    ['in development', { status: 'dev' }, ['unrated', 'dev', 'zero-ntr']],
    ['completed', { status: 'done' }, ['done-ntr']],
    ['tier 4', { tier: '4' }, ['dev']],
    ['no NTR', { ntr: 'none' }, ['unrated', 'dev', 'zero-ntr']],
    ['NTR 2', { ntr: '2' }, ['done-ntr']],
  ] as [string, Partial<GameFilter>, string[]][])('%s', (_n, f, expected) => {
    expect(filterGames(list, { ...freshFilter(), ...f }).map((g) => g.slug)).toEqual(expected);
  });

  it('the tier select lists each tier once, ascending, as labels', () => {
    const el = document.createElement('div');
    el.insertAdjacentHTML('beforeend', String(filterBar(list, freshFilter())));
    expect([...el.querySelectorAll('#f-tier option')].map((o) => o.textContent)).toEqual(['All', 'Free', '$5', '$10']);
  });

  it('Browse groups: a new NTR game only under new releases; NTR level 0 under Non-NTR', () => {
    const games = [
      game('new-ntr', { isNtr: true, ntrLevel: 1, releaseDate: daysAgo(1) }),
      game('old-ntr', { isNtr: true, ntrLevel: 3, releaseDate: daysAgo(30) }),
      game('done', { isNtr: true, ntrLevel: 1, completed: true }),
      game('plain', { isNtr: true, ntrLevel: 0 }),
    ];
    const el = document.createElement('div');
    el.insertAdjacentHTML('beforeend', String(browseGroups(games, freshFilter(), now)));
    const groups = [...el.querySelectorAll('.grid-group')].map((g) => [
      g.querySelector('h3')!.textContent,
      [...g.querySelectorAll('.cv')].map((c) => c.getAttribute('data-slug')),
    ]);
    expect(groups).toEqual([
      ['✦ New releases', ['new-ntr']],
      ['In Development', ['old-ntr']],
      ['Completed', ['done']],
      ['Non-NTR', ['plain']],
    ]);
    el.replaceChildren();
    el.insertAdjacentHTML('beforeend', String(browseGroups(games.slice(1), { ...freshFilter(), status: 'dev' }, now)));
    expect(el.querySelector('.grid-group')).toBeNull();
    expect(el.querySelectorAll('.grid > .cv')).toHaveLength(3);
  });
});

describe('Library and Browse', () => {
  it('Library: empty state, counts, and the filter keeps the subtitle', async () => {
    await load([game('a'), game('b')]);
    libraryView(viewContext(main, [game('a'), game('b')]));
    expect(text('.empty-state h3')).toEqual(['No games installed yet']);
    expect(text('#f-tier option')).toEqual(['All']);
    nextViewOwner();
    await load([game('a'), game('b'), game('c')], { a: '1.0', b: '' });
    libraryView(viewContext(main, [game('a'), game('b'), game('c')]));
    expect(text('.tab-sub')).toEqual(['Games installed on this device · 2.']);
    const status = main.querySelector<HTMLSelectElement>('#f-status')!;
    status.value = 'done';
    status.dispatchEvent(new Event('change'));
    expect(text('.empty-msg')).toEqual(['No games match these filters.']);
    expect(text('.tab-sub')).toEqual(['Games installed on this device · 2.']);
  });

  it('a favourite toggle keeps the keyboard focus on its button', async () => {
    const games = [game('a'), game('b')];
    await load(games);
    browseView(viewContext(main, games));
    const button = () => main.querySelector<HTMLElement>('.cv[data-slug="b"] [data-favourite]')!;
    button().focus();
    button().click();
    expect(button().getAttribute('aria-pressed')).toBe('true');
    expect(document.activeElement).toBe(button());
  });

  it('a store change draws again only the regions it changed: the filter bar and the other cards stay', async () => {
    const games = [game('a'), game('b', { requiredTier: 10 })];
    await load(games, { a: '1.0', b: '1.0' });
    libraryView(viewContext(main, games));
    const bar = main.querySelector('.filter-bar');
    const tier = main.querySelector<HTMLSelectElement>('#f-tier')!;
    tier.focus();
    store.toggleFavourite('a');
    expect(main.querySelector('.cv[data-slug="a"] [data-favourite]')!.getAttribute('aria-pressed')).toBe('true');
    expect(main.querySelector('.filter-bar')).toBe(bar);
    expect(document.activeElement).toBe(tier);
  });

  it('Browse re-renders on store changes and moves progress bars in place', async () => {
    const games = [game('a')];
    await load(games);
    browseView(viewContext(main, games));
    main.querySelector<HTMLElement>('.cv .pill')!.click();
    await settle();
    expect(main.querySelector('.cv .pill')!.textContent).toBe('Installing… ✕');
    shell.emit('install-progress', { slug: 'a', platform: 'pc', done: 512, total: 1024, label: '' });
    expect(main.querySelector<HTMLElement>('[data-prog="a"]')!.style.width).toBe('50%');
    expect(main.querySelector('[data-proglabel="a"]')!.textContent).toBe('50% · 512 B / 1 KB');
    nextViewOwner();
    expect(store.topics.size).toBe(0);
  });
});

describe('Downloads', () => {
  it('lists the running job first, with progress, and acts on its rows', async () => {
    const games = [game('a'), game('b'), game('c'), game('other')];
    await load(games);
    downloadsView(viewContext(main, games.slice(0, 3)));
    expect(text('.empty-state h3')).toEqual(['No active downloads']);
    store.enqueue('b');
    store.enqueue('a');
    store.enqueue('other');
    await settle();
    expect(text('.dl-title')).toEqual(['B', 'A']);
    expect(text('.dl-row:first-child .dl-label')).toEqual(['Preparing']);
    expect(text('.dl-row:nth-child(2) .dl-label')).toEqual(['Queued']);
    shell.emit('install-progress', { slug: 'b', platform: 'pc', done: 1048576, total: 4194304, label: '' });
    expect(text('[data-proglabel="b"]')).toEqual(['Preparing · 25% · 1 MB / 4 MB']);
    main.querySelector<HTMLElement>('[data-action="pause"][data-slug="b"]')!.click();
    installs[0].reject('cancelled');
    await settle();
    expect(text('.dl-title')).toEqual(['A', 'B']);
    // A paused row keeps its bar and bytes beside "Paused".
    expect(text('.dl-row:nth-child(2) .dl-label')).toEqual(['Paused · 25% · 1 MB / 4 MB']);
    expect(main.querySelector<HTMLElement>('.dl-row:nth-child(2) [data-prog="b"]')!.style.width).toBe('25%');
    installs[1].reject('Download of a.bin failed: HTTP 404 Not Found');
    await settle();
    const failed = main.querySelector('.dl-row[data-slug="a"]')!;
    expect(failed.querySelector('.dl-error')!.textContent).toBe('Download of a.bin failed: HTTP 404 Not Found');
    expect([...failed.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Retry', 'Dismiss']);
    failed.querySelector<HTMLElement>('[data-action="dismiss"]')!.click();
    expect(text('.dl-title')).toEqual(['B']);
  });

  it('a locate shows as locating, without pause or cancel', async () => {
    const games = [game('a')];
    await load(games);
    shell.handle({ locate_existing: () => new Promise(() => {}) });
    void store.locateExisting('a', '/mnt/a');
    downloadsView(viewContext(main, games));
    await settle();
    expect(main.querySelectorAll('.dl-row-actions button')).toHaveLength(0);
    expect(text('.dl-label')).toEqual(['Locating']);
  });
});

describe('Updates', () => {
  const v2 = { version: '2.0', versionsNewestFirst: ['2.0', '1.0'] };
  it('keeps a row while its update runs, with a disabled button, until it is installed', async () => {
    const games = [game('a', v2), game('b', v2), game('locked', { ...v2, unlocked: false })];
    await load(games, { a: '1.0', b: '', locked: '1.0' });
    updatesView(viewContext(main, games));
    expect(text('.update-title')).toEqual(['A', 'B']);
    expect(text('.update-versions')).toEqual(['v1.0 → v2.0', 'v? → v2.0']);
    main.querySelector<HTMLElement>('.btn-update[data-slug="a"]')!.click();
    await settle();
    expect(text('.update-title')).toEqual(['A', 'B']);
    const button = main.querySelector<HTMLButtonElement>('.btn-update[data-slug="a"]')!;
    expect([button.disabled, button.textContent]).toEqual([true, 'Updating…']);
    main.querySelector<HTMLElement>('#update-all-btn')!.click();
    await settle();
    expect(installs.map((i) => i.args.slug)).toEqual(['a']);
    installs[0].resolve('2.0');
    await settle();
    expect(text('.update-title')).toEqual(['B']);
    expect(installs.map((i) => i.args.slug)).toEqual(['a', 'b']);
  });

  it('a paused update stays; a repair of an up-to-date game never shows', async () => {
    const games = [game('a', v2), game('c')];
    await load(games, { a: '1.0', c: '1.0' });
    updatesView(viewContext(main, games));
    store.enqueue('c');
    store.enqueue('a');
    await settle();
    expect(text('.update-title')).toEqual(['A']);
    expect(text('.btn-update')).toEqual(['Updating…']);
    store.pause('a');
    expect(text('.btn-update')).toEqual(['Update']);
  });

  it('offline shows only the reconnect text', async () => {
    const games = [game('a', v2)];
    await load(games, { a: '1.0' }, true);
    updatesView(viewContext(main, games));
    expect(text('.tab-view > p.muted')).toEqual(['Reconnect to check for game updates.']);
    expect(main.querySelector('.update-row')).toBeNull();
  });
});

describe('router', () => {
  it('gives each view a context and a fresh owner; a game page goes back to where it was opened', async () => {
    const { createRouter } = await import('../app/router');
    const { registrations } = await import('../app/registrations');
    const games = [game('a')];
    await load(games);
    const seen: string[] = [];
    const saved = { ...registrations.views };
    const gamePage = registrations.gamePage;
    let owners: { disposed: boolean }[] = [];
    registrations.views.calendar = (ctx) => {
      owners.push(ctx.owner);
      seen.push(`calendar from ${ctx.from}`);
    };
    registrations.gamePage = (ctx, g) => {
      owners.push(ctx.owner);
      seen.push(`${g.slug} back to ${ctx.from}`);
      ctx.back();
    };
    try {
      const active: string[] = [];
      const router = createRouter(
        main,
        { me: ME, games, osFamily: 'pc', selectPlatform: async () => games, logout: async () => {} },
        (id) => active.push(id),
      );
      router.navigate('browse');
      main.querySelector<HTMLElement>('.cv .cv-art')!.click();
      expect(seen).toEqual(['a back to browse']);
      expect(active).toEqual(['browse', '', 'browse']);
      router.navigate('calendar');
      router.navigate('nowhere');
      expect(seen).toEqual(['a back to browse', 'calendar from calendar']);
      expect(active.at(-1)).toBe('home');
      expect(owners.map((o) => o.disposed)).toEqual([true, true]);
      // Only Home, on screen now, still follows the model.
      nextViewOwner();
      expect(store.topics.size).toBe(0);
    } finally {
      Object.assign(registrations.views, saved);
      registrations.gamePage = gamePage;
      owners = [];
    }
  });
});
