// The Sprites view: pick an installed game with a sprite set, a character of
// its cast, its options and expression, and look at the result (a stack of
// pictures or a Live2D model) with zoom and drag.
import { spriteManifestGet, spritePublishedGet } from '../api/commands';
import type { Disposables } from '../kit/lifecycle';
import { safeSpriteUrl, setHtml } from '../kit/safe';
import { setSpriteGameSlug, spriteGameSlug } from '../kit/settings';
import { spriteUrl } from './compose';
import type { SpriteManifest } from './manifest';
import { chosenIds, clampZoom, initialExpression, initialSelection, resolveSprite, ZOOM_START } from './model';
import type { RenderHandle } from './live2d/loader';
import {
  chipsHtml,
  emptyPage,
  panelHtml,
  veiled,
  viewerHtml,
  type SpriteGame,
  type ViewerState,
} from './viewer-markup';
import './viewer.css';

export { PREVIEW_NOTE, type SpriteGame } from './viewer-markup';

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

// ---- the view -------------------------------------------------------------------

interface Live2DHolder {
  model: string;
  handle: RenderHandle;
  canvas: HTMLCanvasElement;
  /** Destroys the handle: with the view, or when the model or canvas changes. */
  owner: Disposables;
}

/**
 * The Sprites view over one manifest: the chosen character, options and
 * expression, zoom and pan in fields; the markup lives in viewer-markup.ts.
 */
export class SpriteViewer {
  private readonly state: ViewerState;
  private readonly prefix: string;
  private pan = { x: 0, y: 0 };
  private live2d: Live2DHolder | null = null;
  private refreshes = 0;
  private drag: { x: number; y: number; id: number } | null = null;

  constructor(
    private readonly main: HTMLElement,
    private readonly manifest: SpriteManifest,
    private readonly games: readonly SpriteGame[],
    private readonly slug: string,
    private readonly host: SpritesHost,
  ) {
    const first = manifest.characters[0];
    const hide = host.hideSpoilers;
    this.prefix = manifest.assets.prefix;
    this.state = {
      character: first,
      selection: initialSelection(first, hide),
      expression: initialExpression(first, hide),
      revealed: new Set(),
      filter: '',
      zoom: ZOOM_START,
      hide,
    };
  }

  /** Draws the view and attaches its listeners to the view's owner. */
  open(): void {
    const { main } = this;
    const owner = this.host.owner;
    owner.listen(main, 'click', (e) => this.click(e.target as Element));
    owner.listen(main, 'input', (e) => this.filterInput(e.target as HTMLInputElement));
    owner.listen(main, 'pointerdown', (e) => this.dragStart(e));
    owner.listen(main, 'pointermove', (e) => this.dragMove(e));
    owner.listen(main, 'pointerup', () => this.dragEnd());
    owner.listen(main, 'pointercancel', () => this.dragEnd());
    owner.listen(main, 'wheel', (e) => this.wheel(e), { passive: false });
    this.render();
  }

  private stage(): HTMLElement | null {
    return this.main.querySelector<HTMLElement>('.sprite-stage');
  }

  private render(): void {
    setHtml(this.main, viewerHtml(this.state, this.manifest, this.games, this.slug));
    this.applyTransform();
    if (this.state.character.kind === 'live2d') void this.live2dStep();
  }

  private applyTransform(): void {
    const art = this.main.querySelector<HTMLElement>('.sprite-art');
    const { pan, state } = this;
    if (art) art.style.transform = `translate(${pan.x}px, ${pan.y}px) scale(${state.zoom / 100})`;
  }

  private setStatus(text: string | null): void {
    const status = this.main.querySelector<HTMLElement>('.sprite-status');
    if (!status) return;
    status.hidden = text === null;
    if (text !== null) status.textContent = text;
  }

  private destroyLive2D(): void {
    this.live2d?.owner.dispose();
    this.live2d = null;
  }

