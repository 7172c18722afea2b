// The real launcher window, driven through WebKitWebDriver: boot, bridge,
// single instance and deep links, custom schemes and the origin guard.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { artifacts, binary, launch, sleep, waitFor } from './page.mjs';

const pickedFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'vzl-e2e-picked-'));

let page;
let driver;

before(async () => {
  fs.mkdirSync(artifacts, { recursive: true });
  page = await launch({ folderPicks: [pickedFolder, ''] });
  driver = page.driver;
  // Without a stored session the page boots into the sign-in screen.
  await page.waitForSelector('.login #pair');
});

after(async () => {
  await page?.quit();
  fs.rmSync(pickedFolder, { recursive: true, force: true });
});

/** Runs the launcher once more, as a second launch, and waits for it to end. */
function secondLaunch(...args) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { stdio: ['ignore', 'inherit', 'inherit'] });
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error('the second launch did not end'));
    }, 15000);
    child.on('error', reject);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

test('boots to the dark sign-in screen in a 1380 × 880 window of the app origin', async () => {
  const page = await driver.execute(`return {
    href: location.href,
    title: document.title,
    size: [innerWidth, innerHeight],
    background: getComputedStyle(document.documentElement).backgroundColor,
    body: getComputedStyle(document.body).backgroundColor,
    text: document.querySelector('#app > .login #pair').textContent,
    children: document.getElementById('app').children.length,
  }`);
  assert.deepEqual(page, {
    href: 'app://localhost/index.html',
    title: 'VellmoraZib Launcher',
    size: [1380, 880],
    background: 'rgb(20, 18, 29)',
    body: 'rgb(23, 21, 31)',
    text: 'Log in with Patreon / SubscribeStar',
    children: 1,
  });
  await waitFor(() => driver.execute('return document.querySelector(".login-cat").complete'), 5000, 'the logo');
  const png = await driver.screenshot();
  fs.writeFileSync(path.join(artifacts, 'boot.png'), png);
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1380, 880]);
});

