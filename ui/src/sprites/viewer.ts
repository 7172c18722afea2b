// The Sprites view: pick an installed game with a sprite set, a character of
// its cast, its options and expression, and look at the result (a stack of
// pictures or a Live2D model) with zoom and drag.
import { spriteManifestGet, spritePublishedGet } from '../api/commands';
import type { Disposables } from '../lifecycle';
import { EMPTY, attrUrl, html, safeSpriteUrl, setHtml, type Html } from '../safe';
import { setSpriteGameSlug, spriteGameSlug } from '../settings';
import { compositeHtml, spriteUrl } from './compose';
import type { SpriteCharacter, SpriteManifest } from './manifest';
import {
  chosenIds,
  clampZoom,
  coveredAxes,
  expressionAxes,
  initialExpression,
  initialSelection,
  isConcealed,
  resolveSprite,
  ZOOM_START,
  type Selection,
} from './model';
import type { RenderHandle } from './live2d/loader';

/** A game of the game bar. */
export interface SpriteGame {
  slug: string;
  title: string;
  cover: string;
}

/** What the view needs of the page around it. */
export interface SpritesHost {
  /** The platform word of the running system. */
  osFamily: string;
  /** Whether spoiler pictures are hidden (the Settings switch). */
  hideSpoilers: boolean;
  /** Opens the Sprites view anew (after another game was chosen). */
  reopen(): void;
  /** The view's owner: disposed when the view goes away. */
  owner: Disposables;
}

export const PREVIEW_NOTE = 'Preview only — Live2D runtime not included in this build.';
const ZOOM_STEP = 20;
const WHEEL_STEP = 10;

// ---- preparation ------------------------------------------------------------

/** The manifest text of a game: the published one, else the local one; failures count as none. */
export async function manifestText(slug: string, platform: string): Promise<string | null> {
  let text: string | null = null;
  try {
    text = await spritePublishedGet(slug, platform);
  } catch {
    text = null;
  }
  if (text !== null) return text;
  try {
    return await spriteManifestGet(slug);
  } catch {
    return null;
  }
}

async function usableManifest(slug: string, platform: string): Promise<SpriteManifest | null> {
  const text = await manifestText(slug, platform);
  if (text === null) return null;
  const { validateManifest } = await import('./manifest');
  try {
    // The cache keeps the service's text as received, byte-order mark included.
    const result = validateManifest(JSON.parse(text.replace(/^\uFEFF/, '')));
    return result.ok && result.manifest.characters.length > 0 ? result.manifest : null;
  } catch {
    return null;
  }
}

/** Whether the `sprite` scheme answers for an asset. */
async function assetExists(slug: string, prefix: string, path: string): Promise<boolean> {
  const response = await fetch(spriteUrl(slug, prefix, path));
  return response.ok;
}

/**
 * Finds the installed games with a sprite set (one request at a time), picks
 * the remembered one or the first, and keeps the characters whose files this
 * install has.
 */
export async function prepareSprites(
  candidates: readonly SpriteGame[],
  platform: string,
): Promise<{ manifest: SpriteManifest | null; games: SpriteGame[]; slug: string }> {
  const games: SpriteGame[] = [];
  for (const game of candidates) if (await usableManifest(game.slug, platform)) games.push(game);
  const stored = spriteGameSlug();
  const slug = games.some((g) => g.slug === stored) ? stored : (games[0]?.slug ?? '');
  if (slug === '') return { manifest: null, games, slug };
  let manifest = await usableManifest(slug, platform);
  if (manifest) {
    const { filterAvailable } = await import('./available');
    const prefix = manifest.assets.prefix;
    const filtered = await filterAvailable(manifest, (path) => assetExists(slug, prefix, path));
    if (filtered.dropped.length > 0)
      console.info(`sprites: ${slug} — not in this install: ${filtered.dropped.join(', ')}`);
    manifest = filtered.manifest;
  }
  return { manifest, games, slug };
}

// ---- markup -------------------------------------------------------------------

