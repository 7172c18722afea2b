// The game page through the real launcher and the fake service: open a game
// from its card, install, verify and repair, choose the launcher, play, rate,
// read the reviews, back up and restore saves; then a restore cut short by the
// test build's crash hook, and the recovery prompt of the next start.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launch, sleep, waitFor } from './page.mjs';

const SLUG = 'lanterns-of-merrow-bay';
const EXE = 'LanternsOfMerrowBay';

let page;
let service;
let home;
let saves;
let installDir;

before(async () => {
  page = await launch({ service: true, folderPicks: [] });
  ({ service, home } = page);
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
});

after(async () => {
  await page?.quit();
});

/** Waits until an element of `selector` reads `text`; a timeout names what the open dialog says. */
async function waitForText(selector, text, ms = 15000) {
  try {
    await waitFor(async () => (await page.texts(selector)).includes(text), ms, `${selector} to read ${text}`);
  } catch (err) {
    throw new Error(`${err.message}; the dialog reads: ${(await page.texts('.modal-body')).join(' | ')}`);
  }
}

/** Reads the alert's text and closes it. */
async function alertText(title) {
  await waitForText('.modal h3', title, 30000);
  const body = (await page.texts('.modal-body'))[0];
  await page.click('.modal-close');
  await waitFor(async () => !(await page.exists('.modal-overlay')), 5000, 'the alert to close');
  return body;
}

async function confirm() {
  await page.waitForSelector('.modal-sm [data-answer="yes"]');
  await page.click('.modal-sm [data-answer="yes"]');
}

const primary = '#detail-primary-btn';

test('pairing leads to the shell with no dialog open', async () => {
  await page.pair();
  await page.assertNoDialog();
});

test('a card opens the game page; an install runs on it', async () => {
  await page.click('[data-nav="browse"]');
  await page.waitForSelector(`.cv[data-slug="${SLUG}"]`);
  await page.click(`.cv[data-slug="${SLUG}"] .cv-art`);
  await page.waitForSelector('.detail-view');
  assert.deepEqual(await page.texts('.detail-title'), ['Lanterns of Merrow Bay']);
  assert.deepEqual(await page.texts(primary), ['⬇ Install v1.4.2']);
  await page.waitForSelector('.rev');
  assert.deepEqual(await page.texts('.install-target-row .install-path'), [path.join(home.home, 'VellmoraZibGames')]);

  // Hold the bundle a moment, so the installing page can be seen.
  await service.control('POST', '/faults', { endpoint: '/bundle', delayMs: 12000, count: 1 });
  await page.click(primary);
  await waitForText(primary, 'Installing…');
  assert.deepEqual(await page.texts('.install-target-row .install-path'), [installDir]);
  assert.equal(await page.exists('.install-bar-label'), true);
  await page.screenshots('game-page-installing', '.detail-view .install-bar-label');
  await waitForText(primary, '▶ Play', 30000);
  assert.ok(fs.existsSync(path.join(installDir, 'game/script.rpy')));
});

test('the launcher choice appears after the install and is kept', async () => {
  await page.waitForSelector('#arch-select');
  assert.deepEqual(await page.texts('#arch-select option'), ['64-bit', '32-bit']);
  await page.choose('#arch-select', `${EXE}-32.exe`);
  await waitFor(
    async () => {
      const index = JSON.parse(
        fs.readFileSync(path.join(home.env.XDG_DATA_HOME, 'com.vellmorazib.launcher', 'installed.json'), 'utf8'),
      );
      return JSON.stringify(index).includes(`${EXE}-32.exe`);
    },
    10000,
    'the choice in the install index',
  );
  assert.equal(await page.execute(`return document.querySelector('#arch-select').value`), `${EXE}-32.exe`);
});

