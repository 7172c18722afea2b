// The README's demo: the launcher started the way scripts/run.sh starts it,
// through scripts/demo.sh (which hands it a CA file by a relative path), pairs
// with the demo service and paints the demo's covers.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { artifacts, binary, repo, waitFor } from './page.mjs';
import { FakeService, makeHome } from './service.mjs';
import { Driver, freePort } from './webdriver.mjs';

// A state folder of its own, named relative to the checkout as the demo's own is.
const STATE = 'build/e2e-demo-service';

let driver;
let home;
let service;

before(async () => {
  // A fresh pairing each run; the game builds made by the last run are kept.
  fs.rmSync(path.join(repo, STATE, 'demo-state.json'), { force: true });
  home = makeHome();
  const port = await freePort();
  driver = await Driver.start({
    binary: path.join(repo, 'scripts/demo.sh'),
    args: [binary, '--automation'],
    env: { ...process.env, ...home.env, VZL_DEMO_PORT: String(port), VZL_DEMO_STATE: STATE },
  });
  const ca = path.join(repo, STATE, 'ca.pem');
  // The demo's control interface, reached as the tests reach the fake service.
  service = new FakeService(null, { root: '', site: `https://127.0.0.1:${port}/`, ca, port }, null);
});

after(async () => {
  await driver?.quit();
  home?.remove();
});

const execute = (script, args = []) => driver.execute(script, args);

test('the demo started as scripts/run.sh starts it pairs and paints the covers', async () => {
  await waitFor(() => execute('return document.querySelector(".login #pair") !== null'), 20000, 'the sign-in screen');
  await execute('document.querySelector("#pair").click()');
  await waitFor(() => execute('return document.querySelector(".login-wait") !== null'), 15000, 'the pairing to start');
  await service.control('POST', '/pairings/confirm', {});
  await waitFor(() => execute('return document.querySelectorAll(".cv-art-bg").length > 0'), 30000, 'the cards of Home');

  // The covers come from the demo's own site over https; the web view accepts
  // its certificate only when the relative CA path was understood.
  const cover = await execute(
    `const m = /url\\("?([^")]+)"?\\)/.exec(document.querySelector('.cv-art-bg').style.backgroundImage);
     return m && m[1];`,
  );
  assert.match(cover ?? '', /^https:\/\/127\.0\.0\.1:\d+\/art\//);
  const painted = await driver.run(
    `const img = new Image();
     img.src = arguments[0];
     await img.decode();
     return [img.naturalWidth, img.naturalHeight];`,
    [cover],
  );
  assert.deepEqual(painted, { ok: true, value: [600, 900] });
  const png = await driver.screenshot();
  fs.mkdirSync(artifacts, { recursive: true });
  fs.writeFileSync(path.join(artifacts, 'demo-home.png'), png);
});