const header = html`<div class="tab-header"><h2>Sprites</h2><p class="tab-sub">Browse your characters — every pose, outfit, hairstyle and expression.</p></div>`;

function cover(game: SpriteGame | undefined): Html {
  const src = attrUrl(game?.cover);
  return src === EMPTY
    ? html`<span class="gp-cover gp-cover--empty"></span>`
    : html`<img class="gp-cover" alt="" src="${src}">`;
}

function gameBar(games: readonly SpriteGame[], slug: string): Html {
  const current = games.find((g) => g.slug === slug);
  const title = current?.title ?? 'Sprites';
  if (games.length < 2)
    return html`<div class="gp-bar"><div class="gp-current">${cover(current)}<span class="gp-title">${title}</span></div></div>`;
  const items = games.map(
    (g) =>
      html`<li class="gp-item" role="option" data-gp-game="${g.slug}" aria-selected="${g.slug === slug ? 'true' : 'false'}">${cover(g)}<span class="gp-title">${g.title}</span>${g.slug === slug ? html`<span class="gp-check">✓</span>` : EMPTY}</li>`,
  );
  return html`<div class="gp-bar"><button type="button" class="gp-current gp-toggle" data-gp-toggle aria-haspopup="listbox" aria-expanded="false">${cover(current)}<span class="gp-title">${title}</span><span class="gp-caret">▾</span></button><ul class="gp-menu" role="listbox" hidden>${items}</ul></div>`;
}

function emptyPage(games: readonly SpriteGame[], slug: string): Html {
  return html`<div class="tab-view sprites-view view-enter">${header}${gameBar(games, slug)}<div class="empty-state sprite-empty"><p class="sprite-empty-lead">Nothing to show yet.</p><p>Sprites are read from the games on your machine, and not every game has a sprite set. Install a game from <b>Browse all</b> and its cast appears here once one is published for it.</p></div></div>`;
}

function castRow(c: SpriteCharacter, current: string): Html {
  const face = Array.from(c.name)[0] ?? '';
  return html`<button type="button" class="cast-row" data-cast="${c.id}" aria-pressed="${c.id === current ? 'true' : 'false'}"><span class="cast-face">${face}</span><span class="cast-text"><span class="cast-name">${c.name}</span>${c.variant !== undefined ? html`<span class="cast-variant">${c.variant}</span>` : EMPTY}</span><span class="cast-badge">${c.kind === 'live2d' ? 'L2D' : 'PNG'}</span></button>`;
}

// ---- the view -------------------------------------------------------------------

interface Live2DHolder {
  model: string;
  handle: RenderHandle;
  canvas: HTMLCanvasElement;
  /** Destroys the handle: with the view, or when the model or canvas changes. */
  owner: Disposables;
}

interface State {
  character: SpriteCharacter;
  selection: Selection;
  expression: string | null;
  revealed: Set<string>;
  filter: string;
  zoom: number;
  pan: { x: number; y: number };
  live2d: Live2DHolder | null;
  refreshes: number;
}

function standInRuntime(): boolean {
  return (window as { Live2DCubismFramework?: { standIn?: boolean } }).Live2DCubismFramework?.standIn === true;
}

