// The Sprites view's markup: pure functions of what the viewer holds.
import { EMPTY, attrUrl, html, type Html } from '../kit/safe';
import { compositeHtml } from './compose';
import type { SpriteCharacter, SpriteManifest } from './manifest';
import { chosenIds, coveredAxes, expressionAxes, isConcealed, resolveSprite, type Selection } from './model';

/** A game of the game bar. */
export interface SpriteGame {
  slug: string;
  title: string;
  cover: string;
}

export const PREVIEW_NOTE = 'Preview only — Live2D runtime not included in this build.';

/** What the panel, the chips and the stage are drawn from. */
export interface ViewerState {
  character: SpriteCharacter;
  selection: Selection;
  expression: string | null;
  /** The spoilers shown, as "character:item". */
  revealed: Set<string>;
  filter: string;
  zoom: number;
  /** Whether spoiler pictures are hidden (the Settings switch). */
  hide: boolean;
}

/** Whether a spoiler item is still veiled. */
export function veiled(state: ViewerState, item: { id: string; spoiler?: boolean }): boolean {
  return item.spoiler === true && !state.revealed.has(`${state.character.id}:${item.id}`);
}

function standInRuntime(): boolean {
  return (window as { Live2DCubismFramework?: { standIn?: boolean } }).Live2DCubismFramework?.standIn === true;
}

const header = html`<div class="tab-header"><h2>Sprites</h2>
<p class="tab-sub">Browse your characters — every pose, outfit, hairstyle and expression.</p></div>`;

function cover(game: SpriteGame | undefined): Html {
  const src = attrUrl(game?.cover);
  return src === EMPTY
    ? html`<span class="gp-cover gp-cover--empty"></span>`
    : html`<img class="gp-cover" alt="" src="${src}">`;
}

export function gameBar(games: readonly SpriteGame[], slug: string): Html {
  const current = games.find((g) => g.slug === slug);
  const title = current?.title ?? 'Sprites';
  if (games.length < 2)
    return html`<div class="gp-bar"><div class="gp-current">${cover(current)}<span class="gp-title">${title}</span></div></div>`;
  const items = games.map(
    (g) =>
      html`<li class="gp-item" role="option" data-gp-game="${g.slug}" aria-selected="${g.slug === slug ? 'true' : 'false'}">${cover(g)}<span
class="gp-title">${g.title}</span>${g.slug === slug ? html`<span class="gp-check">✓</span>` : EMPTY}</li>`,
  );
  return html`<div class="gp-bar">
<button type="button" class="gp-current gp-toggle" data-gp-toggle aria-haspopup="listbox" aria-expanded="false">${cover(current)}<span
class="gp-title">${title}</span><span class="gp-caret">▾</span></button><ul class="gp-menu" role="listbox" hidden>${items}</ul></div>`;
}

const EMPTY_LEAD = 'Sprites are read from the games on your machine, and not every game has a sprite set.';

export function emptyPage(games: readonly SpriteGame[], slug: string): Html {
  return html`<div class="tab-view sprites-view view-enter">${header}${gameBar(games, slug)}<div class="empty-state sprite-empty">
<p class="sprite-empty-lead">Nothing to show yet.</p>
<p>${EMPTY_LEAD} Install a game from <b>Browse all</b> and its cast appears here once one is published for it.</p></div></div>`;
}

function castRow(c: SpriteCharacter, current: string): Html {
  const face = Array.from(c.name)[0] ?? '';
  return html`<button type="button" class="cast-row" data-cast="${c.id}" aria-pressed="${c.id === current ? 'true' : 'false'}"><span
class="cast-face">${face}</span><span class="cast-text"><span class="cast-name">${c.name}</span>${
    c.variant !== undefined
      ? html`<span
class="cast-variant">${c.variant}</span>`
      : EMPTY
  }</span><span class="cast-badge">${c.kind === 'live2d' ? 'L2D' : 'PNG'}</span></button>`;
}