test('commands answer through the bridge; failures are plain strings', async () => {
  const shell = 'const shell = window.__VZL_SHELL__;';
  assert.deepEqual(await driver.run(`${shell} return await shell.invoke('os_platform', {});`), {
    ok: true,
    value: 'pc',
  });
  assert.deepEqual(await driver.run(`${shell} return await shell.invoke('x', {});`), {
    ok: false,
    error: 'Command x not found',
    type: 'string',
  });
  assert.deepEqual(await driver.run(`${shell} return await shell.invoke('stop_game', { slug: 'a' });`), {
    ok: false,
    error: 'invalid args `platform` for command `stop_game`: command stop_game missing required key platform',
    type: 'string',
  });
  assert.deepEqual(await driver.run(`${shell} return await shell.app.getVersion();`), { ok: true, value: '0.8.17' });
  const upsell = await driver.execute('return window.__VZL_SHELL__.config.upsell');
  assert.deepEqual(Object.keys(upsell).sort(), ['patreon', 'site', 'subscribestar']);
  for (const address of Object.values(upsell)) assert.match(address, /^https:\/\//);
});

test('a second launch with a link wakes the first instance once per delivery', async () => {
  // Delivered before anyone listens: waits for the first listener.
  assert.equal(await secondLaunch('vellmorazib://paired'), 0);
  await sleep(500);
  await driver.run(`window.__deepLinks = [];
    await window.__VZL_SHELL__.listen('pair-deep-link', (payload) => window.__deepLinks.push(payload));`);
  const seen = (n) =>
    waitFor(
      async () => {
        const links = await driver.execute('return window.__deepLinks');
        return links.length >= n && links;
      },
      10000,
      `${n} pair-deep-link events`,
    );
  assert.deepEqual(await seen(1), [null]);

  assert.equal(await secondLaunch('vellmorazib://paired'), 0);
  assert.deepEqual(await seen(2), [null, null]);
  assert.equal(await secondLaunch('vellmorazib://a', 'VELLMORAZIB:b'), 0);
  assert.deepEqual(await seen(3), [null, null, null]);

  // Without a link a second launch only brings the window forward.
  assert.equal(await secondLaunch('notes.txt'), 0);
  assert.equal(await secondLaunch(), 0);
  await sleep(1000);
  assert.equal((await driver.execute('return window.__deepLinks')).length, 3);
  assert.deepEqual(await driver.run(`return await window.__VZL_SHELL__.invoke('os_platform', {});`), {
    ok: true,
    value: 'pc',
  });
});

test('the sprite scheme answers the page, with 404 for a game it does not know', async () => {
  const answer = await driver.run(`
    const url = window.__VZL_SHELL__.convertFileSrc('some-game/images/sprites/a b.png', 'sprite');
    const response = await fetch(url);
    return { url, status: response.status, body: await response.text() };`);
  assert.deepEqual(answer.value, {
    url: 'sprite://localhost/some-game%2Fimages%2Fsprites%2Fa%20b.png',
    status: 404,
    body: '',
  });
  const missing = await driver.run(`const r = await fetch('/assets/none.js'); return r.status;`);
  assert.deepEqual(missing, { ok: true, value: 404 });
});

test('the page runs under its content-security policy', async () => {
  const answer = await driver.run(`
    const response = await fetch('/index.html');
    window.__inline = 'blocked';
    const script = document.createElement('script');
    script.textContent = "window.__inline = 'ran'";
    document.head.append(script);
    let evaluated = 'blocked';
    try { evaluated = eval('"ran"'); } catch {}
    const outside = document.createElement('script');
    const loaded = await new Promise((resolve) => {
      outside.onload = () => resolve('ran');
      outside.onerror = () => resolve('blocked');
      outside.src = 'https://example.invalid/x.js';
      document.head.append(outside);
    });
    script.remove();
    outside.remove();
    return { policy: response.headers.get('content-security-policy'), inline: window.__inline, evaluated, loaded };`);
  assert.equal(answer.ok, true, answer.error);
  const { policy, ...ran } = answer.value;
  assert.deepEqual(ran, { inline: 'blocked', evaluated: 'blocked', loaded: 'blocked' });
  for (const directive of [
    "script-src 'self'",
    "object-src 'none'",
    "base-uri 'none'",
    "frame-ancestors 'none'",
    "img-src 'self' https:",
  ]) {
    assert.ok(policy.includes(directive), `${directive} in ${policy}`);
  }
});

test('the window never leaves its origin and opens no other window', async () => {
  await driver.execute('window.__marker = 1;');
  for (const target of ['https://example.invalid/', 'file:///etc/hostname', 'data:text/html,<p>x</p>']) {
    await driver.execute('location.href = arguments[0];', [target]);
    await sleep(700);
    const state = await driver.execute('return [location.href, window.__marker, typeof window.__VZL_SHELL__]');
    assert.deepEqual(state, ['app://localhost/index.html', 1, 'object'], target);
  }
  assert.equal(await driver.execute(`return window.open('https://example.invalid/')`), null);
  assert.equal((await driver.command('GET', '/window/handles')).length, 1);

  // Frames get no outside content and no bridge.
  const frames = await driver.run(`
    const outside = document.createElement('iframe');
    outside.src = 'https://example.invalid/';
    const inside = document.createElement('iframe');
    inside.srcdoc = '<p>inner</p>';
    document.body.append(outside, inside);
    await new Promise((r) => setTimeout(r, 1000));
    const result = [outside.contentWindow.location.href, typeof inside.contentWindow.__VZL_SHELL__];
    outside.remove();
    inside.remove();
    return result;`);
  assert.deepEqual(frames, { ok: true, value: ['about:blank', 'undefined'] });
});

test('the page reaches only the allowed shell operations', async () => {
  const attempt = (body) => driver.run(`const shell = window.__VZL_SHELL__; ${body}`);
  const refused = (error) => ({ ok: false, error, type: 'string' });

  assert.deepEqual(
    await attempt(`return await shell.opener.openUrl('file:///etc/passwd');`),
    refused('Not allowed to open url file:///etc/passwd'),
  );
  assert.deepEqual(
    await attempt(`return await shell.opener.openUrl('javascript:alert(1)');`),
    refused('Not allowed to open url javascript:alert(1)'),
  );
  assert.deepEqual(
    await attempt(`return await shell.opener.revealItemInDir(['relative/path']);`),
    refused('Cannot reveal relative/path: not an existing absolute path.'),
  );
  assert.deepEqual(
    await attempt(`return await shell.dialog.open({ directory: false, title: 'Pick' });`),
    refused("The launcher's dialog only picks folders."),
  );
  assert.deepEqual(
    await attempt(`return await shell.dialog.open(Object.freeze({ directory: true, title: 'Pick' }));`),
    { ok: true, value: pickedFolder },
  );
  // The test hook answers in order: the next answer (an empty line) cancels, and so does one past the end.
  assert.deepEqual(await attempt(`return await shell.dialog.open({ directory: true });`), { ok: true, value: null });
  assert.deepEqual(await attempt(`return await shell.dialog.open({ directory: true });`), { ok: true, value: null });
  page.setFolderPicks(['/tmp/first', '/tmp/second']);
  assert.deepEqual(
    [
      await attempt(`return await shell.dialog.open({ directory: true });`),
      await attempt(`return await shell.dialog.open({ directory: true });`),
    ],
    [
      { ok: true, value: '/tmp/first' },
      { ok: true, value: '/tmp/second' },
    ],
  );

  // Messages that bypass the bridge object get the same allow-list.
  const raw = await attempt(`
    const post = (message) => window.webkit.messageHandlers.vzl.postMessage(message).then(JSON.parse);
    return [
      await post(JSON.stringify({ op: 'window.close' })),
      await post(JSON.stringify({ op: 'updater.install' })),
      await post('not json'),
    ];`);
  assert.deepEqual(raw.value, [
    { ok: false, error: 'Operation window.close not allowed' },
    { ok: false, error: 'Operation updater.install not allowed' },
    { ok: false, error: 'The launcher received a malformed message.' },
  ]);

  // The bridge object cannot be replaced or changed by the page.
  const frozen = await attempt(`
    try { window.__VZL_SHELL__ = null; } catch {}
    try { shell.invoke = null; } catch {}
    return [typeof window.__VZL_SHELL__, typeof window.__VZL_SHELL__.invoke, Object.isFrozen(shell.opener)];`);
  assert.deepEqual(frozen.value, ['object', 'function', true]);
});

test('the window cannot be made smaller than 1080 × 720', async () => {
  await driver.command('POST', '/window/rect', { width: 800, height: 600 });
  await sleep(500);
  const [width, height] = await driver.execute('return [innerWidth, innerHeight]');
  assert.ok(width >= 1080 && height >= 720, `${width} × ${height}`);
  await driver.command('POST', '/window/rect', { width: 1380, height: 880 });
});
