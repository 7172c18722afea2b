// The Sprites view in the page: its preparation against the fake shell and
// the sprite scheme's answers, and the view driven by clicks.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Disposables } from '../kit/lifecycle';
import { installFakeShell, removeFakeShell } from '../testing/fake-shell';
import fixture from '../../../tests/fixtures/sprites/manifest.json';
import type { SpriteManifest } from './manifest';
import { prepareSprites, showSpritesView, type SpriteGame, type SpritesHost } from './viewer';

const GAMES: SpriteGame[] = [
  { slug: 'a', title: 'Game A', cover: 'https://example.com/a.png' },
  { slug: 'b', title: 'Game B', cover: '' },
  { slug: 'c', title: 'Game C', cover: '' },
];

function manifest(): SpriteManifest {
  return structuredClone(fixture) as SpriteManifest;
}

let main: HTMLElement;
let owner: Disposables;
let reopened: number;

function host(hideSpoilers = false): SpritesHost {
  return { osFamily: 'pc', hideSpoilers, reopen: () => reopened++, owner };
}

beforeEach(() => {
  main = document.createElement('main');
  document.body.append(main);
  owner = new Disposables();
  reopened = 0;
  localStorage.clear();
});

afterEach(() => {
  owner.dispose();
  main.remove();
  removeFakeShell();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const texts = (selector: string) => [...main.querySelectorAll(selector)].map((e) => e.textContent);
const click = (selector: string) => {
  const el = main.querySelector<HTMLElement>(selector);
  if (!el) throw new Error(`nothing matches ${selector}`);
  el.click();
};
const layers = () =>
  [...main.querySelectorAll('.sprite-figure img')].map((i) =>
    decodeURIComponent(i.getAttribute('src')!).split('/').slice(-2).join('/'),
  );
const settle = () => new Promise((r) => setTimeout(r, 20));

describe('prepareSprites', () => {
  it('keeps the games with a usable set, published first, and drops characters this install lacks', async () => {
    const text = JSON.stringify(manifest());
    const shell = installFakeShell({
      sprite_published_get: ({ slug }) => {
        if (slug === 'c') throw 'HTTP status server error (500 Internal Server Error)';
        return slug === 'a' ? null : text;
      },
      sprite_manifest_get: ({ slug }) => (slug === 'a' ? text : '{"manifestVersion":1}'),
    });
    const probed: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      probed.push(decodeURIComponent(url));
      return new Response('', { status: url.includes('ghost') ? 404 : 200 });
    });
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    localStorage.setItem('vzl.sprites.game', 'gone');

    const r = await prepareSprites(GAMES, 'pc');
    expect(r.games.map((g) => g.slug)).toEqual(['a', 'b']);
    expect(r.slug).toBe('a');
    expect(r.manifest?.characters.map((c) => c.id)).toEqual(['aria', 'hero']);
    expect(info).toHaveBeenCalledWith('sprites: a — not in this install: ghost');
    expect(localStorage.getItem('vzl.sprites.game')).toBe('gone');
    expect(probed).toContain('sprite://localhost/a/images/sprites/ghost/missing.png');
    // One request at a time, published before local, with the machine's platform.
    expect(shell.calls.slice(0, 4).map((c) => `${c.name} ${c.args.slug}`)).toEqual([
      'sprite_published_get a',
      'sprite_manifest_get a',
      'sprite_published_get b',
      'sprite_published_get c',
    ]);
    expect(shell.calls[0].args.platform).toBe('pc');
  });

  it('reads a manifest that begins with a byte-order mark', async () => {
    installFakeShell({
      sprite_published_get: () => `\uFEFF${JSON.stringify(manifest())}`,
      sprite_manifest_get: () => null,
    });
    vi.stubGlobal('fetch', async () => new Response('', { status: 200 }));
    const r = await prepareSprites(GAMES.slice(0, 1), 'pc');
    expect(r.slug).toBe('a');
    expect(r.manifest?.characters.map((c) => c.id)).toEqual(['aria', 'hero', 'ghost']);
  });

  it('answers no manifest and no game when nothing has a set', async () => {
    installFakeShell({ sprite_published_get: () => null, sprite_manifest_get: () => null });
    expect(await prepareSprites(GAMES, 'pc')).toEqual({ manifest: null, games: [], slug: '' });
  });
});

