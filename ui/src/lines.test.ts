import ts from 'typescript';
import { expect, it } from 'vitest';
import { stylesheets } from './testing/stylesheets';

// The formatter wraps code at 120 columns but leaves template text alone, so
// markup is written one element per line; this keeps every line readable.
const files = {
  ...(import.meta.glob('./**/*.ts', { query: '?raw', import: 'default', eager: true }) as Record<string, string>),
  ...stylesheets(),
};

it('has no line in the page sources over 160 columns', () => {
  expect(Object.keys(files).length).toBeGreaterThan(60);
  const long = Object.entries(files).flatMap(([file, text]) =>
    text.split('\n').flatMap((line, i) => (line.length > 160 ? [`${file}:${i + 1} (${line.length})`] : [])),
  );
  expect(long).toEqual([]);
});

/** The functions of a source longer than `limit` lines, as "file:line (lines)". */
function longFunctions(file: string, text: string, limit: number): string[] {
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true);
  const found: string[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isFunctionLike(node) && 'body' in node && node.body) {
      const first = source.getLineAndCharacterOfPosition(node.getStart(source)).line;
      const last = source.getLineAndCharacterOfPosition(node.end).line;
      if (last - first + 1 > limit) found.push(`${file}:${first + 1} (${last - first + 1})`);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

it("has no function in the page sources over 80 lines (a test file's suites aside)", () => {
  const sources = Object.entries(files).filter(([file]) => file.endsWith('.ts') && !file.endsWith('.test.ts'));
  expect(sources.flatMap(([file, text]) => longFunctions(file, text, 80))).toEqual([]);
  expect(longFunctions('x.ts', `function f() {\n${'  g();\n'.repeat(80)}}\n`, 80)).toEqual(['x.ts:1 (82)']);
});
