// The game page through the real launcher and the fake service: open a game
// from its card, install, verify and repair, choose the launcher, play, rate,
// read the reviews, back up and restore saves; then a restore cut short by the
// test build's crash hook, and the recovery prompt of the next start.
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

const SLUG = 'lanterns-of-merrow-bay';
const EXE = 'LanternsOfMerrowBay';

let service;
let home;
let driver;
let saves;
let installDir;

async function launch(extraEnv = {}) {
  driver = await Driver.start({
    binary,
    args: ['--automation', '--service-root', service.root, '--ca-file', service.ca],
    env: { ...process.env, ...home.env, VZL_TEST_PICK_FOLDER: saves, ...extraEnv },
  });
}

before(async () => {
  fs.mkdirSync(artifacts, { recursive: true });
  service = await FakeService.start(repo);
  home = makeHome();
  saves = path.join(home.home, 'saves', 'merrow');
  installDir = path.join(home.home, 'VellmoraZibGames', SLUG, 'pc');
  fs.mkdirSync(saves, { recursive: true });
  // A build with a 64-bit and a 32-bit launcher; the game quits by itself.
  await service.control('POST', '/builds', {
    game: SLUG,
    platform: 'pc',
    version: '1.4.2',
    content: {
      [`${EXE}.exe`]: 'MZ',
      [`${EXE}-32.exe`]: 'MZ',
      [`${EXE}.sh`]: '#!/bin/sh\nsleep 2\n',
      'game/script.rpy': 'label start:\n    "The ferry only runs at night."\n    return\n',
      'game/options.rpy': 'define config.version = "1.4.2"\n',
    },
  });
  await launch();
});

