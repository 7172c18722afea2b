// A new user's journey through the real launcher against the fake service:
// pair, browse and filter, install from a card and watch it in Downloads,
// play, update; then the offline start and the refused session.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { FakeService, makeHome } from './service.mjs';
import { Driver, waitFor } from './webdriver.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const binary = process.env.VZL_E2E_LAUNCHER ?? path.join(repo, 'build/vzl-launcher');
const artifacts = process.env.VZL_E2E_ARTIFACTS ?? path.join(repo, 'build/e2e');

let service;
let home;
let driver;

before(async () => {
  fs.mkdirSync(artifacts, { recursive: true });
  service = await FakeService.start(repo);
  home = makeHome();
  driver = await Driver.start({
    binary,
    args: ['--automation', '--service-root', service.root, '--ca-file', service.ca],
    env: { ...process.env, ...home.env },
  });
});

after(async () => {
  await driver?.quit();
  await service?.stop();
  home?.remove();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const exists = (selector) => driver.execute('return document.querySelector(arguments[0]) !== null', [selector]);
const texts = (selector) =>
  driver.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)', [selector]);
const click = (selector) =>
  driver.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) throw new Error('nothing matches ' + arguments[0]);
     el.click();`,
    [selector],
  );
const waitForSelector = (selector, ms = 15000) => waitFor(() => exists(selector), ms, selector);
const choose = (selector, value) =>
  driver.execute(
    `const el = document.querySelector(arguments[0]);
     el.value = arguments[1];
     el.dispatchEvent(new Event('change'));`,
    [selector, value],
  );

async function setWidth(width) {
  await driver.command('POST', '/window/rect', { width, height: 880 });
  await waitFor(async () => (await driver.execute('return innerWidth')) === width, 5000, `a window ${width} px wide`);
}

/**
 * Closes the start-up alert of the save recovery check while save protection
 * answers "not implemented yet" in this build.
 */
async function closeStartupAlert() {
  await sleep(500);
  const title = await texts('.modal h3');
  if (title[0] === 'Save recovery check failed') {
    await click('.modal-close');
    await waitFor(async () => !(await exists('.modal-overlay')), 5000, 'the alert to close');
  }
}

/** Saves screenshots of the current screen at 1380 and 1080 px wide. */
async function screenshots(name) {
  for (const width of [1380, 1080]) {
    await setWidth(width);
    await sleep(400);
    const png = await driver.screenshot();
    assert.equal(png.readUInt32BE(16), width);
    fs.writeFileSync(path.join(artifacts, `${name}-${width}.png`), png);
  }
  await setWidth(1380);
}

async function demoGames() {
  const state = await service.control('GET', '/state');
  return state.games.filter((g) => (g.platform ?? 'pc') === 'pc');
}

test('a new user pairs through the browser and the confirmation at the service', async () => {
  await waitForSelector('.login #pair');
  assert.deepEqual(await texts('.login h1'), ['VellmoraZib Launcher']);
  await screenshots('pairing');

  await click('#pair');
  await waitForSelector('.login-wait');
  const code = await driver.execute(`return localStorage.getItem('vzl_pair_code')`);
  assert.match(code, /\S/);
  await waitFor(() => home.openedUrls().length > 0, 10000, 'the pairing page to open');
  const opened = new URL(home.openedUrls()[0]);
  assert.equal(opened.searchParams.get('vzl_pair'), code);

  const { pairings } = await service.control('GET', '/pairings');
  assert.deepEqual(pairings.map((p) => [p.code, p.status]), [[code, 'pending']]);
  await service.control('POST', '/pairings/confirm', { code });
  // The page checks every 2 s and reloads into the shell.
  await waitForSelector('.app-shell', 20000);
  await closeStartupAlert();
  assert.equal(await driver.execute(`return localStorage.getItem('vzl_pair_code')`), null);
  assert.deepEqual(await texts('.account-name'), ['Demo Patron']);
  assert.deepEqual(await texts('.nav-item.active .nav-label'), ['Home']);
});

test('browse shows the catalogue and filters it', async () => {
  const games = await demoGames();
  await click('[data-nav="browse"]');
  await waitForSelector('.browse-view .cv');
  const shown = await driver.execute(`return [...document.querySelectorAll('.cv')].map((c) => c.dataset.slug).sort()`);
  assert.deepEqual(shown, games.map((g) => g.slug).sort());
  const locked = games.filter((g) => !g.unlocked).map((g) => g.slug).sort();
  assert.deepEqual(await driver.execute(`return [...document.querySelectorAll('.cv--locked')].map((c) => c.dataset.slug).sort()`), locked);
  const hint = await texts('#upgrade-btn');
  assert.deepEqual(hint, [`🔒 ${locked.length} game${locked.length === 1 ? '' : 's'} locked — upgrade →`]);
  await screenshots('browse');

  await choose('#f-status', 'done');
  const done = games.filter((g) => g.completed).map((g) => g.slug).sort();
  assert.deepEqual(await driver.execute(`return [...document.querySelectorAll('.cv')].map((c) => c.dataset.slug).sort()`), done);
  await choose('#f-status', 'all');

  // A locked game's pill opens the upgrade page in the browser.
  const before = home.openedUrls().length;
  await click(`.cv[data-slug="${locked[0]}"] .pill-upgrade`);
  await waitFor(() => home.openedUrls().length > before, 10000, 'the upgrade page to open');
  assert.match(home.openedUrls().at(-1), /^https:\/\//);
});

const SLUG = 'paper-cranes-prologue';
const card = (slug = SLUG) => `.cv[data-slug="${slug}"]`;
const row = (slug = SLUG) => `.dl-row[data-slug="${slug}"]`;

/** A one-file build of the small demo game: a shell script padded to 10 MB. */
function smallBuild(version) {
  const script = `#!/bin/sh\n# Paper Cranes ${version}\nsleep 30\n`;
  return {
    game: SLUG,
    platform: 'pc',
    version,
    distribution: 'file',
    content: { 'PaperCranesPrologue.exe': script + `# ${'.'.repeat(10_000_000)}\n` },
  };
}