  /** Loads (or keeps) the character's model on the canvas and applies the choices to it. */
  private async live2dStep(): Promise<void> {
    const { state, slug, prefix } = this;
    const c = state.character;
    const canvas = this.main.querySelector<HTMLCanvasElement>('.sprite-canvas');
    if (!canvas) return;
    const sprite = resolveSprite(c, state.selection, state.expression);
    if (sprite.model === null) {
      this.setStatus(`${c.name} has no model file in the manifest.`);
      return;
    }
    try {
      const loader = await import('./live2d/loader');
      if (state.character !== c || !canvas.isConnected) return;
      if (!this.live2d || this.live2d.model !== sprite.model || this.live2d.canvas !== canvas) {
        const sameModel = this.live2d?.model === sprite.model;
        this.destroyLive2D();
        const { handle, loadMs } = await loader.loadModel(slug, prefix, sprite.model, canvas, c.idleMotion);
        if (state.character !== c || !canvas.isConnected || this.host.owner.disposed) {
          handle.destroy();
          return;
        }
        const owner = this.host.owner.child();
        owner.add(() => handle.destroy());
        this.live2d = { model: sprite.model, handle, canvas, owner };
        if (!sameModel) this.setStatus(`${c.name} · loaded in ${loadMs} ms`);
      }
      const handle = this.live2d.handle;
      let params = new Map(sprite.params);
      const x = c.expressions.find((e) => e.id === state.expression);
      if (x?.file) {
        try {
          const expression = await loader.loadExpression(slug, prefix, x.file);
          params = loader.applyExpression(params, expression, handle.parameterRanges());
        } catch {
          // the parameters stay as they are
        }
      }
      if (this.live2d?.handle !== handle) return;
      handle.setZoom(state.zoom / 100);
      handle.setParams(params);
      handle.start();
      this.setStatus(null);
      this.host.owner.timeout(() => {
        const error = this.live2d?.handle === handle ? handle.error() : null;
        if (error !== null) this.setStatus(`Render error: ${error}`);
      }, 300);
    } catch (err) {
      this.setStatus(`Couldn't load ${c.name}: ${err instanceof Error ? err.message : String(err)}`);
    }
  }

