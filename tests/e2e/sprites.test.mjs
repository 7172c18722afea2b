// The sprite viewer in the real launcher: two installed fixture games with
// sprite sets (one published by the service, one local), a composite
// character and a Live2D preview drawn through WebGL, and a window that keeps
// answering, and stays small, while many sprites and several large ones are
// read from a large archive.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launch, repo, sleep, waitFor } from './page.mjs';
import { childrenOf } from './webdriver.mjs';

const fixtures = path.join(repo, 'tests/fixtures/sprites');

const PUBLISHED = 'lanterns-of-merrow-bay';
const LOCAL = 'glasshouse-summer';
const BIG = 'starling-road';
// Members of 100 MiB the page reads at once (more for a heavier run by hand).
const LARGE = Number(process.env.VZL_E2E_LARGE ?? 8);

// MiB of freed memory a launcher built with the address sanitizer keeps aside (256 by default), small so that
// the launcher's peak shows what it holds.
const QUARANTINE = 16;

let page;

function makeGame(home, slug, extra = []) {
  const folder = path.join(home.home, 'VellmoraZibGames', slug);
  execFileSync('python3', [path.join(fixtures, 'make_game.py'), '--out', folder, '--slug', slug, ...extra]);
}

before(async () => {
  page = await launch({
    service: true,
    env: { ASAN_OPTIONS: [process.env.ASAN_OPTIONS, `quarantine_size_mb=${QUARANTINE}`].filter(Boolean).join(':') },
    prepare: async ({ service, home }) => {
      makeGame(home, PUBLISHED);
      makeGame(home, LOCAL);
      makeGame(home, BIG, ['--big-archive', '200', '--large-members', String(LARGE)]);
      const manifest = JSON.parse(fs.readFileSync(path.join(fixtures, 'manifest.json'), 'utf8'));
      await service.control('PUT', '/data', { sprites: { [PUBLISHED]: JSON.stringify(manifest) } });
      // The second game's set is only on this machine.
      const data = path.join(home.env.XDG_DATA_HOME, 'com.vellmorazib.launcher');
      fs.mkdirSync(data, { recursive: true });
      const local = { ...manifest, gameSlug: LOCAL, characters: manifest.characters.slice(0, 1) };
      fs.writeFileSync(path.join(data, `sprites-${LOCAL}.json`), JSON.stringify(local));
    },
  });
});

after(async () => {
  await page?.quit();
});

const layers = () =>
  page.execute(
    `return [...document.querySelectorAll('.sprite-figure img')].map((i) => decodeURIComponent(i.getAttribute('src')).split('/').slice(-2).join('/'))`,
  );

test('the user pairs and the fixture games are adopted', async () => {
  await page.pair();
  await page.assertNoDialog();
  const records = await page.run(`return window.__VZL_SHELL__.invoke('installed_records', {})`);
  assert.deepEqual(records.value.map((r) => r.slug).sort(), [LOCAL, PUBLISHED, BIG].sort());
});

test('the window answers commands while 50 sprites are read from a 200 MB archive', async () => {
  const result = await page.run(
    `const shell = window.__VZL_SHELL__;
     const started = performance.now();
     // 48 members of 64 KiB, one that is missing and one above the size cap.
     const names = Array.from({ length: 48 }, (_, i) => 'big/' + i + '.png').concat(['big/none.png', 'filler.bin']);
     const reads = names.map((name) =>
       fetch(shell.convertFileSrc(arguments[0] + '/images/sprites/' + name, 'sprite')).then(async (r) => (await r.arrayBuffer(), r.status)));
     let pending = true;
     const all = Promise.all(reads).finally(() => (pending = false));
     const waits = [];
     while (pending) {
       const t = performance.now();
       await shell.invoke('os_platform', {});
       waits.push(performance.now() - t);
       await new Promise((r) => setTimeout(r, 5));
     }
     const statuses = await all;
     return { statuses, waits, total: performance.now() - started };`,
    [BIG],
  );
  assert.ok(result.ok, result.error);
  const { statuses, waits } = result.value;
  assert.deepEqual([...new Set(statuses)].sort(), [200, 404]);
  assert.ok(waits.length > 0);
  const sorted = [...waits].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const slowest = sorted[sorted.length - 1];
  console.log(
    `sprite reads: ${waits.length} command round trips, median ${median.toFixed(1)} ms, slowest ${slowest.toFixed(1)} ms`,
  );
  // Reads on the main loop would hold a command behind every queued read (seconds in all); off it, a command
  // waits about 100 ms at worst on a quiet machine. The bounds leave room for a loaded one and the sanitizers.
  assert.ok(median < 150, `commands waited ${median} ms (median)`);
  assert.ok(slowest < 1000, `a command waited ${slowest} ms`);
});

