// The bridge behaviours the page relies on, against the real launcher (the
// page's fake shell runs the same table in the unit tests).
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { bridgeBehaviours } from './bridge-behaviours.mjs';
import { Driver, waitFor } from './webdriver.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const binary = process.env.VZL_E2E_LAUNCHER ?? path.join(root, 'build/vzl-launcher');

let driver;

before(async () => {
  driver = await Driver.start({ binary });
  await waitFor(() => driver.execute('return document.querySelector(".login") !== null'), 15000, 'the page');
});

after(async () => {
  await driver?.quit();
});

for (const behaviour of bridgeBehaviours) {
  test(behaviour.name, async () => {
    // The native side delivers events through __VZL_SHELL_EVENT__ with the payload as JSON text.
    const answer = await driver.run(
      `const emit = (event, payload) => window.__VZL_SHELL_EVENT__(event, JSON.stringify(payload));
       return await (${behaviour.run.toString()})(window.__VZL_SHELL__, emit);`,
    );
    assert.deepEqual(answer, { ok: true, value: behaviour.expect });
  });
}