  /** Swaps the composite's pictures once the new ones are decoded, keeping the ones that stay. */
  private async refreshPictures(): Promise<void> {
    const figure = this.main.querySelector<HTMLElement>('.sprite-figure');
    if (!figure) return;
    const { state } = this;
    const counter = ++this.refreshes;
    const addresses = resolveSprite(state.character, state.selection, state.expression).layers.map((l) =>
      safeSpriteUrl(spriteUrl(this.slug, this.prefix, l)),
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
    if (counter !== this.refreshes || !figure.isConnected) return;
    figure.replaceChildren(...images);
    this.applyTransform();
  }

  /** Draws the panel and the chips again and updates the figure. */
  private refresh(): void {
    const panel = this.main.querySelector<HTMLElement>('.sprite-panel');
    if (panel) {
      const top = panel.scrollTop;
      setHtml(panel, panelHtml(this.state));
      panel.scrollTop = top;
    }
    const chips = this.main.querySelector<HTMLElement>('.sprite-chips');
    if (chips) setHtml(chips, chipsHtml(this.state));
    if (this.state.character.kind === 'live2d') void this.live2dStep();
    else void this.refreshPictures();
  }

  private setZoom(zoom: number): void {
    const { state } = this;
    state.zoom = clampZoom(zoom);
    if (state.character.kind === 'live2d') this.live2d?.handle.setZoom(state.zoom / 100);
    else this.applyTransform();
    const label = this.main.querySelector('.sprite-zoom-label');
    if (label) label.textContent = `${state.zoom}%`;
  }

  /** Shows a veiled item; answers whether it was veiled. */
  private reveal(item: { id: string; spoiler?: boolean }): boolean {
    if (!veiled(this.state, item)) return false;
    this.state.revealed.add(`${this.state.character.id}:${item.id}`);
    this.refresh();
    return true;
  }

  private chooseOption(axisId: string, optionId: string): void {
    const { state } = this;
    const axis = state.character.axes.find((a) => a.id === axisId);
    const option = axis?.options.find((o) => o.id === optionId);
    if (!axis || !option || this.reveal(option)) return;
    const current = state.selection.get(axis.id);
    if (axis.type === 'multi') {
      const list = chosenIds(current);
      state.selection.set(
        axis.id,
        list.includes(option.id) ? list.filter((id) => id !== option.id) : [...list, option.id],
      );
    } else {
      if (current === option.id) return;
      state.selection.set(axis.id, option.id);
    }
    this.refresh();
  }

  private chooseExpression(id: string): void {
    const x = this.state.character.expressions.find((e) => e.id === id);
    if (!x || this.reveal(x)) return;
    if (this.state.expression === x.id) return;
    this.state.expression = x.id;
    this.refresh();
  }

  private chooseCharacter(id: string | undefined): void {
    const { state } = this;
    const next = this.manifest.characters.find((c) => c.id === id);
    if (!next || next === state.character) return;
    state.character = next;
    state.selection = initialSelection(next, state.hide);
    state.expression = initialExpression(next, state.hide);
    state.filter = '';
    this.destroyLive2D();
    this.render();
  }

  private clearAxis(id: string | undefined): void {
    const axis = this.state.character.axes.find((a) => a.id === id);
    if (!axis) return;
    this.state.selection.set(axis.id, axis.type === 'multi' ? [] : '');
    this.refresh();
  }

  private zoomButton(which: string | undefined): void {
    if (which === 'reset') {
      this.pan = { x: 0, y: 0 };
      this.state.zoom = ZOOM_START;
      this.live2d?.handle.resetView();
      this.setZoom(ZOOM_START);
    } else {
      this.setZoom(this.state.zoom + (which === '+' ? ZOOM_STEP : -ZOOM_STEP));
    }
  }

  private click(target: Element): void {
    if (gameBarClick(this.main, target, this.host)) return;
    const pick = (attr: string) => target.closest<HTMLElement>(`[${attr}]`)?.getAttribute(attr) ?? null;
    const cast = pick('data-cast');
    if (cast !== null) return this.chooseCharacter(cast);
    const none = pick('data-none');
    if (none !== null) return this.clearAxis(none);
    const opt = target.closest<HTMLElement>('[data-opt]');
    if (opt) return this.chooseOption(opt.dataset.axis ?? '', opt.dataset.opt ?? '');
    const expr = pick('data-expr');
    if (expr !== null) return this.chooseExpression(expr);
    const zoom = pick('data-zoom');
    if (zoom !== null) this.zoomButton(zoom);
  }

  private filterInput(field: HTMLInputElement): void {
    if (!field.classList.contains('sprite-filter')) return;
    this.state.filter = field.value;
    this.refresh();
    const again = this.main.querySelector<HTMLInputElement>('.sprite-filter');
    if (again) {
      again.focus();
      again.setSelectionRange(again.value.length, again.value.length);
    }
  }

  private dragStart(e: PointerEvent): void {
    const s = this.stage();
    const target = e.target as Element;
    if (!s || e.button !== 0 || !s.contains(target) || target.closest('.sprite-tools')) return;
    this.drag = { x: e.clientX, y: e.clientY, id: e.pointerId };
    try {
      s.setPointerCapture(e.pointerId);
    } catch {
      // capture is a nicety
    }
    s.classList.add('is-dragging');
  }

  private dragMove(e: PointerEvent): void {
    const s = this.stage();
    const drag = this.drag;
    if (!drag || !s || e.pointerId !== drag.id) return;
    const dx = e.clientX - drag.x;
    const dy = e.clientY - drag.y;
    drag.x = e.clientX;
    drag.y = e.clientY;
    if (this.state.character.kind === 'live2d') {
      const box = s.getBoundingClientRect();
      this.live2d?.handle.panBy((dx / Math.max(1, box.width)) * 2, (-dy / Math.max(1, box.height)) * 2);
    } else {
      this.pan = { x: this.pan.x + dx, y: this.pan.y + dy };
      this.applyTransform();
    }
  }

  private dragEnd(): void {
    this.drag = null;
    this.stage()?.classList.remove('is-dragging');
  }

  private wheel(e: WheelEvent): void {
    const s = this.stage();
    if (!s || !s.contains(e.target as Node)) return;
    e.preventDefault();
    this.setZoom(this.state.zoom + (e.deltaY < 0 ? WHEEL_STEP : -WHEEL_STEP));
  }
}

function closeMenu(main: HTMLElement): void {
  const menu = main.querySelector<HTMLElement>('.gp-menu');
  if (!menu || menu.hidden) return;
  menu.hidden = true;
  main.querySelector('[data-gp-toggle]')?.setAttribute('aria-expanded', 'false');
}

/** The game bar's clicks: its menu and another game; answers whether the click was its own. */
function gameBarClick(main: HTMLElement, target: Element, host: SpritesHost): boolean {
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
    closeMenu(main);
    setSpriteGameSlug(item.dataset.gpGame ?? '');
    host.reopen();
    return true;
  }
  closeMenu(main);
  return false;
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
  host.owner.listen(document, 'keydown', (e) => {
    if (e.key === 'Escape') closeMenu(main);
  });
  if (!manifest || manifest.characters.length === 0) {
    setHtml(main, emptyPage(games, slug));
    host.owner.listen(main, 'click', (e) => gameBarClick(main, e.target as Element, host));
    return;
  }
  new SpriteViewer(main, manifest, games, slug, host).open();
}
