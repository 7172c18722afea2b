// The README's demo: the launcher started the way scripts/run.sh starts it,
// through scripts/demo.sh (which hands it a CA file by a relative path), pairs
// with the demo service and paints the demo's covers; the demo game with a
// sprite set installs and fills the Sprites view.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Page, artifacts, binary, repo, waitFor } from './page.mjs';
import { FakeService, makeHome } from './service.mjs';
import { Driver, freePort } from './webdriver.mjs';

// A state folder of its own, named relative to the checkout as the demo's own is.
const STATE = 'build/e2e-demo-service';

let page;
let home;

before(async () => {
  // A fresh pairing each run; the game builds made by the last run are kept.
  fs.rmSync(path.join(repo, STATE, 'demo-state.json'), { force: true });
  home = makeHome();
  const port = await freePort();
  const driver = await Driver.start({
    binary: path.join(repo, 'scripts/demo.sh'),
    args: [binary, '--automation'],
    env: { ...process.env, ...home.env, VZL_DEMO_PORT: String(port), VZL_DEMO_STATE: STATE },
  });
  const ca = path.join(repo, STATE, 'ca.pem');
  // The demo's control interface, reached as the tests reach the fake service.
  const service = new FakeService(null, { root: '', site: `https://127.0.0.1:${port}/`, ca, port }, null);
  // The demo service stops with the launcher that demo.sh started.
  page = new Page(driver, { service, home, owned: false });
});

after(async () => {
  await page?.quit();
  home?.remove();
});

/** The status of a GET of the demo's service interface with a bearer token. */
function apiStatus(route, token) {
  return new Promise((resolve, reject) => {
    const req = https.get(
      `${page.service.site}wp-json/vzl-launcher/v1${route}`,
      { ca: page.service.caText, headers: { authorization: `Bearer ${token}` } },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      },
    );
    req.on('error', reject);
  });
}

test('the demo started as scripts/run.sh starts it pairs and paints the covers', async () => {
  await page.pair();
  await page.waitForSelector('.cv-art-bg', 30000);

  // The covers come from the demo's own site over https; the web view accepts
  // its certificate only when the relative CA path was understood.
  await waitFor(
    () =>
      page.execute(
        `const img = document.querySelector('img.cv-art-bg'); return !!img && img.complete && img.naturalWidth > 0;`,
      ),
    30000,
    'a cover painted',
  );
  const cover = await page.execute(
    `const img = document.querySelector('img.cv-art-bg'); return [img.currentSrc, img.naturalWidth, img.naturalHeight];`,
  );
  assert.match(cover[0], /^https:\/\/127\.0\.0\.1:\d+\/art\//);
  assert.ok(cover[1] > 0 && cover[2] > 0, 'the cover is decoded');
  const png = await page.driver.screenshot();
  fs.mkdirSync(artifacts, { recursive: true });
  fs.writeFileSync(path.join(artifacts, 'demo-home.png'), png);
});

test('the demo game with a sprite set installs and fills the Sprites view', async () => {
  const slug = 'glasshouse-summer';
  // The demo makes its game builds in the background on its first start.
  const { tokens } = await page.service.control('GET', '/state');
  await waitFor(
    async () => (await apiStatus(`/manifest?game=${slug}&platform=pc`, tokens.at(-1))) === 200,
    180000,
    'the demo build',
  );
  await page.click('[data-nav="browse"]');
  await page.waitForSelector(`.cv[data-slug="${slug}"] .pill-install`);
  await page.click(`.cv[data-slug="${slug}"] .pill-install`);
  await page.waitForSelector(`.cv[data-slug="${slug}"] .pill-play`, 120000);

  await page.click('[data-nav="sprites"]');
  await page.waitForSelector('.cast-row', 30000);
  assert.deepEqual(await page.texts('.cast-name'), ['Mira']);
  await waitFor(
    () =>
      page.execute(`const layers = [...document.querySelectorAll('.sprite-figure img')];
        return layers.length === 4 && layers.every((i) => i.complete && i.naturalWidth === 300);`),
    15000,
    'the four layers of the figure',
  );
  await new Promise((resolve) => setTimeout(resolve, 1500)); // the layers fade in
  fs.writeFileSync(path.join(artifacts, 'demo-sprites.png'), await page.driver.screenshot());
});
