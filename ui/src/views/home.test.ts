import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Game, InstallRecord } from '../api/types';
import { nextViewOwner } from '../kit/lifecycle';
import { forgetPictures, pictureFailed } from '../kit/pictures';
import { store } from '../model/store';
import { installFakeShell, removeFakeShell } from '../testing/fake-shell';
import { ME, game, resetStore, settle, viewContext } from '../testing/fixtures';
import type { ViewId } from '../kit/view';
import { homeView } from './home';
import { Carousel, FADE_MS, FADE_STEPS } from './home-model';

let main: HTMLElement;
let records: InstallRecord[];
let navigated: string[];
const daysAgo = (d: number) => Math.floor(Date.now() / 1000) - d * 86400;
const texts = (sel: string) => [...main.querySelectorAll(sel)].map((e) => e.textContent);
const activeSlide = () => [...main.querySelectorAll('.hero-slide')].findIndex((s) => s.classList.contains('active'));

beforeEach(() => {
  localStorage.clear();
  document.body.replaceChildren();
  nextViewOwner();
  resetStore();
  records = [];
  navigated = [];
  installFakeShell({ scan_installs: () => records, retag_version: () => null });
  main = document.createElement('main');
  main.className = 'main-area';
  document.body.append(main);
});
afterEach(() => {
  nextViewOwner();
  Carousel.stopAll();
  vi.useRealTimers();
  removeFakeShell();
});

async function open(games: Game[], installed: string[] = [], offline = false) {
  records = installed.map((slug) => ({ slug, installPath: `/g/${slug}`, version: '1.0', platform: 'pc' }));
  await store.hydrate(games);
  store.setSession(ME.userId, offline);
  show(games);
}

function show(games: Game[]) {
  homeView(viewContext(main, games, { from: 'home', navigate: (id: ViewId) => navigated.push(id) }));
}