/** Shows the view: the empty page, or the cast, the stage and the panel. */
export function showSpritesView(
  main: HTMLElement,
  manifest: SpriteManifest | null,
  games: readonly SpriteGame[],
  slug: string,
  host: SpritesHost,
): void {
  main.scrollTop = 0;
  const listeners = new AbortController();
  host.owner.add(() => listeners.abort());
  const on = <K extends keyof HTMLElementEventMap>(
    target: EventTarget,
    type: K,
    fn: (e: HTMLElementEventMap[K]) => void,
    options: AddEventListenerOptions = {},
  ) => target.addEventListener(type, fn as EventListener, { ...options, signal: listeners.signal });

  const closeMenu = () => {
    const menu = main.querySelector<HTMLElement>('.gp-menu');
    if (!menu || menu.hidden) return;
    menu.hidden = true;
    main.querySelector('[data-gp-toggle]')?.setAttribute('aria-expanded', 'false');
  };
  const gameBarClick = (target: Element): boolean => {
    if (target.closest('[data-gp-toggle]')) {
      const menu = main.querySelector<HTMLElement>('.gp-menu');
      if (menu) {
        menu.hidden = !menu.hidden;
        main.querySelector('[data-gp-toggle]')?.setAttribute('aria-expanded', String(!menu.hidden));
      }
      return true;
    }
    const item = target.closest<HTMLElement>('[data-gp-game]');
    if (item) {
      closeMenu();
      setSpriteGameSlug(item.dataset.gpGame ?? '');
      host.reopen();
      return true;
    }
    closeMenu();
    return false;
  };
  host.owner.listen(document, 'keydown', (e) => {
    if (e.key === 'Escape') closeMenu();
  });

  if (!manifest || manifest.characters.length === 0) {
    setHtml(main, emptyPage(games, slug));
    on(main, 'click', (e) => gameBarClick(e.target as Element));
    return;
  }

  const prefix = manifest.assets.prefix;
  const hide = host.hideSpoilers;
  const first = manifest.characters[0];
  const state: State = {
    character: first,
    selection: initialSelection(first, hide),
    expression: initialExpression(first, hide),
    revealed: new Set(),
    filter: '',
    zoom: ZOOM_START,
    pan: { x: 0, y: 0 },
    live2d: null,
    refreshes: 0,
  };
  const destroyLive2D = () => {
    state.live2d?.owner.dispose();
    state.live2d = null;
  };

  const revealKey = (id: string) => `${state.character.id}:${id}`;
  const veiled = (item: { id: string; spoiler?: boolean }) => item.spoiler === true && !state.revealed.has(revealKey(item.id));

  const panelHtml = (): Html => {
    const c = state.character;
    const covered = coveredAxes(c);
    const exprAxes = expressionAxes(c);
    const sections = c.axes
      .filter((a) => !covered.has(a.id) && !exprAxes.has(a.id))
      .map((axis) => {
        const offered = axis.options.filter((o) => !isConcealed(o, hide));
        const chosen = chosenIds(state.selection.get(axis.id));
        if (offered.length === 0) {
          const hidden = axis.options.filter((o) => o.hidden === true).length;
          const text =
            hidden > 0
              ? `${hidden} option${hidden === 1 ? '' : 's'} imported, all hidden — open Edit to show them.`
              : `Not defined for ${c.name}.`;
          return html`<section class="sprite-axis"><div class="sprite-axis-head"><span>${axis.label}</span></div><p class="sprite-note">${text}</p></section>`;
        }
        const none =
          axis.optional === true
            ? html`<button type="button" class="sprite-opt" data-none="${axis.id}" aria-pressed="${chosen.length === 0 ? 'true' : 'false'}">None</button>`
            : EMPTY;
        const buttons = offered.map(
          (o) =>
            html`<button type="button" class="sprite-opt${veiled(o) ? ' spoiler' : ''}" data-axis="${axis.id}" data-opt="${o.id}" aria-pressed="${chosen.includes(o.id) ? 'true' : 'false'}">${o.label}</button>`,
        );
        return html`<section class="sprite-axis"><div class="sprite-axis-head"><span>${axis.label}</span><span class="sprite-count">${offered.length}</span></div><div class="sprite-options">${none}${buttons}</div></section>`;
      });
    return html`<div class="sprite-panel-head"><h3>${c.name}</h3><span class="sprite-kind">${c.kind === 'live2d' ? 'Live2D' : 'Composite'}</span></div>${sections}${expressionsHtml()}`;
  };

  const expressionsHtml = (): Html => {
    const c = state.character;
    const offered = c.expressions.filter((x) => x.hidden !== true);
    const needle = state.filter.toLowerCase();
    const shown = c.expressions.filter((x) => !isConcealed(x, hide) && x.id.toLowerCase().includes(needle));
    if (offered.length === 0) {
      const hidden = c.expressions.filter((x) => x.hidden === true).length;
      if (hidden === 0) return EMPTY;
      return html`<section class="sprite-axis sprite-expressions"><div class="sprite-axis-head"><span>Expression</span><span class="sprite-count">0/${hidden}</span></div><p class="sprite-note">${hidden} expressions imported, all hidden — open Edit to show them.</p></section>`;
    }
    const buttons = shown.map(
      (x) =>
        html`<button type="button" class="sprite-opt sprite-expr${veiled(x) ? ' spoiler' : ''}" data-expr="${x.id}" aria-pressed="${x.id === state.expression ? 'true' : 'false'}">${x.label}</button>`,
    );
    return html`<section class="sprite-axis sprite-expressions"><div class="sprite-axis-head"><span>Expression</span><span class="sprite-count">${shown.length}/${offered.length}</span></div><input class="sprite-filter" type="search" placeholder="Filter expressions…" value="${state.filter}"><div class="sprite-options">${buttons}</div></section>`;
  };

  const chipsHtml = (): Html => {
    const c = state.character;
    const chips: Html[] = [];
    for (const axis of c.axes) {
      const ids = chosenIds(state.selection.get(axis.id));
      const labels = ids
        .map((id) => axis.options.find((o) => o.id === id)?.label)
        .filter((l): l is string => l !== undefined);
      if (labels.length > 0)
        chips.push(html`<span class="sprite-chip"><b>${axis.label}</b> ${labels.join(' + ')}</span>`);
    }
    const x = c.expressions.find((e) => e.id === state.expression);
    if (x) chips.push(html`<span class="sprite-chip"><b>Expression</b> ${x.label}</span>`);
    return html`${chips}`;
  };

  const stageHtml = (): Html => {
    const c = state.character;
    const art =
      c.kind === 'live2d'
        ? html`<canvas class="sprite-canvas"></canvas><p class="sprite-status">Loading ${c.name}…</p>`
        : html`<div class="sprite-art">${compositeHtml(slug, prefix, resolveSprite(c, state.selection, state.expression))}</div>`;
    const note = c.kind === 'live2d' && standInRuntime() ? html`<p class="sprite-preview-note">${PREVIEW_NOTE}</p>` : EMPTY;
    return html`<div class="sprite-stage-art">${art}</div><div class="sprite-tools"><div class="sprite-chips">${chipsHtml()}</div><div class="sprite-zoom"><button type="button" class="btn-ghost btn-sm" data-zoom="-">−</button><button type="button" class="btn-ghost btn-sm sprite-zoom-label" data-zoom="reset">${state.zoom}%</button><button type="button" class="btn-ghost btn-sm" data-zoom="+">+</button></div></div>${note}`;
  };

  const render = () => {
    setHtml(
      main,
      html`<div class="tab-view sprites-view view-enter"><div class="sprite-layout"><aside class="sprite-cast">${gameBar(games, slug)}<div class="cast-label">Cast</div><div class="cast-list">${manifest.characters.map((c) => castRow(c, state.character.id))}</div></aside><section class="sprite-stage">${stageHtml()}</section><aside class="sprite-panel">${panelHtml()}</aside></div></div>`,
    );
    applyTransform();
    if (state.character.kind === 'live2d') void live2dStep();
  };

  const stage = () => main.querySelector<HTMLElement>('.sprite-stage');

  const applyTransform = () => {
    const art = main.querySelector<HTMLElement>('.sprite-art');
    if (art) art.style.transform = `translate(${state.pan.x}px, ${state.pan.y}px) scale(${state.zoom / 100})`;
  };

  const setStatus = (text: string | null) => {
    const status = main.querySelector<HTMLElement>('.sprite-status');
    if (!status) return;
    status.hidden = text === null;
    if (text !== null) status.textContent = text;
  };

  const live2dStep = async () => {
    const c = state.character;
    const canvas = main.querySelector<HTMLCanvasElement>('.sprite-canvas');
    if (!canvas) return;
    const sprite = resolveSprite(c, state.selection, state.expression);
    if (sprite.model === null) {
      setStatus(`${c.name} has no model file in the manifest.`);
      return;
    }
    try {
      const loader = await import('./live2d/loader');
      if (state.character !== c || !canvas.isConnected) return;
      if (!state.live2d || state.live2d.model !== sprite.model || state.live2d.canvas !== canvas) {
        const sameModel = state.live2d?.model === sprite.model;
        destroyLive2D();
        const { handle, loadMs } = await loader.loadModel(slug, prefix, sprite.model, canvas, c.idleMotion);
        if (state.character !== c || !canvas.isConnected || host.owner.disposed) {
          handle.destroy();
          return;
        }
        const owner = host.owner.child();
        owner.add(() => handle.destroy());
        state.live2d = { model: sprite.model, handle, canvas, owner };
        if (!sameModel) setStatus(`${c.name} · loaded in ${loadMs} ms`);
      }
      const handle = state.live2d.handle;
      let params = new Map(sprite.params);
      const x = c.expressions.find((e) => e.id === state.expression);
      if (x?.file) {
        try {
          params = loader.applyExpression(params, await loader.loadExpression(slug, prefix, x.file), handle.parameterRanges());
        } catch {
          // the parameters stay as they are
        }
      }
      if (state.live2d?.handle !== handle) return;
      handle.setZoom(state.zoom / 100);
      handle.setParams(params);
      handle.start();
      setStatus(null);
      host.owner.timeout(() => {
        const error = state.live2d?.handle === handle ? handle.error() : null;
        if (error !== null) setStatus(`Render error: ${error}`);
      }, 300);
    } catch (err) {
      setStatus(`Couldn't load ${c.name}: ${err instanceof Error ? err.message : String(err)}`);
    }
  };

  const refreshPictures = async () => {
    const figure = main.querySelector<HTMLElement>('.sprite-figure');
    if (!figure) return;
    const counter = ++state.refreshes;
    const addresses = resolveSprite(state.character, state.selection, state.expression).layers.map((l) =>
      safeSpriteUrl(spriteUrl(slug, prefix, l)),
    );
    const old = new Map<string, HTMLImageElement>();
    for (const img of figure.querySelectorAll<HTMLImageElement>('img.sprite-layer'))
      old.set(img.getAttribute('src') ?? '', img);
    const images = addresses.map((address) => {
      const reused = address === null ? undefined : old.get(address);
      if (reused) {
        old.delete(address!);
        return reused;
      }
      const img = document.createElement('img');
      img.className = 'sprite-layer';
      img.draggable = false;
      img.alt = '';
      if (address !== null) img.src = address;
      return img;
    });
    await Promise.all(images.map((img) => img.decode().catch(() => undefined)));
    if (counter !== state.refreshes || !figure.isConnected) return;
    figure.replaceChildren(...images);
    applyTransform();
  };

  const refresh = () => {
    const panel = main.querySelector<HTMLElement>('.sprite-panel');
    if (panel) {
      const top = panel.scrollTop;
      setHtml(panel, panelHtml());
      panel.scrollTop = top;
    }
    const chips = main.querySelector<HTMLElement>('.sprite-chips');
    if (chips) setHtml(chips, chipsHtml());
    if (state.character.kind === 'live2d') void live2dStep();
    else void refreshPictures();
  };

  const setZoom = (zoom: number) => {
    state.zoom = clampZoom(zoom);
    if (state.character.kind === 'live2d') state.live2d?.handle.setZoom(state.zoom / 100);
    else applyTransform();
    const label = main.querySelector('.sprite-zoom-label');
    if (label) label.textContent = `${state.zoom}%`;
  };

  const chooseOption = (axisId: string, optionId: string) => {
    const axis = state.character.axes.find((a) => a.id === axisId);
    const option = axis?.options.find((o) => o.id === optionId);
    if (!axis || !option) return;
    if (veiled(option)) {
      state.revealed.add(revealKey(option.id));
      refresh();
      return;
    }
    const current = state.selection.get(axis.id);
    if (axis.type === 'multi') {
      const list = chosenIds(current);
      state.selection.set(axis.id, list.includes(option.id) ? list.filter((id) => id !== option.id) : [...list, option.id]);
    } else {
      if (current === option.id) return;
      state.selection.set(axis.id, option.id);
    }
    refresh();
  };

  const chooseExpression = (id: string) => {
    const x = state.character.expressions.find((e) => e.id === id);
    if (!x) return;
    if (veiled(x)) {
      state.revealed.add(revealKey(x.id));
      refresh();
      return;
    }
    if (state.expression === x.id) return;
    state.expression = x.id;
    refresh();
  };

  on(main, 'click', (e) => {
    const target = e.target as Element;
    if (gameBarClick(target)) return;
    const cast = target.closest<HTMLElement>('[data-cast]');
    if (cast) {
      const next = manifest.characters.find((c) => c.id === cast.dataset.cast);
      if (!next || next === state.character) return;
      state.character = next;
      state.selection = initialSelection(next, hide);
      state.expression = initialExpression(next, hide);
      state.filter = '';
      destroyLive2D();
      render();
      return;
    }
    const none = target.closest<HTMLElement>('[data-none]');
    if (none) {
      const axis = state.character.axes.find((a) => a.id === none.dataset.none);
      if (axis) {
        state.selection.set(axis.id, axis.type === 'multi' ? [] : '');
        refresh();
      }
      return;
    }
    const opt = target.closest<HTMLElement>('[data-opt]');
    if (opt) return chooseOption(opt.dataset.axis ?? '', opt.dataset.opt ?? '');
    const expr = target.closest<HTMLElement>('[data-expr]');
    if (expr) return chooseExpression(expr.dataset.expr ?? '');
    const zoom = target.closest<HTMLElement>('[data-zoom]');
    if (zoom) {
      if (zoom.dataset.zoom === 'reset') {
        state.pan = { x: 0, y: 0 };
        state.zoom = ZOOM_START;
        state.live2d?.handle.resetView();
        setZoom(ZOOM_START);
      } else {
        setZoom(state.zoom + (zoom.dataset.zoom === '+' ? ZOOM_STEP : -ZOOM_STEP));
      }
    }
  });

  on(main, 'input', (e) => {
    const field = e.target as HTMLInputElement;
    if (!field.classList.contains('sprite-filter')) return;
    state.filter = field.value;
    refresh();
    const again = main.querySelector<HTMLInputElement>('.sprite-filter');
    if (again) {
      again.focus();
      again.setSelectionRange(again.value.length, again.value.length);
    }
  });

  let drag: { x: number; y: number; id: number } | null = null;
  on(main, 'pointerdown', (e) => {
    const s = stage();
    const target = e.target as Element;
    if (!s || e.button !== 0 || !s.contains(target) || target.closest('.sprite-tools')) return;
    drag = { x: e.clientX, y: e.clientY, id: e.pointerId };
    try {
      s.setPointerCapture(e.pointerId);
    } catch {
      // capture is a nicety
    }
    s.classList.add('is-dragging');
  });
  on(main, 'pointermove', (e) => {
    const s = stage();
    if (!drag || !s || e.pointerId !== drag.id) return;
    const dx = e.clientX - drag.x;
    const dy = e.clientY - drag.y;
    drag.x = e.clientX;
    drag.y = e.clientY;
    if (state.character.kind === 'live2d') {
      const box = s.getBoundingClientRect();
      state.live2d?.handle.panBy((dx / Math.max(1, box.width)) * 2, (-dy / Math.max(1, box.height)) * 2);
    } else {
      state.pan = { x: state.pan.x + dx, y: state.pan.y + dy };
      applyTransform();
    }
  });
  const endDrag = () => {
    drag = null;
    stage()?.classList.remove('is-dragging');
  };
  on(main, 'pointerup', endDrag);
  on(main, 'pointercancel', endDrag);
  on(
    main,
    'wheel',
    (e) => {
      const s = stage();
      if (!s || !s.contains(e.target as Node)) return;
      e.preventDefault();
      setZoom(state.zoom + (e.deltaY < 0 ? WHEEL_STEP : -WHEEL_STEP));
    },
    { passive: false },
  );

  render();
}
