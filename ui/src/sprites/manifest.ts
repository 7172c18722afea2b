// The sprite manifest (version 1): its types and its validator. The native
// side serves manifests as opaque text; everything about their shape is
// checked here, in a fixed order, with one message per failed check.

import { has, isObject, nonEmptyText, own, type Obj } from './values';

export const MANIFEST_VERSION = 1;

export interface SpriteOption {
  id: string;
  label: string;
  params?: Record<string, number>;
  image?: string;
  model?: string;
  spoiler?: boolean;
  hidden?: boolean;
  paramsEdited?: boolean;
}

export interface SpriteAxis {
  id: string;
  label: string;
  type: 'single' | 'multi';
  optional?: boolean;
  defaultOption?: string;
  options: SpriteOption[];
}

export interface SpriteExpression {
  id: string;
  label: string;
  file?: string;
  image?: string;
  spoiler?: boolean;
  hidden?: boolean;
}

export interface SpriteCharacter {
  id: string;
  name: string;
  kind: 'live2d' | 'composite';
  variant?: string;
  idleMotion?: string;
  defaultExpression?: string;
  axes: SpriteAxis[];
  expressions: SpriteExpression[];
}

export interface SpriteManifest {
  gameSlug: string;
  manifestVersion: 1;
  assets: { archive: string | null; prefix: string };
  characters: SpriteCharacter[];
}

export type Validation = { ok: true; manifest: SpriteManifest } | { ok: false; errors: string[] };

/** Checks a parsed manifest; collects every message in the order the checks run. */
export function validateManifest(v: unknown): Validation {
  if (!isObject(v)) return { ok: false, errors: ['manifest must be an object'] };
  const errors: string[] = [];
  const add = (m: string) => errors.push(m);

  if (!nonEmptyText(own(v, 'gameSlug'))) add('gameSlug must be a non-empty string');
  if (own(v, 'manifestVersion') !== MANIFEST_VERSION) add('unsupported manifest version (expected 1)');
  const assets = own(v, 'assets');
  if (!isObject(assets)) {
    add('assets must be an object');
  } else {
    const archive = own(assets, 'archive');
    if (!has(assets, 'archive') || !(archive === null || typeof archive === 'string'))
      add('assets.archive must be a string or null');
    if (!nonEmptyText(own(assets, 'prefix'))) add('assets.prefix must be a non-empty string');
  }
  const characters = own(v, 'characters');
  if (!Array.isArray(characters) || characters.length === 0) {
    add('characters must be a non-empty array');
  } else {
    const seen = new Set<string>();
    characters.forEach((c: unknown, i) => checkCharacter(c, `characters[${i}]`, seen, add));
  }
  return errors.length === 0 ? { ok: true, manifest: v as unknown as SpriteManifest } : { ok: false, errors };
}

type Add = (message: string) => void;

/** Adds the duplicate message of an object whose non-empty id was seen before, and remembers the id. */
function duplicate(item: unknown, at: string, what: string, seen: Set<string>, add: Add): void {
  if (!isObject(item)) return;
  const id = own(item, 'id');
  if (!nonEmptyText(id)) return;
  if (seen.has(id)) add(`${at} duplicate ${what} id "${id}"`);
  seen.add(id);
}

function text(o: Obj, key: string, at: string, add: Add): void {
  if (!nonEmptyText(own(o, key))) add(`${at}.${key} must be a non-empty string`);
}

function optionalText(o: Obj, key: string, at: string, add: Add): void {
  if (has(o, key) && typeof o[key] !== 'string') add(`${at}.${key} must be a string`);
}

function optionalBoolean(o: Obj, key: string, at: string, add: Add): void {
  if (has(o, key) && typeof o[key] !== 'boolean') add(`${at}.${key} must be a boolean`);
}

