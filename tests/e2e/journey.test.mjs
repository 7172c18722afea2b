// A new user's journey through the real launcher against the fake service:
// pair, browse and filter, install from a card and watch it in Downloads,
// play, update; then the offline start and the refused session.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launch, waitFor } from './page.mjs';

let page;
let service;
let home;

before(async () => {
  page = await launch({ service: true });
  ({ service, home } = page);
});

after(async () => {
  await page?.quit();
});

async function demoGames() {
  const state = await service.control('GET', '/state');
  return state.games.filter((g) => (g.platform ?? 'pc') === 'pc');
}

test('a new user pairs through the browser and the confirmation at the service', async () => {
  await page.waitForSelector('.login #pair');
  assert.deepEqual(await page.texts('.login h1'), ['VellmoraZib Launcher']);
  await page.screenshots('pairing', '.login #pair');

  await page.click('#pair');
  await page.waitForSelector('.login-wait');
  const code = await page.execute(`return localStorage.getItem('vzl_pair_code')`);
  assert.match(code, /\S/);
  await waitFor(() => home.openedUrls().length > 0, 10000, 'the pairing page to open');
  const opened = new URL(home.openedUrls()[0]);
  assert.equal(opened.searchParams.get('vzl_pair'), code);

  const { pairings } = await service.control('GET', '/pairings');
  assert.deepEqual(
    pairings.map((p) => [p.code, p.status]),
    [[code, 'pending']],
  );
  await service.control('POST', '/pairings/confirm', { code });
  // The page checks every 2 s and reloads into the shell.
  await page.waitForSelector('.app-shell', 20000);
  await page.assertNoDialog();
  assert.equal(await page.execute(`return localStorage.getItem('vzl_pair_code')`), null);
  assert.deepEqual(await page.texts('.account-name'), ['Demo Patron']);
  assert.deepEqual(await page.texts('.nav-item.active .nav-label'), ['Home']);
});

test('browse shows the catalogue and filters it', async () => {
  const games = await demoGames();
  await page.click('[data-nav="browse"]');
  await page.waitForSelector('.browse-view .cv');
  const shown = await page.execute(`return [...document.querySelectorAll('.cv')].map((c) => c.dataset.slug).sort()`);
  assert.deepEqual(shown, games.map((g) => g.slug).sort());
  const locked = games
    .filter((g) => !g.unlocked)
    .map((g) => g.slug)
    .sort();
  assert.deepEqual(
    await page.execute(`return [...document.querySelectorAll('.cv--locked')].map((c) => c.dataset.slug).sort()`),
    locked,
  );
  const hint = await page.texts('#upgrade-btn');
  assert.deepEqual(hint, [`🔒 ${locked.length} game${locked.length === 1 ? '' : 's'} locked — upgrade →`]);
  await page.screenshots('browse', '.browse-view .cv');

  await page.choose('#f-status', 'done');
  const done = games
    .filter((g) => g.completed)
    .map((g) => g.slug)
    .sort();
  assert.deepEqual(
    await page.execute(`return [...document.querySelectorAll('.cv')].map((c) => c.dataset.slug).sort()`),
    done,
  );
  await page.choose('#f-status', 'all');

  // A locked game's pill opens the upgrade page in the browser.
  const before = home.openedUrls().length;
  await page.click(`.cv[data-slug="${locked[0]}"] .pill-upgrade`);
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
  const slow = await service.control('POST', '/faults', { path: '/files/', prefix: true, bytesPerSecond: 400_000 });

  await page.click('[data-nav="browse"]');
  await page.waitForSelector(`${card()} .pill-install`);
  await page.click(`${card()} .pill-install`);
  await page.waitForSelector(`${card()} .pill-installing`);
  await page.click('[data-nav="downloads"]');
  await waitFor(
    async () =>
      /^Downloading · .+\/s.* · [1-9]\d?% · \d+ MB \/ 10 MB$/.test((await page.texts(`${row()} .dl-label`))[0] ?? ''),
    20000,
    'the download to show its speed and progress',
  );
  assert.deepEqual(await page.texts(`${row()} button`), ['Pause', 'Cancel']);
  assert.deepEqual(await page.texts('#nav-badge-downloads'), ['1']);
  await page.screenshots('downloads', '.dl-row');

  // Pause: no error; the row keeps its bar and bytes beside "Paused"; Resume continues the same job.
  await page.click(`${row()} [data-action="pause"]`);
  await waitFor(
    async () => /^Paused · [1-9]\d?% · \d+ MB \/ 10 MB$/.test((await page.texts(`${row()} .dl-label`))[0] ?? ''),
    10000,
    'the row to read Paused with its bytes',
  );
  assert.equal(await page.exists(`${row()} .dl-error`), false);
  assert.notEqual(
    await page.execute(`return document.querySelector(arguments[0]).style.width`, [
      `${row()} .install-bar-progress-inner`,
    ]),
    '0%',
  );
  await page.screenshots('downloads-paused', `${row()} [data-action="resume"]`);
  await page.click(`${row()} [data-action="resume"]`);
  await page.waitForSelector(`${row()} .install-bar-progress`);

  // Cancel: the row goes, the game is not installed, the partial folder is discarded.
  await page.click(`${row()} [data-action="cancel"]`);
  await page.waitForSelector('.empty-state', 20000);
  await waitFor(() => !fs.existsSync(folder), 10000, 'the partial folder to be discarded');
  await service.control('DELETE', '/faults', { id: slow.id });

  // A failed install shows the service's error as it came; Retry reuses the job.
  await service.control('POST', '/faults', { endpoint: '/manifest', status: 500, count: 1 });
  await page.click('[data-nav="browse"]');
  await page.click(`${card()} .pill-install`);
  await page.click('[data-nav="downloads"]');
  await page.waitForSelector(`${row()} .dl-error`, 30000);
  const error = (await page.texts(`${row()} .dl-error`))[0];
  assert.match(error, /500/);
  assert.ok(!error.startsWith('Error'), error);
  assert.ok(!error.includes('https://'), error);
  assert.deepEqual(await page.texts(`${row()} button`), ['Retry', 'Dismiss']);
  await page.screenshots('downloads-failed', `${row()} .dl-error`);
  await page.click(`${row()} [data-action="resume"]`);
  await page.waitForSelector('.empty-state', 30000);
  assert.equal(await page.execute(`return document.getElementById('nav-badge-downloads').hidden`), true);
  assert.ok(fs.existsSync(path.join(folder, 'PaperCranesPrologue.exe')));

  await page.click('[data-nav="library"]');
  await page.waitForSelector(`.library-view ${card()}`);
  assert.deepEqual(await page.texts('.library-view .tab-sub'), ['Games installed on this device · 1.']);
  assert.deepEqual(await page.texts(`${card()} .pill`), ['▶ Play']);
  await page.screenshots('library', '.cv');
});