describe('the view', () => {
  beforeEach(() => {
    installFakeShell();
  });

  it('shows the empty page with a static game bar', () => {
    showSpritesView(main, null, [], '', host());
    expect(texts('.sprite-empty-lead')).toEqual(['Nothing to show yet.']);
    expect(texts('.gp-current .gp-title')).toEqual(['Sprites']);
    expect(main.querySelector('[data-gp-toggle]')).toBeNull();
    expect(main.querySelector('.sprite-empty')?.textContent).toContain('Browse all');
  });

  it('shows the cast, the composite layers and the panel; options and expressions change the stack', async () => {
    showSpritesView(main, manifest(), GAMES.slice(0, 1), 'a', host());
    expect(texts('.cast-name')).toEqual(['Aria', 'Hero', 'Ghost']);
    expect(texts('.cast-badge')).toEqual(['PNG', 'L2D', 'PNG']);
    expect(main.querySelector('[data-cast="aria"]')?.getAttribute('aria-pressed')).toBe('true');
    // The face axis is an expression axis: the expression list stands for it.
    expect(texts('.sprite-axis-head > span:first-child')).toEqual(['Body', 'Head', 'Outfit', 'Hair', 'Expression']);
    expect(layers()).toEqual(['aria/body.png', 'aria/head.png', 'aria/outfit_dress.png', 'aria/face_smile.png']);
    expect(texts('.sprite-expressions .sprite-count')).toEqual(['2/2']);

    // A spoiler is veiled: the first click reveals it, the second chooses it.
    expect(main.querySelector('[data-opt="coat"]')?.classList.contains('spoiler')).toBe(true);
    click('[data-opt="coat"]');
    expect(main.querySelector('[data-opt="coat"]')?.classList.contains('spoiler')).toBe(false);
    expect(main.querySelector('[data-opt="coat"]')?.getAttribute('aria-pressed')).toBe('false');
    click('[data-opt="coat"]');
    click('[data-opt="long"]');
    click('[data-opt="short"]');
    click('[data-expr="frown"]');
    await settle();
    expect(layers()).toEqual([
      'aria/body.png',
      'aria/head.png',
      'aria/outfit_coat.png',
      'aria/hair_long.png',
      'aria/hair_short.png',
      'aria/face_frown.png',
    ]);
    expect(texts('.sprite-chip')).toEqual([
      'Body Base',
      'Head Head',
      'Outfit Ferry coat',
      'Hair Long + Short',
      'Face Smile',
      'Expression Frown',
    ]);
    click('[data-none="hair"]');
    await settle();
    expect(main.querySelector('[data-none="hair"]')?.getAttribute('aria-pressed')).toBe('true');
    expect(layers()).not.toContain('aria/hair_long.png');
  });

  it('hides spoilers when pictures are hidden, and filters expressions by id', () => {
    showSpritesView(main, manifest(), GAMES.slice(0, 1), 'a', host(true));
    expect(main.querySelector('[data-opt="coat"]')).toBeNull();
    const field = main.querySelector<HTMLInputElement>('.sprite-filter')!;
    field.value = 'zzz';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    expect(texts('.sprite-expressions .sprite-count')).toEqual(['0/2']);
    expect(main.querySelectorAll('[data-expr]')).toHaveLength(0);
    expect(document.activeElement).toBe(main.querySelector('.sprite-filter'));
  });

  it('zooms within 40 to 400 % by buttons and wheel, drags, and resets', () => {
    showSpritesView(main, manifest(), GAMES.slice(0, 1), 'a', host());
    const art = () => main.querySelector<HTMLElement>('.sprite-art')!.style.transform;
    for (let i = 0; i < 20; i++) click('[data-zoom="+"]');
    expect(texts('.sprite-zoom-label')).toEqual(['400%']);
    for (let i = 0; i < 40; i++)
      main
        .querySelector('.sprite-stage-art')!
        .dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: 3 }));
    expect(texts('.sprite-zoom-label')).toEqual(['40%']);
    const stage = main.querySelector('.sprite-stage-art')!;
    const at = (type: string, x: number, y: number) =>
      stage.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, pointerId: 1, clientX: x, clientY: y }));
    at('pointerdown', 10, 10);
    expect(main.querySelector('.sprite-stage')?.classList.contains('is-dragging')).toBe(true);
    at('pointermove', 30, 5);
    at('pointerup', 30, 5);
    expect(art()).toBe('translate(20px, -5px) scale(0.4)');
    click('[data-zoom="reset"]');
    expect(texts('.sprite-zoom-label')).toEqual(['100%']);
    expect(art()).toBe('translate(0px, 0px) scale(1)');
  });

  it('a Live2D character without a model says so', () => {
    const m = manifest();
    m.characters[1].axes[0].options[0].model = undefined;
    showSpritesView(main, m, GAMES.slice(0, 1), 'a', host());
    click('[data-cast="hero"]');
    expect(texts('.sprite-status')).toEqual(['Hero has no model file in the manifest.']);
    expect(texts('.sprite-preview-note')).toEqual([]);
  });

  it('the game bar lists the games, switches on a choice and closes on Escape', () => {
    showSpritesView(main, manifest(), GAMES.slice(0, 2), 'b', host());
    const menu = () => main.querySelector<HTMLElement>('.gp-menu')!;
    expect(texts('.gp-current .gp-title')).toEqual(['Game B']);
    expect(menu().hidden).toBe(true);
    click('[data-gp-toggle]');
    expect(menu().hidden).toBe(false);
    expect(texts('.gp-item .gp-title')).toEqual(['Game A', 'Game B']);
    expect(main.querySelector('[data-gp-game="b"]')?.getAttribute('aria-selected')).toBe('true');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(menu().hidden).toBe(true);
    click('[data-gp-toggle]');
    click('[data-gp-game="a"]');
    expect(localStorage.getItem('vzl.sprites.game')).toBe('a');
    expect(reopened).toBe(1);
  });

  it('lets go of its listeners when its owner is disposed', () => {
    showSpritesView(main, manifest(), GAMES.slice(0, 1), 'a', host());
    owner.dispose();
    click('[data-zoom="+"]');
    expect(texts('.sprite-zoom-label')).toEqual(['100%']);
  });
});
