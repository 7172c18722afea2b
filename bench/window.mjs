// The launcher's window as a person runs it, driven by WebKitWebDriver against
// the fake service, beside a minimal window of our own (build/vzl-blank-window:
// one web view with an empty page) measured the same way in the same run.
//   node bench/window.mjs footprint: the proportional set size of the program
//     and every process below it (its web processes), summed: at the sign-in
//     screen, with the catalogue of 200 generated games open, and after a
//     minute idle there. Beside it, the private memory (pages no other
//     process maps), which does not move with what else runs on the machine.
//   node bench/window.mjs start: from the program's start to its first screen
//     with the library loaded from the library cache (the service local).
// Run under Xvfb and a private D-Bus session and keyring: bench/bench-footprint.sh
// and bench/bench-start.sh do that.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { Page } from '../tests/e2e/page.mjs';
import { FakeService, makeHome } from '../tests/e2e/service.mjs';
import { Driver, waitFor } from '../tests/e2e/webdriver.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const launcher = process.env.BENCH_WINDOW_LAUNCHER ?? path.join(repo, 'build/vzl-launcher');
const blank = path.join(repo, 'build/vzl-blank-window');
const GAMES = Number(process.env.BENCH_WINDOW_GAMES ?? 200);
const IDLE_MS = Number(process.env.BENCH_WINDOW_IDLE_MS ?? 60000);
const STARTS = Number(process.env.BENCH_WINDOW_STARTS ?? 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// --- processes and their memory

function childrenOf(pid) {
  const out = [];
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const list = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (list) out.push(...list.split(/\s+/).map(Number));
    }
  } catch {
    // gone
  }
  return out;
}

function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...childrenOf(all[i]));
  return all;
}

function field(pid, file, name) {
  try {
    const line = fs.readFileSync(`/proc/${pid}/${file}`, 'utf8').split('\n').find((l) => l.startsWith(`${name}:`));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
}

function comm(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

/** PSS of the program started by the driver and every process below it, in KiB, and each part. */
function footprint(page) {
  const program = childrenOf(page.driver.process.pid)[0];
  if (!program) throw new Error('the driver has not started the program');
  const parts = tree(program)
    .map((pid) => ({
      name: comm(pid),
      pss: field(pid, 'smaps_rollup', 'Pss'),
      own: field(pid, 'smaps_rollup', 'Private_Clean') + field(pid, 'smaps_rollup', 'Private_Dirty'),
      peak: field(pid, 'status', 'VmHWM'),
    }))
    .filter((p) => p.pss > 0);
  const sum = (key) => parts.reduce((total, p) => total + p[key], 0);
  return { total: sum('pss'), own: sum('own'), parts };
}

/** The largest mappings of a process by PSS, in KiB, grouped by file ("[anon]" for the rest). */
function largestMappings(pid, count = 8) {
  const sizes = new Map();
  let name = '';
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) name = head[1] || '[anon]';
    else if (line.startsWith('Pss:')) sizes.set(name, (sizes.get(name) ?? 0) + Number(line.split(/\s+/)[1]));
  }
  return [...sizes].sort((a, b) => b[1] - a[1]).slice(0, count);
}

/** With BENCH_WINDOW_DETAIL set: where each process's memory lies. */
function detail(page, label) {
  if (!process.env.BENCH_WINDOW_DETAIL) return;
  for (const pid of tree(childrenOf(page.driver.process.pid)[0])) {
    const top = largestMappings(pid).map(([n, kib]) => `${path.basename(n)} ${mib(kib)}`);
    console.log(`  ${label} ${comm(pid)}: ${top.join(', ')}`);
  }
}

const mib = (kib) => (kib / 1024).toFixed(1);
const describe = (f) => f.parts.map((p) => `${p.name} ${mib(p.pss)}`).join(', ');

// --- the page

/** Closes an alert the start-up may show (e.g. the save recovery check). */
async function closeAlerts(page) {
  if (await page.exists('.modal-overlay .modal-close')) await page.click('.modal-overlay .modal-close');
}

// The moment, in the page's clock (ms since the epoch), when `selector` first
// matched and the frame showing it was drawn; `already` when it matched at the
// first look (then the moment is that look, an upper bound). With no selector:
// the end of the page's load event.
const WHEN_SHOWN = `
  const selector = arguments[0];
  const loaded = () => performance.timing.loadEventEnd;
  if (selector === null) return { at: loaded(), already: false, origin: performance.timeOrigin, loaded: loaded() };
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const now = () => performance.timeOrigin + performance.now();
  const done = (already) => ({ at: now(), already, origin: performance.timeOrigin, loaded: loaded() });
  if (document.querySelector(selector)) { await painted(); return done(true); }
  await new Promise((resolve) => {
    const seen = new MutationObserver(() => { if (document.querySelector(selector)) { seen.disconnect(); resolve(); } });
    seen.observe(document, { childList: true, subtree: true });
  });
  await painted();
  return done(false);`;

/** Starts `binary` through WebKitWebDriver; the launcher against `service`, with `home` as its home. */
async function start(binary, service, home) {
  const args = binary === launcher ? ['--automation', '--service-root', service.root, '--ca-file', service.ca] : ['--automation'];
  return new Page(await Driver.start({ binary, args, env: { ...process.env, ...home.env } }));
}