test('an install from a card runs in Downloads: pause, resume, cancel, retry', async () => {
  const folder = path.join(home.home, 'VellmoraZibGames', SLUG, 'pc');
  await service.control('POST', '/builds', smallBuild('1.0'));
  const slow = await service.control('POST', '/faults', { path: '/files/', prefix: true, bytesPerSecond: 800_000 });

  await click('[data-nav="browse"]');
  await waitForSelector(`${card()} .pill-install`);
  await click(`${card()} .pill-install`);
  await waitForSelector(`${card()} .pill-installing`);
  await click('[data-nav="downloads"]');
  await waitFor(
    async () => /^Downloading · .+\/s.* · [1-9]\d?% · \d+ MB \/ 10 MB$/.test((await texts(`${row()} .dl-label`))[0] ?? ''),
    20000,
    'the download to show its speed and progress',
  );
  assert.deepEqual(await texts(`${row()} button`), ['Pause', 'Cancel']);
  assert.deepEqual(await texts('#nav-badge-downloads'), ['1']);
  await screenshots('downloads');

  // Pause: no error; Resume continues the same job.
  await click(`${row()} [data-action="pause"]`);
  await waitFor(async () => (await texts(`${row()} .dl-label`))[0] === 'Paused', 10000, 'the row to read Paused');
  assert.equal(await exists(`${row()} .dl-error`), false);
  await click(`${row()} [data-action="resume"]`);
  await waitForSelector(`${row()} .install-bar-progress`);

  // Cancel: the row goes, the game is not installed, the partial folder is discarded.
  await click(`${row()} [data-action="cancel"]`);
  await waitForSelector('.empty-state', 20000);
  await waitFor(() => !fs.existsSync(folder), 10000, 'the partial folder to be discarded');
  await service.control('DELETE', '/faults', { id: slow.id });

  // A failed install shows the service's error as it came; Retry reuses the job.
  await service.control('POST', '/faults', { endpoint: '/manifest', status: 500, count: 1 });
  await click('[data-nav="browse"]');
  await click(`${card()} .pill-install`);
  await click('[data-nav="downloads"]');
  await waitForSelector(`${row()} .dl-error`, 30000);
  const error = (await texts(`${row()} .dl-error`))[0];
  assert.match(error, /500/);
  assert.ok(!error.startsWith('Error'), error);
  assert.deepEqual(await texts(`${row()} button`), ['Retry', 'Dismiss']);
  await click(`${row()} [data-action="resume"]`);
  await waitForSelector('.empty-state', 30000);
  assert.equal(await driver.execute(`return document.getElementById('nav-badge-downloads').hidden`), true);
  assert.ok(fs.existsSync(path.join(folder, 'PaperCranesPrologue.exe')));

  await click('[data-nav="library"]');
  await waitForSelector(`.library-view ${card()}`);
  assert.deepEqual(await texts('.library-view .tab-sub'), ['Games installed on this device · 1.']);
  assert.deepEqual(await texts(`${card()} .pill`), ['▶ Play']);
  await screenshots('library');
});

