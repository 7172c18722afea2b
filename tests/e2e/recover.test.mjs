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
  await page.service.control('DELETE', '/log');
  process.kill(first, 'SIGKILL');
  await waitFor(
    () => {
      const now = webProcess();
      return now && now !== first;
    },
    15000,
    'a new web process',
  );
  // The automation session ends with the web process it drove, so the page
  // is seen through the service: its start-up restores the session and loads
  // the library again, and no new pairing begins.
  const paths = async () => (await page.service.control('GET', '/log')).requests.map((r) => r.path);
  await waitFor(async () => (await paths()).some((p) => p.includes('/library')), 30000, 'the library to load again');
  assert.ok(!(await paths()).some((p) => p.includes('/session/start')), 'a new pairing began');
});

test('a second end within a minute asks, and Quit ends the launcher', async () => {
  const pid = launcher();
  process.kill(webProcess(), 'SIGKILL');
  await waitFor(() => !isRunning(pid), 15000, 'the launcher to quit');
});
