// The launcher's window as a person runs it, driven by WebKitWebDriver against
// the fake service, beside a minimal window of our own (build/vzl-blank-window:
// one web view with an empty page) measured the same way in the same run.
//   node bench/window.mjs footprint: the resident anonymous memory ("anon":
//     heaps, JavaScript, decoded pictures, frame buffers) of the program and
//     every process below it (its web processes), summed, and beside it their
//     proportional set size (PSS), which also counts the shared libraries and so
//     moves with what else runs on the machine: at the sign-in screen, with the
//     catalogue of 200 generated games open, and after a minute idle there.
//   node bench/window.mjs start: from the program's start to its first screen
//     with the library loaded from the library cache (the service local).
//   node bench/window.mjs idle: the CPU the same processes use over 10 s with
//     nothing happening, on Home with the 200 games (its carousel turning).
// The catalogue's pictures are bitmaps served by address from the fake
// service, as the real service serves its pictures.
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
const blank = process.env.BENCH_WINDOW_BLANK ?? path.join(repo, 'build/vzl-blank-window');
const GAMES = Number(process.env.BENCH_WINDOW_GAMES ?? 200);
const IDLE_MS = Number(process.env.BENCH_WINDOW_IDLE_MS ?? 60000);
const STARTS = Number(process.env.BENCH_WINDOW_STARTS ?? 5);
const IDLE_CPU_MS = Number(process.env.BENCH_WINDOW_IDLE_CPU_MS ?? 10000);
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

/** The program started by the driver and every process below it. */
function processes(page) {
  const program = childrenOf(page.driver.process.pid)[0];
  if (!program) throw new Error('the driver has not started the program');
  return tree(program);
}

/** Anon and PSS of the program and every process below it, in KiB, and each part. */
function footprint(page) {
  const parts = processes(page)
    .map((pid) => ({
      name: comm(pid),
      anon: field(pid, 'status', 'RssAnon'),
      pss: field(pid, 'smaps_rollup', 'Pss'),
      peak: field(pid, 'status', 'VmHWM'),
    }))
    .filter((p) => p.pss > 0);
  const sum = (key) => parts.reduce((total, p) => total + p[key], 0);
  return { anon: sum('anon'), pss: sum('pss'), parts };
}

const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

/** CPU seconds (user and system) each process of the tree has used so far. */
function cpuTimes(page) {
  const times = new Map();
  for (const pid of processes(page)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      times.set(pid, { name: comm(pid), s: (Number(rest[11]) + Number(rest[12])) / TICKS });
    } catch {
      // gone
    }
  }
  return times;
}