function axisSection(state: ViewerState, axis: SpriteCharacter['axes'][number]): Html {
  const c = state.character;
  const offered = axis.options.filter((o) => !isConcealed(o, state.hide));
  const chosen = chosenIds(state.selection.get(axis.id));
  if (offered.length === 0) {
    const hidden = axis.options.filter((o) => o.hidden === true).length;
    const text =
      hidden > 0
        ? `${hidden} option${hidden === 1 ? '' : 's'} imported, all hidden — open Edit to show them.`
        : `Not defined for ${c.name}.`;
    return html`<section class="sprite-axis"><div class="sprite-axis-head"><span>${axis.label}</span></div><p
class="sprite-note">${text}</p></section>`;
  }
  const none =
    axis.optional === true
      ? html`<button type="button" class="sprite-opt" data-none="${axis.id}"
aria-pressed="${chosen.length === 0 ? 'true' : 'false'}">None</button>`
      : EMPTY;
  const buttons = offered.map(
    (o) =>
      html`<button type="button" class="sprite-opt${veiled(state, o) ? ' spoiler' : ''}" data-axis="${axis.id}" data-opt="${o.id}"
aria-pressed="${chosen.includes(o.id) ? 'true' : 'false'}">${o.label}</button>`,
  );
  return html`<section class="sprite-axis"><div class="sprite-axis-head">
<span>${axis.label}</span><span class="sprite-count">${offered.length}</span></div><div class="sprite-options">${none}${buttons}</div></section>`;
}

/** The options panel: one section per axis, then the expressions. */
export function panelHtml(state: ViewerState): Html {
  const c = state.character;
  const covered = coveredAxes(c);
  const exprAxes = expressionAxes(c);
  const sections = c.axes.filter((a) => !covered.has(a.id) && !exprAxes.has(a.id)).map((a) => axisSection(state, a));
  return html`<div class="sprite-panel-head"><h3>${c.name}</h3><span class="sprite-kind">${c.kind === 'live2d' ? 'Live2D' : 'Composite'}</span>
</div>${sections}${expressionsHtml(state)}`;
}

function expressionsHtml(state: ViewerState): Html {
  const c = state.character;
  const offered = c.expressions.filter((x) => x.hidden !== true);
  const needle = state.filter.toLowerCase();
  const shown = c.expressions.filter((x) => !isConcealed(x, state.hide) && x.id.toLowerCase().includes(needle));
  if (offered.length === 0) {
    const hidden = c.expressions.filter((x) => x.hidden === true).length;
    if (hidden === 0) return EMPTY;
    return html`<section class="sprite-axis sprite-expressions"><div class="sprite-axis-head">
<span>Expression</span><span class="sprite-count">0/${hidden}</span></div>
<p class="sprite-note">${hidden} expressions imported, all hidden — open Edit to show them.</p></section>`;
  }
  const buttons = shown.map(
    (x) =>
      html`<button type="button" class="sprite-opt sprite-expr${veiled(state, x) ? ' spoiler' : ''}" data-expr="${x.id}"
aria-pressed="${x.id === state.expression ? 'true' : 'false'}">${x.label}</button>`,
  );
  return html`<section class="sprite-axis sprite-expressions"><div class="sprite-axis-head">
<span>Expression</span><span class="sprite-count">${shown.length}/${offered.length}</span></div>
<input class="sprite-filter" type="search" placeholder="Filter expressions…" value="${state.filter}"><div class="sprite-options">${buttons}</div>
</section>`;
}

/** The chips naming the chosen options and expression. */
export function chipsHtml(state: ViewerState): Html {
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
}

function stageHtml(state: ViewerState, slug: string, prefix: string): Html {
  const c = state.character;
  const art =
    c.kind === 'live2d'
      ? html`<canvas class="sprite-canvas"></canvas><p class="sprite-status">Loading ${c.name}…</p>`
      : html`<div class="sprite-art">${compositeHtml(slug, prefix, resolveSprite(c, state.selection, state.expression))}</div>`;
  const note =
    c.kind === 'live2d' && standInRuntime() ? html`<p class="sprite-preview-note">${PREVIEW_NOTE}</p>` : EMPTY;
  return html`<div class="sprite-stage-art">${art}</div><div class="sprite-tools"><div class="sprite-chips">${chipsHtml(state)}</div>
<div class="sprite-zoom">
<button type="button" class="btn-ghost btn-sm" data-zoom="-">−</button><button type="button" class="btn-ghost btn-sm sprite-zoom-label"
data-zoom="reset">${state.zoom}%</button><button type="button" class="btn-ghost btn-sm" data-zoom="+">+</button></div></div>${note}`;
}

/** The whole view: the cast with the game bar, the stage and the panel. */
export function viewerHtml(
  state: ViewerState,
  manifest: SpriteManifest,
  games: readonly SpriteGame[],
  slug: string,
): Html {
  const prefix = manifest.assets.prefix;
  return html`<div class="tab-view sprites-view view-enter"><div class="sprite-layout">
<aside class="sprite-cast">${gameBar(games, slug)}<div class="cast-label">Cast</div>
<div class="cast-list">${manifest.characters.map((c) => castRow(c, state.character.id))}</div></aside>
<section class="sprite-stage">${stageHtml(state, slug, prefix)}</section><aside class="sprite-panel">${panelHtml(state)}</aside></div></div>`;
}
