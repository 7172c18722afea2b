// The page's stylesheets as text, read from the disk: under Vitest a stylesheet
// imported as text (`?raw`) comes back empty.
import { readFileSync, readdirSync } from 'node:fs';

const SRC = `${import.meta.dirname}/../`;

/** Every stylesheet under `src/`, by its path from there ("./kit/widgets.css"). */
export function stylesheets(): Record<string, string> {
  const files = readdirSync(SRC, { recursive: true, encoding: 'utf8' })
    .map((file) => file.replaceAll('\\', '/'))
    .filter((file) => file.endsWith('.css'))
    .sort();
  return Object.fromEntries(files.map((file) => [`./${file}`, readFileSync(`${SRC}${file}`, 'utf8')]));
}
