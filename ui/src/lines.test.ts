import { expect, it } from 'vitest';

// The formatter wraps code at 120 columns but leaves template text alone, so
// markup is written one element per line; this keeps every line readable.
const files = import.meta.glob(['./**/*.ts', './**/*.css'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

it('has no line in the page sources over 160 columns', () => {
  expect(Object.keys(files).length).toBeGreaterThan(60);
  const long = Object.entries(files).flatMap(([file, text]) =>
    text.split('\n').flatMap((line, i) => (line.length > 160 ? [`${file}:${i + 1} (${line.length})`] : [])),
  );
  expect(long).toEqual([]);
});
