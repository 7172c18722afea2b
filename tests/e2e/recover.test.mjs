// A window whose web process ends: the launcher loads its page again, which
// restores the signed-in session from the cache; when the process ends again
// soon after, the launcher asks, and quitting ends it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { launch, waitFor } from './page.mjs';
import { childrenOf, isRunning } from './webdriver.mjs';

let page;

before(async () => {
  // The message after a second end is answered with Quit.
  page = await launch({ service: true, env: { VZL_TEST_WEB_END_ANSWER: 'quit' } });
});

after(async () => {
  // The launcher has quit by itself: its session cannot be ended as usual.
  await page?.driver.quit().catch(() => {});
  if (page) page.driver = null;
  await page?.quit();
});

const launcher = () => childrenOf(page.driver.process.pid)[0];
/** The launcher's web process: its child of that name (as /proc shows it, cut to 15 characters). */
function webProcess() {
  for (const pid of childrenOf(launcher())) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'WebKitWebProces') return pid;
    } catch {
      // gone meanwhile
    }
  }
  return undefined;
}

test('a web process that ends is replaced and the page comes back signed in', async () => {
  await page.pair();
  await page.click('[data-nav="browse"]');
  await page.waitForSelector('.cv');
  const first = webProcess();
  assert.ok(first, 'the launcher has a web process');
  process.kill(first, 'SIGKILL');
  await waitFor(async () => {
    const now = webProcess();
    return now && now !== first;
  }, 15000, 'a new web process');
  // The start-up sequence restores the session: the app shell, not the sign-in screen.
  await page.waitForSelector('.app-shell .cv', 30000);
  assert.equal(await page.exists('.login'), false);
});

test('a second end within a minute asks, and Quit ends the launcher', async () => {
  const pid = launcher();
  process.kill(webProcess(), 'SIGKILL');
  await waitFor(() => !isRunning(pid), 15000, 'the launcher to quit');
});
