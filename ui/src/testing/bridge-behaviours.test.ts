import { afterEach, expect, it } from 'vitest';
import { bridgeBehaviours } from '../../../tests/e2e/bridge-behaviours.mjs';
import { installFakeShell, removeFakeShell } from './fake-shell';

afterEach(removeFakeShell);

it.each(bridgeBehaviours.map((b) => [b.name, b] as const))('fake shell: %s', async (_name, b) => {
  const shell = installFakeShell({ os_platform: () => 'pc' });
  expect(await b.run(shell, (event, payload) => shell.emit(event, payload))).toEqual(b.expect);
});