test('the installed game launches from its card and stops', async () => {
  await page.click(`${card()} .pill-play`);
  await page.waitForSelector(`${card()} .pill-stop`, 15000);
  assert.deepEqual(await page.texts(`${card()} .cv-running`), ['● Running']);
  await page.click(`${card()} .pill-stop`);
  await page.waitForSelector(`${card()} .pill-play`, 15000);
  assert.equal(await page.exists(`${card()} .cv-running`), false);
});

test('a new version is offered in Updates and applied', async () => {
  await service.control('POST', '/builds', smallBuild('1.1'));
  const { games } = await service.control('GET', '/state');
  for (const g of games) {
    if (g.slug === SLUG) Object.assign(g, { version: '1.1', versionsNewestFirst: ['1.1', '1.0'] });
  }
  await service.control('PUT', '/data', { games });
  await page.click('#refresh-btn');
  await waitFor(async () => (await page.texts('#nav-badge-updates'))[0] === '1', 20000, 'the Updates badge');
  await page.click('[data-nav="updates"]');
  await page.waitForSelector('.update-row');
  assert.deepEqual(await page.texts('.update-versions'), ['v1.0 → v1.1']);
  await page.click(`.btn-update[data-slug="${SLUG}"]`);
  await waitFor(
    async () => (await page.texts('.empty-state h3'))[0] === "Everything's up to date",
    30000,
    'the update to finish',
  );
  assert.equal(await page.execute(`return document.getElementById('nav-badge-updates').hidden`), true);
  await page.click('[data-nav="library"]');
  await page.waitForSelector(`${card()} .cv-version`);
  assert.deepEqual(await page.texts(`${card()} .cv-version`), ['v1.1']);
});

test('offline: the banner and the cached library; Retry connection recovers', async () => {
  const games = await demoGames();
  const { id } = await service.control('POST', '/faults', {
    path: '/wp-json/vzl-launcher/v1',
    prefix: true,
    status: 503,
  });
  await page.execute('location.reload()');
  await page.waitForSelector('#offline-banner', 30000);
  await page.assertNoDialog();
  assert.deepEqual(await page.texts('#offline-banner span'), ['Offline · Installed games are ready to play']);
  assert.equal(await page.execute(`return document.body.classList.contains('is-offline')`), true);
  await page.click('[data-nav="browse"]');
  await page.waitForSelector('.cv');
  assert.equal((await page.texts('.cv')).length, games.length);
  assert.deepEqual(
    await page.texts(`.cv[data-slug="${games.find((g) => g.unlocked).slug}"] .pill`).then((t) => t.slice(0, 1)),
    ['Connect to install'],
  );

  await service.control('DELETE', '/faults', { id });
  await page.click('#offline-banner button');
  await waitFor(async () => !(await page.exists('#offline-banner')), 20000, 'the banner to go');
  assert.equal(await page.execute(`return document.body.classList.contains('is-offline')`), false);
});

test('a refused session at start-up signs out and shows the pairing screen again', async () => {
  await service.control('DELETE', '/tokens');
  await page.execute('location.reload()');
  await page.waitForSelector('.login #pair', 30000);
  assert.equal(await page.exists('.app-shell'), false);
});