test("a favourite toggled, or another game's job changing, leaves the launcher choice and the scroll in place", async () => {
  const OTHER = 'glasshouse-summer';
  const keep = `const main = document.querySelector('.main-area');
document.querySelector('#arch-select').dataset.kept = 'yes';
main.scrollTop = Math.floor((main.scrollHeight - main.clientHeight) / 2);
return main.scrollTop;`;
  const kept = `return [document.querySelector('#arch-select')?.dataset.kept ?? null,
document.querySelector('.main-area').scrollTop]`;
  // Clicked from script: a WebDriver click would first scroll the button into view.
  const toggle = `document.querySelector('#detail-favourite').click(); return null;`;
  // The other game's install is held at the bundle while this page is open, then ends (it has no build).
  await page.click('#detail-back');
  await page.waitForSelector(`.cv[data-slug="${OTHER}"] [data-install]`);
  await service.control('POST', '/faults', { endpoint: '/bundle', delayMs: 3000, count: 1 });
  await page.click(`.cv[data-slug="${OTHER}"] [data-install]`);
  await page.click(`.cv[data-slug="${SLUG}"] .cv-art`);
  await page.waitForSelector('#arch-select');
  const scroll = await page.execute(keep);
  assert.ok(scroll > 0, 'the page scrolls');
  await page.execute(toggle);
  await waitForText('#detail-favourite', '♥ Favourited', 5000);
  assert.deepEqual(await page.execute(kept), ['yes', scroll]);
  // The other job starts and then fails while the page stays open.
  await sleep(5000);
  assert.deepEqual(await page.execute(kept), ['yes', scroll]);
  await page.execute(toggle);
  await waitForText('#detail-favourite', '♡ Favourite', 5000);
  assert.deepEqual(await page.execute(kept), ['yes', scroll]);
  await page.execute(`document.querySelector('.main-area').scrollTop = 0; return null;`);
});

test('verify finds a file changed by hand and repairs it', async () => {
  await page.click('#verify-btn');
  assert.equal(await alertText('Verify'), 'All files OK.');
  const file = path.join(installDir, 'game/script.rpy');
  const good = fs.readFileSync(file, 'utf8');
  fs.writeFileSync(file, 'damaged');
  await page.click('#verify-btn');
  assert.equal(await alertText('Verify'), '0 missing, 1 corrupted — repairing…');
  await waitFor(() => fs.readFileSync(file, 'utf8') === good, 30000, 'the repair');
  await waitForText(primary, '▶ Play', 30000);
});

test('play, close the game, rate it; read the reviews by version', async () => {
  await page.click(primary);
  await waitForText(primary, '■ Stop', 15000);
  // The game quits by itself; the rating prompt follows.
  await page.waitForSelector('.rate-overlay.show', 30000);
  assert.deepEqual(await page.texts('.rate-modal h3'), ['Lanterns of Merrow Bay']);
  await page.click('.rate-modal [data-star="4"]');
  assert.deepEqual(await page.texts('.rate-hint'), ['Great']);
  await page.click('#rate-emote');
  await page.waitForSelector('.emote-pop .emote-pick');
  await page.click('.emote-pick[data-name="MarenHappy"]');
  // At the window's first height, with the emotes open, the foot stays in sight
  // (the window hits its buttons at their middles) and the body scrolls.
  assert.deepEqual(
    await page.execute(
      `const shown = (s) => {
         const el = document.querySelector(s);
         const r = el.getBoundingClientRect();
         return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
       };
       const body = document.querySelector('.rate-body');
       return [innerHeight, shown('#rate-dismiss'), shown('#rate-save'), body.scrollHeight > body.clientHeight];`,
    ),
    [880, true, true, true],
  );
  await page.screenshots('rate-dialog', '.rate-overlay.show .emote-pop');
  await page.click('#rate-save');
  await waitFor(async () => !(await page.exists('.rate-overlay')), 10000, 'the dialog to close');
  const state = await service.control('GET', '/state');
  assert.deepEqual(
    state.reviews[SLUG].mine.map((m) => [m.version, m.rating, m.reviewText]),
    [
      ['1.4.1', 5, 'Played it twice in one weekend.'],
      ['1.4.2', 4, ':MarenHappy:'],
    ],
  );
  await waitForText(primary, '▶ Play');

  // Reviews: an emote picture, a spoiler, and the version filter.
  assert.equal(await page.exists('.rev-text img.emote[alt=":MarenSad:"]'), true);
  assert.equal(await page.exists('.rev-text .hx-spoiler'), true);
  await page.choose('#rev-fver', '1.4.1');
  assert.deepEqual(await page.texts('.rev-name'), ['Mirelle']);
  await page.choose('#rev-fver', 'all');
  assert.equal((await page.texts('.rev-name')).length, 3);
  await page.screenshots('game-page-installed', '.detail-view .rev');
});

