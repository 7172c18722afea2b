// What the sprite viewer computes from a character and the user's choices:
// the default choices, the axes it hides, and the sprite those choices make.
import type { SpriteAxis, SpriteCharacter, SpriteExpression, SpriteOption } from './manifest';
import { nonEmptyText } from './values';

/** Axis id -> chosen option id (single axes; '' for none) or ids (multi axes). */
export type Selection = Map<string, string | string[]>;

export interface ResolvedSprite {
  params: Map<string, number>;
  layers: string[];
  model: string | null;
}

/** Zoom of the stage in percent. */
export const ZOOM_MIN = 40;
export const ZOOM_MAX = 400;
export const ZOOM_START = 100;

export function clampZoom(percent: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, percent));
}

/** Never offered and never chosen by default: hidden ones, and spoilers while spoilers are hidden. */
export function isConcealed(item: SpriteOption | SpriteExpression, hideSpoilers: boolean): boolean {
  return item.hidden === true || (item.spoiler === true && hideSpoilers);
}

/**
 * Axes of a composite character whose every option id another axis also has,
 * where that other axis has more options or comes first: they are drawn
 * through the other axis and get no choice of their own.
 */
export function coveredAxes(character: SpriteCharacter): Set<string> {
  const covered = new Set<string>();
  if (character.kind !== 'composite') return covered;
  const axes = character.axes;
  axes.forEach((a, ai) => {
    if (a.options.length === 0) return;
    const by = axes.some((b, bi) => {
      if (b.id === a.id) return false;
      if (!(b.options.length > a.options.length || bi < ai)) return false;
      const ids = new Set(b.options.map((o) => o.id));
      return a.options.every((o) => ids.has(o.id));
    });
    if (by) covered.add(a.id);
  });
  return covered;
}

/** Axes whose every option names one of the character's expressions: the expression list stands for them. */
export function expressionAxes(character: SpriteCharacter): Set<string> {
  const out = new Set<string>();
  if (character.expressions.length === 0) return out;
  const ids = new Set(character.expressions.map((x) => x.id));
  for (const a of character.axes) if (a.options.length > 0 && a.options.every((o) => ids.has(o.id))) out.add(a.id);
  return out;
}

export function initialSelection(character: SpriteCharacter, hideSpoilers: boolean): Selection {
  const covered = coveredAxes(character);
  const selection: Selection = new Map();
  for (const axis of character.axes) {
    if (covered.has(axis.id)) continue;
    if (axis.type === 'multi') {
      selection.set(axis.id, []);
      continue;
    }
    const fallback = axis.options.find((o) => o.id === axis.defaultOption);
    if (fallback && !isConcealed(fallback, hideSpoilers)) selection.set(axis.id, fallback.id);
    else if (axis.optional === true) selection.set(axis.id, '');
    else selection.set(axis.id, axis.options.find((o) => !isConcealed(o, hideSpoilers))?.id ?? '');
  }
  return selection;
}

export function initialExpression(character: SpriteCharacter, hideSpoilers: boolean): string | null {
  const offered = (id: string | undefined) => {
    const x = character.expressions.find((e) => e.id === id);
    return x && !isConcealed(x, hideSpoilers) ? x.id : null;
  };
  const named = offered(character.defaultExpression);
  if (named !== null) return named;
  const axisId = [...expressionAxes(character)][0];
  const axis = character.axes.find((a) => a.id === axisId);
  if (axis) {
    const fallback = offered(axis.defaultOption);
    if (fallback !== null) return fallback;
    if (axis.optional === true && axis.defaultOption === undefined) return null;
  }
  return character.expressions.find((x) => !isConcealed(x, hideSpoilers))?.id ?? null;
}

/** The ids a selection entry holds. */
export function chosenIds(entry: string | string[] | undefined): string[] {
  if (entry === undefined) return [];
  if (Array.isArray(entry)) return entry;
  return entry === '' ? [] : [entry];
}

function chosenOptions(character: SpriteCharacter, axis: SpriteAxis, selection: Selection): SpriteOption[] {
  if (character.kind === 'composite') {
    const anywhere = new Set<string>();
    for (const entry of selection.values()) for (const id of chosenIds(entry)) anywhere.add(id);
    return axis.options.filter((o) => anywhere.has(o.id));
  }
  return chosenIds(selection.get(axis.id))
    .map((id) => axis.options.find((o) => o.id === id))
    .filter((o): o is SpriteOption => o !== undefined);
}

/** The sprite the choices make: Live2D parameters, picture layers bottom first, and the model file. */
export function resolveSprite(
  character: SpriteCharacter,
  selection: Selection,
  expressionId: string | null,
): ResolvedSprite {
  const params = new Map<string, number>();
  const layers: string[] = [];
  let model: string | null = null;
  const expression = character.expressions.find((x) => x.id === expressionId);
  let target: SpriteAxis | undefined;
  if (expression && nonEmptyText(expression.image)) {
    target = character.axes.find((a) => a.options.some((o) => o.id === expression.id));
    if (!target) layers.push(expression.image);
  }
  for (const axis of character.axes) {
    if (axis === target) {
      layers.push(expression!.image!);
      continue;
    }
    for (const option of chosenOptions(character, axis, selection)) {
      if (nonEmptyText(option.model)) model = option.model;
      if (nonEmptyText(option.image)) layers.push(option.image);
      if (option.params) for (const [id, value] of Object.entries(option.params)) params.set(id, value);
    }
  }
  if (character.kind === 'live2d' && model === null)
    model = character.axes.flatMap((a) => a.options).find((o) => nonEmptyText(o.model))?.model ?? null;
  return { params, layers, model };
}
