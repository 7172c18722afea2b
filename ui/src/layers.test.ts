import { describe, expect, it } from 'vitest';

// The page's folders, lowest first. A module imports from its own folder or a
// lower one; the feature folders (views, sprites, update) share a floor and
// never import each other; only app/ sees them all.
const floors: Record<string, number> = { api: 0, kit: 1, model: 2, parts: 3, views: 4, sprites: 4, update: 4, app: 5 };

// Every source of the page (tests and their fixtures may import anything).
const sources = import.meta.glob(['./**/*.ts', '!./**/*.test.ts', '!./testing/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

/** `./a/b/../c` as `a/c`. */
function normalize(path: string): string {
  const out: string[] = [];
  for (const part of path.split('/')) {
    if (part === '..') out.pop();
    else if (part !== '.' && part !== '') out.push(part);
  }
  return out.join('/');
}

/** Each module's relative imports, as paths from `src/`. */
export function importGraph(files: Record<string, string>): Map<string, string[]> {
  const known = new Set(Object.keys(files).map(normalize));
  const graph = new Map<string, string[]>();
  for (const [file, text] of Object.entries(files)) {
    const from = normalize(file);
    const dir = from.split('/').slice(0, -1).join('/');
    const targets: string[] = [];
    for (const m of text.matchAll(/(?:\bfrom|\bimport)\s*\(?\s*['"](\.\.?\/[^'"]+)['"]/g)) {
      const path = normalize(`${dir}/${m[1]}`);
      targets.push(known.has(`${path}.ts`) ? `${path}.ts` : path);
    }
    graph.set(from, targets);
  }
  return graph;
}

/** The imports that break the floors, as "from -> to". */
export function floorBreaks(graph: Map<string, string[]>): string[] {
  const floorOf = (path: string) => floors[path.split('/')[0]] ?? -1;
  const breaks: string[] = [];
  for (const [from, targets] of graph) {
    const folder = from.split('/')[0];
    for (const to of targets) {
      const other = to.split('/')[0];
      const higher = floorOf(to) > floorOf(from);
      const sideways = other !== folder && floorOf(to) === floorOf(from);
      if (floorOf(from) < 0 || higher || sideways) breaks.push(`${from} -> ${to}`);
    }
  }
  return breaks;
}

/** One import circle as "a -> b -> a", or null. */
export function firstCircle(graph: Map<string, string[]>): string | null {
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (node: string): string | null => {
    if (state.get(node) === 'done') return null;
    if (state.get(node) === 'open') return [...path.slice(path.indexOf(node)), node].join(' -> ');
    state.set(node, 'open');
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      const found = visit(next);
      if (found) return found;
    }
    path.pop();
    state.set(node, 'done');
    return null;
  };
  for (const node of graph.keys()) {
    const found = visit(node);
    if (found) return found;
  }
  return null;
}

describe('the page layers', () => {
  const graph = importGraph(sources);

  it('finds the sources and their imports', () => {
    expect(graph.size).toBeGreaterThan(40);
    expect(graph.get('app/registrations.ts')).toContain('views/home.ts');
  });

  it('has every module in a folder of a floor, and no import reaches up or sideways', () => {
    expect(floorBreaks(graph)).toEqual([]);
  });

  it('has no import circle', () => {
    expect(firstCircle(graph)).toBeNull();
  });

  it('catches a view importing from app/, a feature importing another, a loose module and a circle', () => {
    const bad = importGraph({
      './views/a.ts': "import { x } from '../app/router';\nimport type { Y } from '../sprites/viewer';",
      './kit/b.ts': "const m = await import('../kit/c');",
      './kit/c.ts': "import { b } from './b';",
      './loose.ts': "import { b } from './kit/b';",
    });
    expect(floorBreaks(bad)).toEqual([
      'views/a.ts -> app/router',
      'views/a.ts -> sprites/viewer',
      'loose.ts -> kit/b.ts',
    ]);
    expect(firstCircle(bad)).toBe('kit/b.ts -> kit/c.ts -> kit/b.ts');
  });
});