describe('home view', () => {
  it('takes a cover or banner that fails to load for none: the title shows, now and when drawn again', async () => {
    forgetPictures();
    const pictures = { cover: 'https://cdn.test/c.png', banner: 'https://cdn.test/b.png' };
    await store.hydrate([]);
    store.calendar = [
      {
        gameSlug: 'soon',
        title: 'Soon',
        version: '0.2',
        date: '2026-07-01',
        coverUrl: 'https://cdn.test/s.png',
        tier: 10,
        isForecast: false,
        secondsUntil: 200000,
      },
    ];
    await open([game('g1', { title: 'Game 1', releaseDate: daysAgo(1), ...pictures })]);
    const shelfCard = () => main.querySelector<HTMLElement>('.shelf .cv[data-slug="g1"]')!;
    const soonCard = () => main.querySelector<HTMLElement>('.cv--soon')!;
    const slide = () => main.querySelector<HTMLElement>('.hero-slide')!;
    // While the pictures load, the card titles wait under them (shown only with pictures hidden).
    expect([shelfCard(), soonCard()].map((c) => c.querySelector('.cv-title')!.className)).toEqual([
      'cv-title cv-title--over',
      'cv-title cv-title--over',
    ]);
    expect(slide().classList.contains('hero--img')).toBe(true);

    for (const url of ['https://cdn.test/b.png', 'https://cdn.test/c.png', 'https://cdn.test/s.png'])
      pictureFailed(url);
    for (const [name, el] of [
      ['card', shelfCard().querySelector<HTMLElement>('.cv-art-bg')!],
      ['soon', soonCard().querySelector<HTMLElement>('.cv-art-bg')!],
      ['hero', slide().querySelector<HTMLElement>('.banner-art')!],
    ] as const) {
      expect([name, el.classList.contains('picture-failed'), el.style.backgroundImage]).toEqual([
        name,
        true,
        expect.stringContaining('linear-gradient'),
      ]);
    }

    store.toggleFavourite('g1');
    expect([shelfCard(), soonCard()].map((c) => c.querySelector('.cv-title')!.className)).toEqual([
      'cv-title',
      'cv-title',
    ]);
    expect(main.querySelector('[data-picture]')).toBeNull();
    expect(slide().classList.contains('hero--img')).toBe(false);
    expect(texts('.hero-slide .hero-title')).toEqual(['Game 1']);
  });

  it('shows fresh games in the carousel, re-renders on a store change with the same slide and scroll', async () => {
    const games = [1, 2, 3, 4].map((n) =>
      game(`g${n}`, {
        title: `Game ${n}`,
        releaseDate: daysAgo(n),
        updatedAt: `2026-06-0${9 - n}`,
        patchNotes: n === 1 ? 'Fixed\nthings' : '',
      }),
    );
    await open(games);
    expect(texts('.hero-slide .hero-title')).toEqual(['Game 1', 'Game 2', 'Game 3', 'Game 4']);
    expect(texts('.hero-ribbon')[0]).toBe('✦ JUST DROPPEDv1.0 · Yesterday');
    expect(main.querySelectorAll('.hero-dot')).toHaveLength(4);

    main.querySelector<HTMLElement>('.hero-dot[data-i="2"]')!.click();
    expect(activeSlide()).toBe(2);
    main.scrollTop = 120;
    store.toggleFavourite('g3');
    expect(activeSlide()).toBe(2);
    expect(main.scrollTop).toBe(120);
    expect(texts('.shelf-head h3')[0]).toBe('Favourites 1');

    main.querySelector<HTMLElement>('.hero-notes-btn')!.click();
    expect(document.querySelector('.modal h3')!.textContent).toBe('Game 1 — v1.0 patch notes');
    expect(document.querySelector('.modal .changelog-text')!.textContent).toBe('Fixed\nthings');
  });

  it('moves the slides every 6 s and stops when the view goes', async () => {
    await open([game('a', { releaseDate: daysAgo(1) }), game('b', { releaseDate: daysAgo(2) })]);
    vi.useFakeTimers();
    show([game('a', { releaseDate: daysAgo(1) }), game('b', { releaseDate: daysAgo(2) })]);
    vi.advanceTimersByTime(6000);
    expect(activeSlide()).toBe(1);
    nextViewOwner();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a turn cross-fades in a few steps, the page still between them; a start or redraw shows its slide at once', async () => {
    const games = ['a', 'b', 'c'].map((slug, n) => game(slug, { releaseDate: daysAgo(n + 1) }));
    await open(games);
    vi.useFakeTimers();
    show(games);
    const carousel = () => main.querySelector<HTMLElement>('.hero-carousel')!;
    const fade = () => carousel().style.getPropertyValue('--fade');
    const marked = (cls: string) =>
      [...main.querySelectorAll<HTMLElement>(`.${cls}`)].map((el) => el.dataset.slug ?? `dot ${el.dataset.i}`);
    expect([fade(), marked('leaving'), marked('entering')]).toEqual(['', [], []]);

    // Each step is one change of --fade; the last one leaves the turned carousel as a start draws it.
    vi.advanceTimersByTime(6000);
    expect([marked('leaving'), marked('entering'), activeSlide()]).toEqual([['a', 'dot 0'], ['b', 'dot 1'], 1]);
    const seen = [fade()];
    for (let k = 1; k < FADE_STEPS; k++) {
      vi.advanceTimersByTime(FADE_MS / FADE_STEPS);
      seen.push(fade());
    }
    expect(seen).toEqual([...Array.from({ length: FADE_STEPS - 1 }, (_, k) => String((k + 1) / FADE_STEPS)), '']);
    expect([marked('leaving'), marked('entering')]).toEqual([[], []]);

    // A dot clicked mid-turn starts its own turn from the slide shown; a redraw mid-turn shows the slide at once.
    vi.advanceTimersByTime(6000);
    main.querySelector<HTMLElement>('.hero-dot[data-i="0"]')!.click();
    expect([marked('leaving'), marked('entering'), fade()]).toEqual([
      ['c', 'dot 2'],
      ['a', 'dot 0'],
      String(1 / FADE_STEPS),
    ]);
    store.toggleFavourite('b');
    expect([marked('leaving'), marked('entering'), fade(), activeSlide()]).toEqual([[], [], '', 0]);
    vi.advanceTimersByTime(FADE_MS);
    expect([marked('leaving'), marked('entering'), fade(), activeSlide()]).toEqual([[], [], '', 0]);

    // With reduced motion asked for, a turn shows the next slide at once.
    vi.stubGlobal('matchMedia', () => ({ matches: true }));
    vi.advanceTimersByTime(6000);
    expect([marked('leaving'), marked('entering'), fade(), activeSlide()]).toEqual([[], [], '', 1]);
    vi.unstubAllGlobals();
  });

  it('a single slide has no dots; an empty catalogue says so', async () => {
    await open([game('only', { releaseDate: daysAgo(1) })]);
    expect(main.querySelectorAll('.hero-slide')).toHaveLength(1);
    expect(main.querySelector('.hero-dots')).toBeNull();
    await open([]);
    expect(main.querySelector('.hero-carousel')).toBeNull();
    expect(texts('.empty-msg')).toEqual(['No games available yet. Try Refresh.']);
  });

  it('offline: hero buttons of games without an install are disabled; updates out of reach stay installed', async () => {
    const games = [
      game('here', { releaseDate: daysAgo(1), version: '2.0', versionsNewestFirst: ['2.0', '1.0'] }),
      game('away', { releaseDate: daysAgo(2) }),
    ];
    await open(games, ['here'], true);
    const buttons = [...main.querySelectorAll<HTMLButtonElement>('.hero-action-btn')].map((b) => [
      b.dataset.slug,
      b.textContent,
      b.disabled,
    ]);
    expect(buttons).toEqual([
      ['here', '▶ Play', false],
      ['away', '⬇ Install v1.0', true],
    ]);
    expect(texts('.shelf-head h3')).toEqual(['✦ New releases 2', '▶ Installed 1']);
  });

  it('a store change draws again only what it changed: the carousel and the other shelves stay', async () => {
    const games = [game('new', { releaseDate: daysAgo(1) }), game('here'), game('there')];
    await open(games, ['here', 'there']);
    store.toggleFavourite('there');
    const carousel = main.querySelector('.hero-carousel');
    const shelves = () => [...main.querySelectorAll<HTMLElement>('.shelf')];
    const before = new Map(shelves().map((el) => [el.dataset.shelf, el]));
    store.toggleFavourite('here');
    expect(main.querySelector('.hero-carousel')).toBe(carousel);
    const redrawn = shelves()
      .filter((el) => before.get(el.dataset.shelf) !== el)
      .map((el) => el.dataset.shelf);
    expect(redrawn).toEqual(['favourites', 'installed']);
  });

  it('lists upcoming releases as static cards and sends "See all" to its view', async () => {
    const soon = [
      {
        date: '2026-07-01',
        gameSlug: 'soon',
        title: 'Soon',
        version: '0.2',
        coverUrl: 'data:image/png;base64,AA',
        tier: 10,
        isForecast: false,
        secondsUntil: 200000,
      },
    ];
    await store.hydrate([]);
    store.calendar = soon;
    await open([game('old', { releaseDate: daysAgo(100), updatedAt: '2020-01-01' })]);
    const card = main.querySelector<HTMLElement>('.cv--soon')!;
    expect(card.getAttribute('aria-label')).toBe('Upcoming: Soon v0.2, in 2d, $10 tier');
    expect(card.querySelector('.cv-title')!.textContent).toBe('Soon');
    expect(card.querySelector<HTMLElement>('.cv-art-bg')!.getAttribute('style')).toContain('linear-gradient(160deg');
    main.querySelector<HTMLElement>('[data-goto="calendar"]')!.click();
    main.querySelector<HTMLElement>('[data-goto="browse"]')!.click();
    expect(navigated).toEqual(['calendar', 'browse']);
    await settle();
  });

  it('draws a screenful of each shelf first and the rest of its cards after the first frame, each card working', async () => {
    const games = Array.from({ length: 12 }, (_, n) =>
      game(`g${n}`, { title: `Game ${n}`, releaseDate: daysAgo(30 + n) }),
    );
    const ctx = viewContext(main, games, { from: 'home' });
    await store.hydrate(games);
    store.setSession(ME.userId, false);
    homeView(ctx);
    const shelf = () => main.querySelectorAll<HTMLElement>('[data-shelf="available"] .shelf-row > .cv');
    expect(shelf()).toHaveLength(8);
    expect(main.querySelector('[data-shelf="available"] .shelf-count')!.textContent).toBe('12');
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 10)));
    expect([...shelf()].map((c) => c.dataset.slug)).toEqual(games.map((g) => g.slug));
    shelf()[11]!.click();
    expect(ctx.opened).toEqual(['g11']);
    await settle();
  });
});