/** Generated catalogue entries in the fake service's shape, each with its own cover and banner. */
function generatedGames(count) {
  const script = `
import json, sys, time
from urllib.parse import quote
sys.path.insert(0, sys.argv[1])
from fakesvc import demo, demo_art
def data(title, hue, kind):
    return "data:image/svg+xml;charset=utf-8," + quote(demo_art.picture(title, hue, kind), safe="")
now = time.time()
games = []
for i in range(int(sys.argv[2])):
    title, hue = "Generated Game %d" % i, (i * 37) % 360
    game = demo._game(now, "", "bench-%03d" % i, title, hue, i % 90, version="1.%d" % (i % 7),
                      description="A generated game for the benchmarks. " * 4)
    game.update(cover=data(title, hue, "cover"), banner=data(title, hue, "banner"),
                screenshots=[data(title, hue, "shot-%d" % n) for n in (1, 2, 3)])
    games.append(game)
print(json.dumps(games))`;
  return JSON.parse(execFileSync('python3', ['-c', script, path.join(repo, 'tests/fake_service'), String(count)], { maxBuffer: 1 << 28 }));
}

/** Pairs the launcher through its sign-in screen and the service's confirmation. */
async function pair(page, service) {
  await page.waitForSelector('.login #pair', 20000);
  await page.click('#pair');
  const code = await waitFor(() => page.execute(`return localStorage.getItem('vzl_pair_code')`), 10000, 'a pairing code');
  await service.control('POST', '/pairings/confirm', { code });
  await page.waitForSelector('.app-shell', 20000);
  await sleep(500);
  await closeAlerts(page);
}

// --- the benchmarks

async function benchFootprint(service) {
  const settle = 5000;
  // The reference: the empty window, settled.
  const home0 = makeHome();
  const ref = await start(blank, service, home0);
  await sleep(settle);
  const reference = footprint(ref);
  await ref.quit();
  home0.remove();

  const home = makeHome();
  const page = await start(launcher, service, home);
  try {
    await page.waitForSelector('.login #pair', 20000);
    await sleep(settle);
    const signIn = footprint(page);

    await service.control('PUT', '/data', { games: generatedGames(GAMES) });
    await pair(page, service);
    await page.click('[data-nav="browse"]');
    await waitFor(
      async () => (await page.execute('return document.querySelectorAll(".browse-view .cv").length')) >= GAMES,
      30000,
      `${GAMES} cards`,
    );
    await sleep(settle);
    const library = footprint(page);
    detail(page, 'games open');
    await sleep(IDLE_MS);
    const idle = footprint(page);

    const line = (label, f, target) =>
      console.log(
        `footprint ${label}: ${mib(f.total)} MiB, ratio ${(f.total / reference.total).toFixed(2)}x the empty window` +
          `${target ? ` (target <= ${target} MiB)` : ''}; ${describe(f)}; private ${mib(f.own)} MiB`,
      );
    console.log(`empty window: ${mib(reference.total)} MiB; ${describe(reference)}; private ${mib(reference.own)} MiB`);
    line('at the sign-in screen', signIn);
    line(`with ${GAMES} games open`, library, 150);
    line(`after ${Math.round(IDLE_MS / 1000)} s idle`, idle, 150);
    const peak = Math.max(...idle.parts.map((p) => p.peak));
    console.log(`peak memory: largest process ${mib(peak)} MiB (resident)`);
  } finally {
    await page.quit();
    home.remove();
  }
}

/** One start: ms from asking the driver for a session to `selector` shown. */
async function timeStart(binary, service, home, selector) {
  const before = Date.now();
  const page = await start(binary, service, home);
  try {
    const shown = await page.run(WHEN_SHOWN, [selector]);
    if (!shown.ok) throw new Error(shown.error);
    const { at, already, origin, loaded } = shown.value;
    const peak = Math.max(...footprint(page).parts.map((p) => p.peak));
    // The parts: to the page's first request, to its load event, to the screen.
    return { ms: at - before, already, peak, parts: [origin - before, loaded - origin, at - loaded] };
  } finally {
    await page.quit();
  }
}

async function benchStart(service) {
  const home = makeHome();
  try {
    // Signed in once, with the catalogue loaded (and cached), then closed.
    await service.control('PUT', '/data', { games: generatedGames(GAMES) });
    const first = await start(launcher, service, home);
    await pair(first, service);
    await first.quit();

    const ours = [];
    const ref = [];
    const blankHome = makeHome();
    for (let i = 0; i < STARTS; i++) {
      ours.push(await timeStart(launcher, service, home, '.app-shell .nav-item'));
      ref.push(await timeStart(blank, service, blankHome, null));
    }
    blankHome.remove();
    const fastest = (runs) => runs.reduce((x, y) => (y.ms < x.ms ? y : x));
    const a = fastest(ours).ms;
    const b = fastest(ref).ms;
    const parts = (r) => r.parts.map((ms) => Math.round(ms)).join(' + ');
    const upper = ours.some((r) => r.already) ? ' (shown before the first look in some runs: upper bound)' : '';
    console.log(
      `start to the library: launcher ${(a / 1000).toFixed(2)} s${upper}, empty window ${(b / 1000).toFixed(2)} s, ` +
        `ratio ${(a / b).toFixed(2)}x (target < 1 s)`,
    );
    console.log(`runs (ms): launcher ${ours.map((r) => Math.round(r.ms)).join(' ')}; empty window ${ref.map((r) => Math.round(r.ms)).join(' ')}`);
    const peak = (runs) => mib(Math.max(...runs.map((r) => r.peak)));
    console.log(`peak memory: largest process ${peak(ours)} MiB (launcher), ${peak(ref)} MiB (empty window), resident`);
    console.log(
      `fastest runs, ms to the page's start + its load + to the screen shown: launcher ${parts(fastest(ours))}, ` +
        `empty window ${parts(fastest(ref))}`,
    );
  } finally {
    home.remove();
  }
}

const which = process.argv[2];
const service = await FakeService.start(repo, { demo: false });
try {
  if (which === 'footprint') await benchFootprint(service);
  else if (which === 'start') await benchStart(service);
  else throw new Error('usage: node bench/window.mjs footprint|start');
} finally {
  await service.stop();
}
