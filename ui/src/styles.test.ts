import { describe, expect, it } from 'vitest';
import { stylesheets } from './testing/stylesheets';

// Every stylesheet sits beside the module whose markup it styles and is brought
// in by that module; colours are named once, as tokens in app/base.css.
const sheets = stylesheets();
const sources = import.meta.glob(['./**/*.ts', '!./**/*.test.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

const TOKENS = './app/base.css';

/** The sheets longer than `limit` lines, as "file (lines)". */
function longSheets(files: Record<string, string>, limit: number): string[] {
  return Object.entries(files).flatMap(([file, text]) => {
    const lines = text.replace(/\n$/, '').split('\n').length;
    return lines > limit ? [`${file} (${lines})`] : [];
  });
}

/** The colour literals of a sheet outside the token definitions of base.css, as "file:line literal". */
function colourLiterals(file: string, text: string): string[] {
  const found: string[] = [];
  text
    .replace(/\/\*[\s\S]*?\*\//g, (comment) => comment.replace(/[^\n]/g, ' '))
    .split('\n')
    .forEach((line, i) => {
      if (file === TOKENS && /^\s*--[\w-]+\s*:/.test(line)) return;
      for (const m of line.matchAll(/#[0-9a-f]{3,8}(?![\w-])|\b(?:rgba?|hsla?)\([^)]*\)/gi))
        found.push(`${file}:${i + 1} ${m[0]}`);
    });
  return found;
}

/** For each sheet, the modules that import it (`import './x.css'`), as paths from `src/`. */
function importers(files: Record<string, string>, modules: Record<string, string>): Map<string, string[]> {
  const found = new Map<string, string[]>(Object.keys(files).map((sheet) => [sheet, []]));
  for (const [module, text] of Object.entries(modules)) {
    const dir = module.slice(0, module.lastIndexOf('/'));
    for (const m of text.matchAll(/^import\s+['"]([^'"]+\.css)['"]/gm)) {
      const target = m[1].startsWith('./') ? `${dir}/${m[1].slice(2)}` : m[1];
      found.set(target, [...(found.get(target) ?? []), module]);
    }
  }
  return found;
}

describe('the stylesheets', () => {
  it('finds the sheets and the modules', () => {
    expect(Object.keys(sheets)).toContain(TOKENS);
    expect(Object.keys(sheets).length).toBeGreaterThan(15);
    expect(Object.keys(sources).length).toBeGreaterThan(40);
  });

  it('has no sheet over 400 lines', () => {
    expect(longSheets(sheets, 400)).toEqual([]);
    expect(longSheets({ 'a.css': '.a {}\n'.repeat(401), 'b.css': '.b {}\n'.repeat(400) }, 400)).toEqual([
      'a.css (401)',
    ]);
  });

  it('names every colour as a token of base.css', () => {
    expect(Object.entries(sheets).flatMap(([file, text]) => colourLiterals(file, text))).toEqual([]);
    const sheet = `/* #fff in a comment */
#app-version,
#add-row {
  color: #FFF;
  background: rgba(0, 0, 0, 0.4);
  border-color: hsl(0 0% 100%);
  outline-color: var(--accent);
}`;
    expect(colourLiterals('./views/x.css', sheet)).toEqual([
      './views/x.css:4 #FFF',
      './views/x.css:5 rgba(0, 0, 0, 0.4)',
      './views/x.css:6 hsl(0 0% 100%)',
    ]);
    expect(colourLiterals(TOKENS, ':root {\n  --white: #fff;\n}\n.a {\n  color: #fff;\n}')).toEqual([
      `${TOKENS}:5 #fff`,
    ]);
  });

  it('has every sheet imported by exactly one module of its own folder', () => {
    const wrong = [...importers(sheets, sources)].filter(
      ([sheet, by]) =>
        by.length !== 1 || by[0].slice(0, by[0].lastIndexOf('/')) !== sheet.slice(0, sheet.lastIndexOf('/')),
    );
    expect(wrong).toEqual([]);
    const bad = importers(
      { './kit/a.css': '', './kit/b.css': '', './kit/c.css': '' },
      {
        './kit/a.ts': "import './a.css';",
        './kit/d.ts': "import './a.css';",
        './views/e.ts': "import '../kit/b.css';",
      },
    );
    expect([...bad]).toEqual([
      ['./kit/a.css', ['./kit/a.ts', './kit/d.ts']],
      ['./kit/b.css', []],
      ['./kit/c.css', []],
      ['../kit/b.css', ['./views/e.ts']],
    ]);
  });
});