const saveFile = (name) => path.join(saves, name);

test('save backups: add the folder, back up, restore', async () => {
  fs.writeFileSync(saveFile('1-1-LT1.save'), 'chapter one');
  fs.writeFileSync(saveFile('persistent'), 'gallery');
  page.setFolderPicks([saves]);
  await page.click('#save-backups-btn');
  await page.waitForSelector('.backup-panel [data-save="add"]');
  await page.click('.backup-panel [data-save="add"]');
  await waitForText('.save-roots code', saves);
  await page.click('.backup-panel [data-save="backup"]');
  await waitForText('.backup-message', 'Backup created and verified.', 30000);
  assert.equal((await page.texts('.backup-row')).length, 1);
  await page.screenshots('save-backups', '.backup-panel');

  fs.writeFileSync(saveFile('1-1-LT1.save'), 'chapter nine');
  fs.rmSync(saveFile('persistent'));
  await page.click('.backup-panel [data-restore]');
  await confirm();
  await waitForText('.backup-message', 'Saves restored.', 30000);
  assert.equal(fs.readFileSync(saveFile('1-1-LT1.save'), 'utf8'), 'chapter one');
  assert.equal(fs.readFileSync(saveFile('persistent'), 'utf8'), 'gallery');
  // The restore kept a backup of the saves it replaced.
  assert.equal((await page.texts('.backup-row')).length, 2);
  await page.click('.modal-close');
});

test('a restore cut short is offered for recovery at the next start', async () => {
  await page.restart({ VZL_TEST_SAVES_CRASH: 'restore-swapping' });
  await page.waitForSelector('.app-shell', 30000);
  fs.writeFileSync(saveFile('1-1-LT1.save'), 'chapter ten');
  await page.click('[data-nav="library"]');
  await page.click(`.cv[data-slug="${SLUG}"] .cv-art`);
  await page.click('#save-backups-btn');
  await page.waitForSelector('.backup-panel [data-restore]');
  await page.click('.backup-panel [data-restore]');
  await confirm();
  // The crash hook ends the launcher in the middle of the restore.
  await sleep(3000);
  await page.restart();
  await waitForText('.modal h3', 'Lanterns of Merrow Bay — Save backups', 30000);
  await page.waitForSelector('.backup-panel [data-save="recover"]');
  assert.deepEqual(await page.texts('.backup-panel .dl-error'), [
    'A restore was interrupted. Recover before playing or updating this game.',
  ]);
  const enabled = await page.execute(
    `return [...document.querySelectorAll('.backup-panel button, .backup-panel input')].filter((c) => !c.disabled).map((c) => c.dataset.save)`,
  );
  assert.deepEqual(enabled, ['recover']);
  await page.click('.backup-panel [data-save="recover"]');
  await confirm();
  await waitForText('.backup-message', 'Recovery completed.', 30000);
  assert.equal(fs.readFileSync(saveFile('1-1-LT1.save'), 'utf8'), 'chapter ten');
  assert.equal(await page.exists('.backup-panel [data-save="recover"]'), false);
});