/** A "Vm...:" figure of a process's status, in MiB (0 once the process is gone). */
function vm(pid, field) {
  try {
    const line = fs
      .readFileSync(`/proc/${pid}/status`, 'utf8')
      .split('\n')
      .find((l) => l.startsWith(`${field}:`));
    return Number(line.split(/\s+/)[1]) / 1024;
  } catch {
    return 0;
  }
}

test(`${LARGE} members of 100 MiB read at once leave the launcher small and answering`, async () => {
  const pid = childrenOf(page.driver.process.pid)[0];
  const before = vm(pid, 'VmRSS');
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5'); // the peak starts again from here
  await page.execute(
    `const shell = window.__VZL_SHELL__;
     // Each body is checked as it arrives and let go: its 32-bit word k is k
     // (one word in every 4 KiB is looked at), and it is 100 MiB long.
     const drain = async (i) => {
       const r = await fetch(shell.convertFileSrc(arguments[0] + '/images/sprites/large/' + i + '.bin', 'sprite'));
       const reader = r.body.getReader();
       let at = 0;
       let wrong = 0;
       for (let piece = await reader.read(); !piece.done; piece = await reader.read()) {
         const bytes = piece.value;
         const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
         for (let k = (4096 - (at % 4096)) % 4096; k + 4 <= bytes.length; k += 4096)
           if (view.getUint32(k, true) !== (at + k) / 4) wrong++;
         at += bytes.length;
       }
       return [r.status, at, wrong];
     };
     window.__large = null;
     (async () => {
       let pending = true;
       const all = Promise.all(Array.from({ length: arguments[1] }, (_, i) => drain(i))).finally(() => (pending = false));
       const waits = [];
       while (pending) {
         const t = performance.now();
         await shell.invoke('os_platform', {});
         waits.push(performance.now() - t);
         await new Promise((r) => setTimeout(r, 20));
       }
       window.__large = { bodies: await all, waits };
     })().catch((e) => (window.__large = { error: String(e) }));`,
    [BIG, LARGE],
  );
  const started = Date.now();
  let web = 0;
  const webPid = childrenOf(pid).find((p) => {
    try {
      return fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
  let result = null;
  while (!(result = await page.execute('return window.__large'))) {
    if (webPid) web = Math.max(web, vm(webPid, 'VmRSS'));
    await sleep(250);
  }
  const peak = vm(pid, 'VmHWM');
  const sanitized = fs.readFileSync(`/proc/${pid}/maps`, 'utf8').includes('libasan');
  assert.ok(!result.error, result.error);
  const { bodies, waits } = result;
  const slowest = Math.max(...waits);
  console.log(
    `${LARGE} x 100 MiB: launcher peak ${peak.toFixed(0)} MiB (${(peak - before).toFixed(0)} MiB over ${before.toFixed(0)}), ` +
      `web process ${web.toFixed(0)} MiB, ${((Date.now() - started) / 1000).toFixed(1)} s, ` +
      `${waits.length} command round trips, slowest ${slowest.toFixed(0)} ms, load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}`,
  );
  assert.deepEqual(
    bodies,
    Array.from({ length: LARGE }, () => [200, 100 << 20, 0]),
  );
  // Bodies queued for the web process as fast as the file gives them would add hundreds of MiB (the page takes
  // them in at some 10-20 MiB/s); only a few MiB are ever in flight. A launcher built with the address sanitizer
  // also keeps freed memory aside, up to its quarantine's size.
  assert.ok(peak - before < 64 + (sanitized ? QUARANTINE : 0), `the launcher's peak grew by ${peak - before} MiB`);
  // A command's answer queues behind the pieces in flight only: a few hundred ms on a loaded machine, against
  // tens of seconds behind whole bodies. The bound leaves room for the sanitizers.
  assert.ok(slowest < 3000, `a command waited ${slowest} ms`);
});

test('the viewer shows a composite character, switches an option and an expression, zooms and drags', async () => {
  await page.click('[data-nav="sprites"]');
  await page.waitForSelector('.cast-row', 30000);
  // The character whose key file this install lacks is dropped.
  assert.deepEqual(await page.texts('.cast-name'), ['Aria', 'Hero']);
  assert.deepEqual(await page.texts('.gp-current .gp-title'), ['Lanterns of Merrow Bay']);
  assert.deepEqual(await page.texts('.sprite-panel-head h3'), ['Aria']);
  await waitFor(async () => (await layers()).length === 4, 10000, 'the composite layers');
  assert.deepEqual(await layers(), ['aria/body.png', 'aria/head.png', 'aria/outfit_dress.png', 'aria/face_smile.png']);
  // The loose body picture wins over the archive's stale copy: it is not green.
  const body = await page.run(
    `const img = document.querySelector('.sprite-figure img');
     const picture = await createImageBitmap(await (await fetch(img.src)).blob());
     const c = document.createElement('canvas');
     c.width = picture.width; c.height = picture.height;
     const g = c.getContext('2d');
     g.drawImage(picture, 0, 0);
     return [...g.getImageData(150, 300, 1, 1).data];`,
  );
  assert.ok(body.ok, body.error);
  assert.deepEqual(body.value, [240, 200, 170, 255]);
  await waitFor(
    () =>
      page.execute(
        `return [...document.querySelectorAll('.sprite-figure img')].every((i) => i.complete && i.naturalWidth > 0)`,
      ),
    10000,
    'the pictures to be shown',
  );
  await sleep(1500);
  await page.screenshot('sprites-composite');

  // The spoiler outfit is veiled: the first click reveals, the second chooses.
  await page.click('[data-opt="coat"]');
  assert.equal(await page.exists('[data-opt="coat"].spoiler'), false);
  assert.deepEqual(await layers(), ['aria/body.png', 'aria/head.png', 'aria/outfit_dress.png', 'aria/face_smile.png']);
  await page.click('[data-opt="coat"]');
  await waitFor(async () => (await layers()).includes('aria/outfit_coat.png'), 10000, 'the coat layer');
  await page.click('[data-expr="frown"]');
  await waitFor(async () => (await layers()).at(-1) === 'aria/face_frown.png', 10000, 'the frown layer');
  assert.deepEqual(await page.texts('.sprite-chip'), [
    'Body Base',
    'Head Head',
    'Outfit Ferry coat',
    'Face Smile',
    'Expression Frown',
  ]);

  await page.click('[data-zoom="+"]');
  assert.deepEqual(await page.texts('.sprite-zoom-label'), ['120%']);
  const dragged = await page.execute(
    `const stage = document.querySelector('.sprite-stage-art');
     const at = (type, x, y) => stage.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, pointerId: 7, clientX: x, clientY: y }));
     at('pointerdown', 300, 300); at('pointermove', 340, 320); at('pointerup', 340, 320);
     return document.querySelector('.sprite-art').style.transform;`,
  );
  assert.equal(dragged, 'translate(40px, 20px) scale(1.2)');
  await page.click('[data-zoom="reset"]');
  assert.match(
    await page.execute(`return document.querySelector('.sprite-art').style.transform`),
    /^translate\(0px(, 0px)?\) scale\(1\)$/,
  );
});

test('the Live2D character shows the stand-in preview drawn through WebGL', async () => {
  await page.click('[data-cast="hero"]');
  await page.waitForSelector('.sprite-canvas');
  await waitFor(
    async () => page.execute(`return document.querySelector('.sprite-status')?.hidden === true`),
    20000,
    'the model to load',
  );
  assert.deepEqual(await page.texts('.sprite-preview-note'), [
    'Preview only — Live2D runtime not included in this build.',
  ]);
  // A wheel step draws a frame in this task; read its centre back at once.
  const pixel = await page.execute(
    `const canvas = document.querySelector('.sprite-canvas');
     canvas.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: -1 }));
     const gl = canvas.getContext('webgl');
     const out = new Uint8Array(4);
     gl.readPixels(Math.floor(canvas.width / 2), Math.floor(canvas.height / 2), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
     return [...out];`,
  );
  assert.deepEqual(pixel, [40, 170, 160, 255]);
  assert.deepEqual(await page.texts('.sprite-zoom-label'), ['110%']);
  await page.click('[data-expr="happy"]');
  await sleep(500);
  assert.equal(await page.execute(`return document.querySelector('.sprite-status').hidden`), true);
  await page.screenshot('sprites-live2d');
});

test('the game bar lists both games and switches to the local set', async () => {
  await page.click('[data-gp-toggle]');
  assert.deepEqual(await page.texts('.gp-item .gp-title'), ['Lanterns of Merrow Bay', 'The Glasshouse Summer']);
  await page.click(`[data-gp-game="${LOCAL}"]`);
  await waitFor(
    async () => (await page.texts('.gp-current .gp-title'))[0] === 'The Glasshouse Summer',
    20000,
    'the other game',
  );
  await page.waitForSelector('.cast-row');
  assert.deepEqual(await page.texts('.cast-name'), ['Aria']);
  assert.equal(await page.execute(`return localStorage.getItem('vzl.sprites.game')`), LOCAL);
});
