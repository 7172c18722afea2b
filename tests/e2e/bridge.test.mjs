// The bridge behaviours the page relies on, against the real launcher (the
// page's fake shell runs the same table in the unit tests).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { bridgeBehaviours } from './bridge-behaviours.mjs';
import { launch } from './page.mjs';

let page;

before(async () => {
  page = await launch();
  await page.waitForSelector('.login');
});

after(async () => {
  await page?.quit();
});

for (const behaviour of bridgeBehaviours) {
  test(behaviour.name, async () => {
    // The native side delivers events through __VZL_SHELL_EVENT__ with the payload as JSON text.
    const answer = await page.run(
      `const emit = (event, payload) => window.__VZL_SHELL_EVENT__(event, JSON.stringify(payload));
       return await (${behaviour.run.toString()})(window.__VZL_SHELL__, emit);`,
    );
    assert.deepEqual(answer, { ok: true, value: behaviour.expect });
  });
}
