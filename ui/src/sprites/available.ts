// Which characters of a manifest this install can show: each character has
// one key file whose presence proves that its files are installed.
import type { SpriteCharacter, SpriteManifest } from './manifest';
import { nonEmptyText } from './values';

/** The one file whose presence proves that the character's files are installed, or null. */
export function keyAsset(character: SpriteCharacter): string | null {
  const live2d = character.kind === 'live2d';
  for (const axis of character.axes ?? [])
    for (const option of axis.options ?? []) {
      const path = live2d ? option.model : option.image;
      if (nonEmptyText(path)) return path;
    }
  if (!live2d)
    for (const expression of character.expressions ?? []) if (nonEmptyText(expression.image)) return expression.image;
  return null;
}

/** How many availability probes run at once. */
export const PROBES_AT_ONCE = 4;

/**
 * Keeps the characters whose key file exists (a failed test counts as absent;
 * a character without a key file is kept untested). When none is present the
 * manifest is kept whole, so an install without any key file still shows
 * every character. The tests run a few at a time.
 */
export async function filterAvailable(
  manifest: SpriteManifest,
  exists: (path: string) => Promise<boolean>,
  atOnce = PROBES_AT_ONCE,
): Promise<{ manifest: SpriteManifest; dropped: string[] }> {
  const present = await mapLimited(manifest.characters, atOnce, async (c) => {
    const key = keyAsset(c);
    if (key === null) return true;
    try {
      return (await exists(key)) === true;
    } catch {
      return false;
    }
  });
  if (!present.some(Boolean)) return { manifest, dropped: [] };
  return {
    manifest: { ...manifest, characters: manifest.characters.filter((_, i) => present[i]) },
    dropped: manifest.characters.filter((_, i) => !present[i]).map((c) => c.id),
  };
}

/** Maps every item with at most `limit` calls running at once; results keep the items' order. */
export async function mapLimited<T, R>(items: readonly T[], limit: number, fn: (item: T) => Promise<R>): Promise<R[]> {
  const out = new Array<R>(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await fn(items[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(limit, items.length)) }, worker));
  return out;
}