function checkCharacter(c: unknown, C: string, seen: Set<string>, add: Add): void {
  duplicate(c, C, 'character', seen, add);
  if (!isObject(c)) {
    add(`${C} must be an object`);
    return;
  }
  text(c, 'id', C, add);
  text(c, 'name', C, add);
  const kind = own(c, 'kind');
  if (kind !== 'live2d' && kind !== 'composite') add(`${C}.kind must be "live2d" or "composite"`);
  optionalText(c, 'variant', C, add);
  optionalText(c, 'idleMotion', C, add);
  optionalText(c, 'defaultExpression', C, add);
  const axes = own(c, 'axes');
  if (!Array.isArray(axes)) {
    add(`${C}.axes must be an array`);
  } else {
    const axisIds = new Set<string>();
    axes.forEach((a: unknown, j) => checkAxis(a, `${C}.axes[${j}]`, axisIds, add));
  }
  const expressions = own(c, 'expressions');
  if (!Array.isArray(expressions)) {
    add(`${C}.expressions must be an array`);
    return;
  }
  const ids = new Set<string>();
  expressions.forEach((x: unknown, k) => checkExpression(x, `${C}.expressions[${k}]`, ids, add));
}

function checkAxis(a: unknown, A: string, seen: Set<string>, add: Add): void {
  duplicate(a, A, 'axis', seen, add);
  if (!isObject(a)) {
    add(`${A} must be an object`);
    return;
  }
  text(a, 'id', A, add);
  text(a, 'label', A, add);
  const type = own(a, 'type');
  if (type !== 'single' && type !== 'multi') add(`${A}.type must be "single" or "multi"`);
  optionalBoolean(a, 'optional', A, add);
  optionalText(a, 'defaultOption', A, add);
  const options = own(a, 'options');
  if (!Array.isArray(options)) {
    add(`${A}.options must be an array`);
    return;
  }
  const fallback = own(a, 'defaultOption');
  if (typeof fallback === 'string' && !options.some((o: unknown) => isObject(o) && own(o, 'id') === fallback))
    add(`${A}.defaultOption "${fallback}" is not one of this axis's options`);
  const ids = new Set<string>();
  options.forEach((o: unknown, m) => checkOption(o, `${A}.options[${m}]`, ids, add));
}

function checkOption(o: unknown, O: string, seen: Set<string>, add: Add): void {
  if (!isObject(o)) {
    add(`${O} must be an object`);
    return;
  }
  const id = own(o, 'id');
  if (!nonEmptyText(id)) {
    add(`${O}.id must be a non-empty string`);
    return;
  }
  if (seen.has(id)) add(`${O} duplicate option id "${id}"`);
  seen.add(id);
  text(o, 'label', O, add);
  if (has(o, 'params') && has(o, 'image')) add(`${O} sets both params and image; an option is one or the other`);
  optionalText(o, 'model', O, add);
  optionalText(o, 'image', O, add);
  optionalBoolean(o, 'spoiler', O, add);
  optionalBoolean(o, 'hidden', O, add);
  optionalBoolean(o, 'paramsEdited', O, add);
  if (!has(o, 'params')) return;
  const params = o.params;
  if (!isObject(params)) {
    add(`${O}.params must be an object`);
    return;
  }
  for (const [key, value] of Object.entries(params))
    if (typeof value !== 'number') add(`${O}.params.${key} must be a number`);
}

function checkExpression(x: unknown, X: string, seen: Set<string>, add: Add): void {
  if (!isObject(x)) {
    add(`${X} must be an object`);
    return;
  }
  const id = own(x, 'id');
  if (!nonEmptyText(id)) {
    add(`${X}.id must be a non-empty string`);
    return;
  }
  if (seen.has(id)) add(`${X} duplicate expression id "${id}"`);
  seen.add(id);
  text(x, 'label', X, add);
  optionalText(x, 'file', X, add);
  optionalText(x, 'image', X, add);
  optionalBoolean(x, 'spoiler', X, add);
  optionalBoolean(x, 'hidden', X, add);
}