/** The share of one core each process used over `ms`, and their sum (1 = one core). */
async function cpuOver(page, ms) {
  const before = cpuTimes(page);
  const t0 = performance.now();
  await sleep(ms);
  const after = cpuTimes(page);
  const seconds = (performance.now() - t0) / 1000;
  const parts = [...after].map(([pid, p]) => ({ name: p.name, share: (p.s - (before.get(pid)?.s ?? 0)) / seconds }));
  return { total: parts.reduce((t, p) => t + p.share, 0), parts };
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
const describe = (f) => f.parts.map((p) => `${p.name} ${mib(p.anon)}/${mib(p.pss)}`).join(', ');

// --- the page

/** Closes an alert the start-up may show (e.g. the save recovery check). */
async function closeAlerts(page) {
  if (await page.exists('.modal-overlay .modal-close')) await page.click('.modal-overlay .modal-close');
}

// The moment, in the page's clock (ms since the epoch), when `selector` first
// matched and the frame showing it was drawn; `already` when it matched at the
// first look (then the moment is that look, an upper bound). With no selector:
// the first frame drawn after the page's load event (its end, when over at the first look).
const WHEN_SHOWN = `
  const selector = arguments[0];
  const loaded = () => performance.timing.loadEventEnd;
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const now = () => performance.timeOrigin + performance.now();
  const done = (already) => ({ at: now(), already, origin: performance.timeOrigin, loaded: loaded() });
  if (selector === null) {
    if (loaded() > 0) return { at: loaded(), already: true, origin: performance.timeOrigin, loaded: loaded() };
    await new Promise((r) => addEventListener('load', () => setTimeout(r)));
    await painted();
    return done(false);
  }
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

/**
 * Generated catalogue entries in the fake service's shape, each with its own
 * cover, banner and screenshots: bitmaps the service draws for each address.
 */
function generatedGames(service, count) {
  const script = `
import json, sys, time
sys.path.insert(0, sys.argv[1])
from fakesvc import demo
now = time.time()
games = []
for i in range(int(sys.argv[2])):
    slug = "bench-%03d" % i
    game = demo._game(now, sys.argv[3], slug, "Generated Game %d" % i, (i * 37) % 360, i % 90, version="1.%d" % (i % 7),
                      description="A generated game for the benchmarks. " * 4)
    for key in ("cover", "banner"):
        game[key] = game[key].replace(".svg", ".png")
    game["screenshots"] = [s.replace(".svg", ".png") for s in game["screenshots"]]
    games.append(game)
print(json.dumps(games))`;
  const args = ['-c', script, path.join(repo, 'tests/fake_service'), String(count), service.site];
  return JSON.parse(execFileSync('python3', args, { maxBuffer: 1 << 28 }));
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

  const folders = makeHome();
  const page = await start(launcher, service, folders);
  try {
    await page.waitForSelector('.login #pair', 20000);
    await sleep(settle);
    const signIn = footprint(page);

    await service.control('PUT', '/data', { games: generatedGames(service, GAMES) });
    await pair(page, service);
    await page.waitForSelector('.home-scroll .cv', 20000);
    await sleep(settle);
    const home = footprint(page);
    await page.click('[data-nav="browse"]');
    await waitFor(
      async () => (await page.execute('return document.querySelectorAll(".browse-view .cv").length')) >= GAMES,
      30000,
      `${GAMES} cards`,
    );
    await sleep(settle);
    const library = footprint(page);
    detail(page, 'games open');
    if (process.env.BENCH_WINDOW_DETAIL) {
      const log = (await service.control('GET', '/log')).requests;
      const kinds = new Map();
      for (const r of log) {
        const what = String(r.path ?? r).replace(/\/art\/[^/]+\//, '/art/*/');
        kinds.set(what, (kinds.get(what) ?? 0) + 1);
      }
      console.log(`  requests: ${[...kinds].map(([k, n]) => `${k} ${n}`).join(', ')}`);
    }
    await sleep(IDLE_MS);
    const idle = footprint(page);

    const line = (label, f, target) =>
      console.log(
        `footprint ${label}: anon ${mib(f.anon)} MiB, ratio ${(f.anon / reference.anon).toFixed(2)}x the empty window` +
          `${target ? ` (target ${target})` : ''}; PSS ${mib(f.pss)} MiB, ratio ${(f.pss / reference.pss).toFixed(2)}x; ` +
          `anon/PSS by process: ${describe(f)}`,
      );
    console.log(`empty window: anon ${mib(reference.anon)} MiB, PSS ${mib(reference.pss)} MiB; anon/PSS by process: ${describe(reference)}`);
    line('at the sign-in screen', signIn, '<= 90 MiB');
    line(`with ${GAMES} games on Home`, home);
    line(`with ${GAMES} games open (Browse)`, library, '<= 150 MiB and <= 2.1x');
    line(`after ${Math.round(IDLE_MS / 1000)} s idle`, idle, 'no growth');
    console.log(`growth over ${Math.round(IDLE_MS / 1000)} s idle: anon ${(idle.anon - library.anon) / 1024 >= 0 ? '+' : ''}${mib(idle.anon - library.anon)} MiB, PSS ${mib(idle.pss - library.pss)} MiB`);
    const peak = Math.max(...idle.parts.map((p) => p.peak));
    console.log(`peak memory: largest process ${mib(peak)} MiB (resident)`);
  } finally {
    await page.quit();
    folders.remove();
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
    await service.control('PUT', '/data', { games: generatedGames(service, GAMES) });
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
        `ratio ${(a / b).toFixed(2)}x (target <= 1.5x)`,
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

async function benchIdle(service) {
  const settle = 5000;
  const home0 = makeHome();
  const ref = await start(blank, service, home0);
  let reference;
  try {
    await sleep(settle);
    reference = await cpuOver(ref, IDLE_CPU_MS);
  } finally {
    await ref.quit();
    home0.remove();
  }

  const folders = makeHome();
  const page = await start(launcher, service, folders);
  try {
    await service.control('PUT', '/data', { games: generatedGames(service, GAMES) });
    await pair(page, service);
    await page.waitForSelector('.home-scroll .cv', 20000);
    await sleep(settle);
    const state = await page.execute('return { focused: document.hasFocus(), visibility: document.visibilityState }');
    const ours = await cpuOver(page, IDLE_CPU_MS);
    const pct = (share) => `${(share * 100).toFixed(1)}%`;
    const describeCpu = (r) => r.parts.map((p) => `${p.name} ${pct(p.share)}`).join(', ');
    console.log(
      `idle on Home with ${GAMES} games, CPU over ${IDLE_CPU_MS / 1000} s: launcher ${pct(ours.total)} of a core, ` +
        `empty window ${pct(reference.total)}, above it ${pct(ours.total - reference.total)} (target < 10%)`,
    );
    console.log(`by process: launcher ${describeCpu(ours)}; empty window ${describeCpu(reference)}`);
    console.log(`the window while measured: ${state.focused ? 'focused' : 'not focused'}, ${state.visibility}`);
    const peak = Math.max(...footprint(page).parts.map((p) => p.peak));
    console.log(`peak memory: largest process ${mib(peak)} MiB (resident)`);
  } finally {
    await page.quit();
    folders.remove();
  }
}

const which = process.argv[2];
const service = await FakeService.start(repo, { demo: false });
try {
  if (which === 'footprint') await benchFootprint(service);
  else if (which === 'start') await benchStart(service);
  else if (which === 'idle') await benchIdle(service);
  else throw new Error('usage: node bench/window.mjs footprint|start|idle');
} finally {
  await service.stop();
}