test('the installed game launches from its card and stops', async () => {
  await click(`${card()} .pill-play`);
  await waitForSelector(`${card()} .pill-stop`, 15000);
  assert.deepEqual(await texts(`${card()} .cv-running`), ['● Running']);
  await click(`${card()} .pill-stop`);
  await waitForSelector(`${card()} .pill-play`, 15000);
  assert.equal(await exists(`${card()} .cv-running`), false);
});

test('a new version is offered in Updates and applied', async () => {
  await service.control('POST', '/builds', smallBuild('1.1'));
  const { games } = await service.control('GET', '/state');
  for (const g of games) {
    if (g.slug === SLUG) Object.assign(g, { version: '1.1', versionsNewestFirst: ['1.1', '1.0'] });
  }
  await service.control('PUT', '/data', { games });
  await click('#refresh-btn');
  await waitFor(async () => (await texts('#nav-badge-updates'))[0] === '1', 20000, 'the Updates badge');
  await click('[data-nav="updates"]');
  await waitForSelector('.update-row');
  assert.deepEqual(await texts('.update-versions'), ['v1.0 → v1.1']);
  await click(`.btn-update[data-slug="${SLUG}"]`);
  await waitFor(async () => (await texts('.empty-state h3'))[0] === "Everything's up to date", 30000, 'the update to finish');
  assert.equal(await driver.execute(`return document.getElementById('nav-badge-updates').hidden`), true);
  await click('[data-nav="library"]');
  await waitForSelector(`${card()} .cv-version`);
  assert.deepEqual(await texts(`${card()} .cv-version`), ['v1.1']);
});

test('offline: the banner and the cached library; Retry connection recovers', async () => {
  const games = await demoGames();
  const { id } = await service.control('POST', '/faults', { path: '/wp-json/vzl-launcher/v1', prefix: true, status: 503 });
  await driver.execute('location.reload()');
  await waitForSelector('#offline-banner', 30000);
  await closeStartupAlert();
  assert.deepEqual(await texts('#offline-banner span'), ['Offline · Installed games are ready to play']);
  assert.equal(await driver.execute(`return document.body.classList.contains('is-offline')`), true);
  await click('[data-nav="browse"]');
  await waitForSelector('.cv');
  assert.equal((await texts('.cv')).length, games.length);
  assert.deepEqual(await texts(`.cv[data-slug="${games.find((g) => g.unlocked).slug}"] .pill`).then((t) => t.slice(0, 1)), ['Connect to install']);

  await service.control('DELETE', '/faults', { id });
  await click('#offline-banner button');
  await waitFor(async () => !(await exists('#offline-banner')), 20000, 'the banner to go');
  assert.equal(await driver.execute(`return document.body.classList.contains('is-offline')`), false);
});

test('a refused session at start-up signs out and shows the pairing screen again', async () => {
  await service.control('DELETE', '/tokens');
  await driver.execute('location.reload()');
  await waitForSelector('.login #pair', 30000);
  assert.equal(await exists('.app-shell'), false);
});
