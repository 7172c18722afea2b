// The window keeps answering while a long synchronous command runs, and
// synchronous commands still answer one after another in the order sent.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launch, waitFor } from './page.mjs';

const games = fs.mkdtempSync(path.join(os.tmpdir(), 'vzl-e2e-games-'));
const folder = path.join(games, 'big-game');
const slug = 'e2e-big-game';

// One 64 MiB file that the marker lists again and again: verifying the game
// hashes it once per entry, so the entry count sets how long it takes.
const data = Buffer.alloc(64 << 20, 7);
const sha256 = crypto.createHash('sha256').update(data).digest('hex');
function writeMarker(entries) {
  const files = Array.from({ length: entries }, () => ({ path: 'data.bin', size: data.length, sha256 }));
  fs.writeFileSync(
    path.join(folder, '.vzl-game.json'),
    JSON.stringify({ slug, version: '1.0', platform: 'pc', files }),
  );
}

let kit;
let driver;

before(async () => {
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'data.bin'), data);
  writeMarker(2);
  kit = await launch();
  driver = kit.driver;
  await waitFor(() => driver.execute('return typeof window.__VZL_SHELL__ === "object"'), 15000, 'the bridge');
});

after(async () => {
  await kit?.quit();
  fs.rmSync(games, { recursive: true, force: true });
});

/** Runs `body` in the page with `shell` bound to the bridge; answers its value or fails. */
async function page(body, args = []) {
  const answer = await driver.run(`const shell = window.__VZL_SHELL__; ${body}`, args);
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

test('the window answers while a long synchronous command runs; synchronous commands keep their order', async () => {
  const adopted = await page(`return await shell.invoke('scan_installs', { root: arguments[0] });`, [games]);
  assert.deepEqual(
    adopted.map((r) => [r.slug, r.installPath]),
    [[slug, folder]],
  );

  // Measure how long one hashing of the file takes here, then list it often
  // enough for a verification of about three seconds.
  const start = await page(
    `const t = performance.now();
    const result = await shell.invoke('verify_game', { slug: arguments[0], platform: 'pc' });
    return { result, ms: performance.now() - t };`,
    [slug],
  );
  assert.deepEqual(start.result, { missing: 0, mismatched: 0 });
  const entries = Math.min(5000, Math.max(2, Math.ceil((3000 / Math.max(start.ms, 1)) * 2)));
  writeMarker(entries);

  const seen = await page(
    `
    const slug = arguments[0];
    const order = [];
    const pending = new Set();
    const track = (name, promise) => {
      pending.add(name);
      return promise.then(
        (value) => { order.push(name); pending.delete(name); return { ok: true, value }; },
        (error) => { order.push(name); pending.delete(name); return { ok: false, error }; });
    };
    // Sent back to back: the second verification of the same game would be
    // refused if it overlapped the first, and os_platform comes last.
    const t0 = performance.now();
    const calls = [
      track('verify 1', shell.invoke('verify_game', { slug, platform: 'pc' })),
      track('verify 2', shell.invoke('verify_game', { slug, platform: 'pc' })),
      track('os_platform', shell.invoke('os_platform', {})),
    ];
    await new Promise((r) => setTimeout(r, 300));
    const quick = [];
    for (const [name, call] of [
      ['app.getVersion', () => shell.app.getVersion()],
      ['get_me', () => shell.invoke('get_me', {})],
    ]) {
      const t = performance.now();
      let answer;
      try {
        answer = { ok: true, value: await call() };
      } catch (error) {
        answer = { ok: false, error };
      }
      quick.push({ name, answer, ms: performance.now() - t, stillRunning: pending.has('verify 1') });
    }
    const results = await Promise.all(calls);
    return { quick, order, results, total: performance.now() - t0 };`,
    [slug],
  );

  for (const { name, ms, stillRunning } of seen.quick) {
    assert.ok(stillRunning, `${name} answered after the verification ended (${entries} entries, ${seen.total} ms)`);
    assert.ok(ms < 500, `${name} took ${ms} ms`);
  }
  assert.deepEqual(
    seen.quick.map((q) => q.answer),
    [
      { ok: true, value: '0.8.17' },
      { ok: false, error: 'not logged in' },
    ],
  );
  assert.deepEqual(seen.order, ['verify 1', 'verify 2', 'os_platform']);
  assert.deepEqual(seen.results, [
    { ok: true, value: { missing: 0, mismatched: 0 } },
    { ok: true, value: { missing: 0, mismatched: 0 } },
    { ok: true, value: 'pc' },
  ]);
});
