// The launcher's own update. A copy outside the per-user layout (the build
// tree) only offers the download in a banner; a copy installed into a
// temporary home with scripts/install-user.sh checks from Settings, installs
// a newer build signed with a minisign key made here, and restarts into it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { artifacts, binary, launch, repo, sleep, waitFor } from './page.mjs';
import { FakeService, makeHome } from './service.mjs';

const buildDir = path.dirname(binary);
const cache = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
const appId = cache.match(/^VZL_APP_ID:\w+=(.*)$/m)[1];
const version = cache.match(/^VZL_VERSION:\w+=(.*)$/m)[1];
// The same program built with this version (the test build's vzl-launcher-next).
const NEXT = '99.0.0';

let service;
let home;
let page;
let root;
let updateKey;

const run = (cmd, args, env = {}) =>
  execFileSync(cmd, args, {
    cwd: repo,
    env: { ...process.env, ...env },
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
  });
const screenshot = async (name) =>
  fs.writeFileSync(path.join(artifacts, `${name}.png`), await page.driver.screenshot());

/** The processes whose program lies below `folder`, with their programs. */
function processesIn(folder) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const exe = fs.readlinkSync(`/proc/${pid}/exe`);
      if (exe.startsWith(folder + '/')) found.push({ pid: Number(pid), exe });
    } catch {
      // Gone, or not ours to read.
    }
  }
  return found;
}

async function openSettings() {
  await page.click('[data-nav="settings"]');
  await page.waitForSelector('#check-update-btn');
}

before(async () => {
  fs.mkdirSync(artifacts, { recursive: true });
  service = await FakeService.start(repo);
  home = makeHome();
  root = path.join(home.home, '.local/opt', appId);
  const keys = path.join(home.home, 'keys');
  fs.mkdirSync(keys);
  run('minisign', ['-G', '-W', '-p', path.join(keys, 'update.pub'), '-s', path.join(keys, 'update.key')]);
  updateKey = fs.readFileSync(path.join(keys, 'update.pub')).toString('base64');

  // The newer build, packaged as the content of its version folder and signed.
  const pkg = path.join(keys, 'launcher.zip');
  run('scripts/install-user.sh', [
    '--build',
    buildDir,
    '--program',
    path.join(buildDir, 'vzl-launcher-next'),
    '--version',
    NEXT,
    '--package',
    pkg,
  ]);
  run('minisign', ['-S', '-s', path.join(keys, 'update.key'), '-m', pkg, '-t', `version:${NEXT}`]);
  const signature = fs.readFileSync(`${pkg}.minisig`).toString('base64');
  const { url } = await service.control('POST', '/launcher/packages', { name: 'launcher.zip', path: pkg });
  await service.control('PUT', '/launcher', {
    latest: {
      version: NEXT,
      notes: 'Faster installs.\nA new look for Settings.',
      portable: { 'linux-x86_64': 'https://example.com/launcher-portable.zip' },
      platforms: { 'linux-x86_64': { url, signature } },
    },
  });
});

after(async () => {
  await page?.quit().catch(() => {});
  for (const { pid } of processesIn(root ?? '/nonexistent')) process.kill(pid, 'SIGKILL');
  await service?.stop();
  home?.remove();
});

test('a copy outside the layout offers the download in a banner, from the start-up check and from Settings', async () => {
  page = await launch({ shared: { service, home } });
  await page.waitForSelector('.login #pair');
  await page.click('#pair');
  await page.waitForSelector('.login-wait');
  const code = await page.execute(`return localStorage.getItem('vzl_pair_code')`);
  await service.control('POST', '/pairings/confirm', { code });
  await page.waitForSelector('.app-shell', 20000);
  // The silent check at start finds the update; this copy can only download it.
  await page.waitForSelector('#vzl-update-banner');
  await page.assertNoDialog();
  assert.deepEqual(await page.texts('#vzl-update-msg'), [`Launcher v${NEXT} is available.`]);
  // The banner takes its own space: the sidebar's name and the page start below it.
  const overlap = await page.execute(
    `const banner = document.getElementById('vzl-update-banner').getBoundingClientRect();
     return ['.sidebar-brand-name', '.main-area'].filter((s) => {
       const e = document.querySelector(s);
       return e && e.getBoundingClientRect().top < banner.bottom - 0.5;
     });`,
  );
  assert.deepEqual(overlap, []);
  await screenshot('update-banner');
  await page.click('#vzl-update-dl');
  await waitFor(
    () => home.openedUrls().includes('https://example.com/launcher-portable.zip'),
    10000,
    'the download page',
  );

  await openSettings();
  await page.click('#check-update-btn');
  await sleep(500);
  assert.equal((await page.texts('#vzl-update-banner')).length, 1);
  await page.click('#vzl-update-x');
  assert.equal(await page.exists('#vzl-update-banner'), false);
  // The installed copy below starts without the silent check.
  await page.click('#autoupdate-toggle');
  assert.equal(await page.execute(`return localStorage.getItem('vzl_autoupdate')`), '0');
  await page.quit();
  page = null;
});