after(async () => {
  await driver?.quit().catch(() => {});
  await service?.stop();
  home?.remove();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const exists = (selector) => driver.execute('return document.querySelector(arguments[0]) !== null', [selector]);
const texts = (selector) => driver.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)', [selector]);
const click = (selector) =>
  driver.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) throw new Error('nothing matches ' + arguments[0]);
     el.click();`,
    [selector],
  );
const waitForSelector = (selector, ms = 15000) => waitFor(() => exists(selector), ms, selector);
const waitForText = (selector, text, ms = 15000) =>
  waitFor(async () => (await texts(selector)).includes(text), ms, `${selector} to read ${text}`);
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

async function screenshots(name) {
  for (const width of [1380, 1080]) {
    await setWidth(width);
    await sleep(400);
    fs.writeFileSync(path.join(artifacts, `${name}-${width}.png`), await driver.screenshot());
  }
  await setWidth(1380);
}

/** Reads the alert's text and closes it. */
async function alertText(title) {
  await waitForText('.modal h3', title, 30000);
  const body = (await texts('.modal-body'))[0];
  await click('.modal-close');
  await waitFor(async () => !(await exists('.modal-overlay')), 5000, 'the alert to close');
  return body;
}

async function confirm() {
  await waitForSelector('.modal-sm [data-answer="yes"]');
  await click('.modal-sm [data-answer="yes"]');
}

const primary = '#detail-primary-btn';

test('pairing leads to the shell with no dialog open', async () => {
  await waitForSelector('.login #pair', 20000);
  await click('#pair');
  await waitForSelector('.login-wait');
  await service.control('POST', '/pairings/confirm', {});
  await waitForSelector('.app-shell', 20000);
  await sleep(500);
  assert.equal(await exists('.modal-overlay'), false);
});

test('a card opens the game page; an install runs on it', async () => {
  await click('[data-nav="browse"]');
  await waitForSelector(`.cv[data-slug="${SLUG}"]`);
  await click(`.cv[data-slug="${SLUG}"] .cv-art`);
  await waitForSelector('.detail-view');
  assert.deepEqual(await texts('.detail-title'), ['Lanterns of Merrow Bay']);
  assert.deepEqual(await texts(primary), ['⬇ Install v1.4.2']);
  await waitForSelector('.rev');
  assert.deepEqual(await texts('.install-target-row .install-path'), [path.join(home.home, 'VellmoraZibGames')]);

  // Hold the bundle a moment, so the installing page can be seen.
  await service.control('POST', '/faults', { endpoint: '/bundle', delayMs: 4000, count: 1 });
  await click(primary);
  await waitForText(primary, 'Installing…');
  assert.deepEqual(await texts('.install-target-row .install-path'), [installDir]);
  assert.equal(await exists('.install-bar-label'), true);
  await screenshots('game-page-installing');
  await waitForText(primary, '▶ Play', 30000);
  assert.ok(fs.existsSync(path.join(installDir, 'game/script.rpy')));
});

test('the launcher choice appears after the install and is kept', async () => {
  await waitForSelector('#arch-select');
  assert.deepEqual(await texts('#arch-select option'), ['64-bit', '32-bit']);
  await choose('#arch-select', `${EXE}-32.exe`);
  await waitFor(async () => {
    const index = JSON.parse(fs.readFileSync(path.join(home.env.XDG_DATA_HOME, 'com.vellmorazib.launcher', 'installed.json'), 'utf8'));
    return JSON.stringify(index).includes(`${EXE}-32.exe`);
  }, 10000, 'the choice in the install index');
  assert.equal(await driver.execute(`return document.querySelector('#arch-select').value`), `${EXE}-32.exe`);
});

test('verify finds a file changed by hand and repairs it', async () => {
  await click('#verify-btn');
  assert.equal(await alertText('Verify'), 'All files OK.');
  const file = path.join(installDir, 'game/script.rpy');
  const good = fs.readFileSync(file, 'utf8');
  fs.writeFileSync(file, 'damaged');
  await click('#verify-btn');
  assert.equal(await alertText('Verify'), '0 missing, 1 corrupted — repairing…');
  await waitFor(() => fs.readFileSync(file, 'utf8') === good, 30000, 'the repair');
  await waitForText(primary, '▶ Play', 30000);
});

test('play, close the game, rate it; read the reviews by version', async () => {
  await click(primary);
  await waitForText(primary, '■ Stop', 15000);
  // The game quits by itself; the rating prompt follows.
  await waitForSelector('.rate-overlay.show', 30000);
  assert.deepEqual(await texts('.rate-modal h3'), ['Lanterns of Merrow Bay']);
  await click('.rate-modal [data-star="4"]');
  assert.deepEqual(await texts('.rate-hint'), ['Great']);
  await click('#rate-emote');
  await waitForSelector('.emote-pop .emote-pick');
  await click('.emote-pick[data-name="MarenHappy"]');
  await screenshots('rate-dialog');
  await click('#rate-save');
  await waitFor(async () => !(await exists('.rate-overlay')), 10000, 'the dialog to close');
  const state = await service.control('GET', '/state');
  assert.deepEqual(
    state.reviews[SLUG].mine.map((m) => [m.version, m.rating, m.reviewText]),
    [['1.4.1', 5, 'Played it twice in one weekend.'], ['1.4.2', 4, ':MarenHappy:']],
  );
  await waitForText(primary, '▶ Play');

  // Reviews: an emote picture, a spoiler, and the version filter.
  assert.equal(await exists('.rev-text img.emote[alt=":MarenSad:"]'), true);
  assert.equal(await exists('.rev-text .hx-spoiler'), true);
  await choose('#rev-fver', '1.4.1');
  assert.deepEqual(await texts('.rev-name'), ['Mirelle']);
  await choose('#rev-fver', 'all');
  assert.equal((await texts('.rev-name')).length, 3);
  await screenshots('game-page-installed');
});

const saveFile = (name) => path.join(saves, name);

test('save backups: add the folder, back up, restore', async () => {
  fs.writeFileSync(saveFile('1-1-LT1.save'), 'chapter one');
  fs.writeFileSync(saveFile('persistent'), 'gallery');
  await click('#save-backups-btn');
  await waitForSelector('.backup-panel [data-save="add"]');
  await click('.backup-panel [data-save="add"]');
  await waitForText('.save-roots code', saves);
  await click('.backup-panel [data-save="backup"]');
  await waitForText('.backup-message', 'Backup created and verified.', 30000);
  assert.equal((await texts('.backup-row')).length, 1);
  await screenshots('save-backups');

  fs.writeFileSync(saveFile('1-1-LT1.save'), 'chapter nine');
  fs.rmSync(saveFile('persistent'));
  await click('.backup-panel [data-restore]');
  await confirm();
  await waitForText('.backup-message', 'Saves restored.', 30000);
  assert.equal(fs.readFileSync(saveFile('1-1-LT1.save'), 'utf8'), 'chapter one');
  assert.equal(fs.readFileSync(saveFile('persistent'), 'utf8'), 'gallery');
  // The restore kept a backup of the saves it replaced.
  assert.equal((await texts('.backup-row')).length, 2);
  await click('.modal-close');
});

test('a restore cut short is offered for recovery at the next start', async () => {
  await driver.quit();
  await launch({ VZL_TEST_SAVES_CRASH: 'restore-swapping' });
  await waitForSelector('.app-shell', 30000);
  fs.writeFileSync(saveFile('1-1-LT1.save'), 'chapter ten');
  await click('[data-nav="library"]');
  await click(`.cv[data-slug="${SLUG}"] .cv-art`);
  await click('#save-backups-btn');
  await waitForSelector('.backup-panel [data-restore]');
  await click('.backup-panel [data-restore]');
  await confirm();
  // The crash hook ends the launcher in the middle of the restore.
  await sleep(3000);
  await driver.quit().catch(() => {});

  await launch();
  await waitForText('.modal h3', 'Lanterns of Merrow Bay — Save backups', 30000);
  await waitForSelector('.backup-panel [data-save="recover"]');
  assert.deepEqual(await texts('.backup-panel .dl-error'), ['A restore was interrupted. Recover before playing or updating this game.']);
  const enabled = await driver.execute(
    `return [...document.querySelectorAll('.backup-panel button, .backup-panel input')].filter((c) => !c.disabled).map((c) => c.dataset.save)`,
  );
  assert.deepEqual(enabled, ['recover']);
  await click('.backup-panel [data-save="recover"]');
  await confirm();
  await waitForText('.backup-message', 'Recovery completed.', 30000);
  assert.equal(fs.readFileSync(saveFile('1-1-LT1.save'), 'utf8'), 'chapter ten');
  assert.equal(await exists('.backup-panel [data-save="recover"]'), false);
});
