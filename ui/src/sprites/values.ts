// Reading values parsed from JSON: own keys only, texts and objects.

export type Obj = Record<string, unknown>;

/** A plain object: not null, not an array. */
export function isObject(v: unknown): v is Obj {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Whether the object has the key itself (a key inherited from a prototype does not count). */
export function has(o: Obj, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(o, key);
}

/** The object's own value for the key, or undefined. */
export function own(o: Obj, key: string): unknown {
  return has(o, key) ? o[key] : undefined;
}

export function nonEmptyText(v: unknown): v is string {
  return typeof v === 'string' && v !== '';
}

/** A key's own value when `o` is an object, else undefined. */
export function field(o: unknown, key: string): unknown {
  return isObject(o) ? own(o, key) : undefined;
}