test('an installed copy updates from Settings and restarts into the new version', async () => {
  run('scripts/install-user.sh', ['--build', buildDir], home.env);
  const installed = path.join(root, 'current/vzl-launcher');
  assert.equal(fs.readlinkSync(path.join(root, 'current')), `versions/${version}`);
  const desktop = fs.readFileSync(path.join(home.home, '.local/share/applications', `${appId}.desktop`), 'utf8');
  assert.match(desktop, new RegExp(`^Exec=${installed} %u$`, 'm'));

  page = await launch({ shared: { service, home }, program: installed, args: ['--update-key', updateKey] });
  await page.waitForSelector('.app-shell', 20000);
  await page.assertNoDialog();
  const [launcher] = processesIn(root);
  assert.equal(launcher.exe, path.join(root, 'versions', version, 'vzl-launcher'));

  await openSettings();
  // Turned back on just before the update: the restart must keep what the page stored.
  await page.click('#autoupdate-toggle');
  await page.click('#check-update-btn');
  await page.waitForSelector('.update-modal');
  await sleep(400);
  assert.deepEqual(await page.texts('.update-modal h3'), ['Update available']);
  assert.deepEqual(await page.texts('.update-modal b'), [`v${NEXT}`]);
  // The dialog fades and slides in: take the picture once it has come to rest and been painted.
  await waitFor(
    () =>
      page.execute(
        `const overlay = document.querySelector('.update-modal')?.closest('.modal-overlay');
         return !!overlay && overlay.classList.contains('show') &&
           overlay.getAnimations({ subtree: true }).every((a) => a.playState === 'finished');`,
      ),
    10000,
    'the update dialog to come to rest',
  );
  await page.run(`await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`);
  await screenshot('update-confirmation');
  await page.click('.update-modal [data-answer="update"]');

  // The session does not survive the exec: watch the process from outside.
  const next = path.join(root, 'versions', NEXT, 'vzl-launcher');
  await waitFor(() => processesIn(root).some((p) => p.exe === next), 30000, 'the restart into the new version');
  assert.deepEqual(processesIn(root), [{ pid: launcher.pid, exe: next }]);
  assert.equal(fs.readlinkSync(path.join(root, 'current')), `versions/${NEXT}`);
  assert.equal(fs.readlinkSync(path.join(root, 'previous')), `versions/${version}`);
  assert.deepEqual(fs.readdirSync(path.join(root, 'versions')).sort(), [version, NEXT].sort());
  // One instance: the application's bus name has one owner, the restarted program.
  await waitFor(
    () => {
      const owner = run('gdbus', [
        'call',
        '--session',
        '--dest',
        'org.freedesktop.DBus',
        '--object-path',
        '/org/freedesktop/DBus',
        '--method',
        'org.freedesktop.DBus.GetConnectionUnixProcessID',
        appId,
      ]);
      return owner.includes(`${launcher.pid}`);
    },
    20000,
    'the restarted launcher to own its bus name',
  );

  process.kill(launcher.pid, 'SIGTERM');
  await waitFor(() => processesIn(root).length === 0, 10000, 'the restarted launcher to end');
  await page.quit().catch(() => {});

  // Started again, the installed launcher is the new version.
  page = await launch({ shared: { service, home }, program: installed });
  await page.waitForSelector('.app-shell', 20000);
  assert.deepEqual(await page.run('return await window.__VZL_SHELL__.app.getVersion();'), { ok: true, value: NEXT });
  assert.equal(await page.execute(`return localStorage.getItem('vzl_autoupdate')`), '1');
  // Its silent check finds nothing newer than itself.
  await page.assertNoDialog(1500);
  assert.equal(await page.exists('#vzl-update-banner'), false);
});
