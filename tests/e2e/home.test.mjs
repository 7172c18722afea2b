// Home, the Calendar and Settings through the real launcher against the fake
// service's demo data: the carousel and shelves with artwork from the demo's
// site, a click from a shelf into a game, the calendar's days and countdowns,
// and Settings: the install folder, rescans, clearing the cache, logging out.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launch, sleep, waitFor } from './page.mjs';

let page;
let service;
let home;

before(async () => {
  page = await launch({ service: true, folderPicks: [] });
  ({ service, home } = page);
});

after(async () => {
  await page?.quit();
});

/** The newest dialog's title and text. */
const dialog = () =>
  page.execute(`const m = [...document.querySelectorAll('.modal')].at(-1);
    return m ? [m.querySelector('h3')?.textContent, m.querySelector('.modal-body')?.textContent] : null;`);

async function closeDialogs() {
  await page.execute(`document.querySelectorAll('.modal-close').forEach((b) => b.click())`);
  await waitFor(async () => !(await page.exists('.modal-overlay')), 5000, 'the dialogs to close');
}

const DAY = 86400;
let games;

test('after pairing, Home shows the new games in the carousel and the catalogue on shelves, with artwork', async () => {
  await page.pair();
  await page.waitForSelector('.hero-carousel');
  await page.assertNoDialog();
  assert.deepEqual(await page.texts('.nav-item.active .nav-label'), ['Home']);

  const state = await service.control('GET', '/state');
  games = state.games.filter((g) => (g.platform ?? 'pc') === 'pc');
  const now = Date.now() / 1000;
  const byNewest = (a, b) => b.updatedAt.localeCompare(a.updatedAt) || a.displayOrder - b.displayOrder;
  const fresh = games.filter((g) => g.releaseDate !== null && now - g.releaseDate <= 14 * DAY).sort(byNewest);
  assert.ok(fresh.length >= 2, 'the demo has at least two fresh games');
  const slides = await page.execute(`return [...document.querySelectorAll('.hero-slide')].map((s) => s.dataset.slug)`);
  assert.deepEqual(
    slides,
    fresh.slice(0, 5).map((g) => g.slug),
  );
  const ribbons = await page.texts('.hero-ribbon');
  const ribbon = (g) =>
    !g.unlocked
      ? /^🔒 UNLOCK AT \$\d+ TIER/
      : g.olderRelease && g.pending
        ? /^↓ OLDER BUILD · LATEST v/
        : /^✦ JUST DROPPED/;
  fresh.slice(0, 5).forEach((g, i) => assert.match(ribbons[i], ribbon(g)));
  assert.equal((await page.texts('.hero-dot')).length, slides.length);
  await page.click('.hero-dot[data-i="1"]');
  assert.deepEqual(
    await page.execute(`return [...document.querySelectorAll('.hero-slide.active')].map((s) => s.dataset.slug)`),
    [slides[1]],
  );

  const shelves = await page.execute(
    `return [...document.querySelectorAll('.shelf')].map((s) => [s.dataset.shelf, [...s.querySelectorAll('.cv')].map((c) => c.dataset.slug || c.getAttribute('aria-label'))])`,
  );
  const ids = shelves.map(([id]) => id);
  assert.deepEqual(ids, ['new', 'locked', 'soon', 'available']);
  const members = Object.fromEntries(shelves);
  assert.deepEqual(
    members.new,
    fresh.map((g) => g.slug),
  );
  assert.deepEqual(
    members.locked.sort(),
    games
      .filter((g) => !g.unlocked)
      .map((g) => g.slug)
      .sort(),
  );
  assert.deepEqual(
    members.available.sort(),
    games
      .filter((g) => g.unlocked && !fresh.includes(g))
      .map((g) => g.slug)
      .sort(),
  );
  const upcoming = new Set(state.calendar.filter((e) => e.secondsUntil > 0).map((e) => e.gameSlug));
  assert.equal(members.soon.length, upcoming.size);
  assert.ok(members.soon.every((label) => label.startsWith('Upcoming: ')));

  // The covers come over https from the demo's own site, and the web view accepts them.
  const cover = games[0].cover;
  assert.ok(cover.startsWith(service.site), cover);
  const loaded = await page.run(
    `const img = new Image(); img.src = arguments[0]; await img.decode(); return img.naturalWidth;`,
    [cover],
  );
  assert.deepEqual(loaded, { ok: true, value: 600 });
  await sleep(600);
  await page.screenshots('home', '.home-scroll .hero-slide.active');
  // Every card's version reads whole at both widths.
  for (const width of [1080, 1380]) {
    await page.setWidth(width);
    const cut = await page.execute(
      `return [...document.querySelectorAll('.cv-version')]
         .filter((e) => e.offsetParent && e.scrollWidth > e.clientWidth).map((e) => e.textContent);`,
    );
    assert.deepEqual(cut, [], `versions cut at ${width} px`);
  }
});

test('a click on a shelf card opens the game; "See all" opens its view', async () => {
  const target = games.find(
    (g) => g.unlocked && g.releaseDate !== null && Date.now() / 1000 - g.releaseDate <= 14 * DAY,
  );
  await page.click(`.shelf[data-shelf="new"] .cv[data-slug="${target.slug}"] .cv-art`);
  await waitFor(async () => (await page.texts('.detail-title')).includes(target.title), 10000, 'the game page');
  assert.deepEqual(await page.texts('.nav-item.active'), []);

  await page.click('[data-nav="home"]');
  await page.waitForSelector('.shelf-seeall[data-goto="calendar"]');
  await page.click('.shelf-seeall[data-goto="calendar"]');
  await page.waitForSelector('.cal-list, .empty-state');
  assert.deepEqual(await page.texts('.nav-item.active .nav-label'), ['Calendar']);
});

test('"Hide all images" blurs the banners of the carousel, the game page and the rating dialog', async (t) => {
  // Sharp banners: a checkerboard for every game.
  const { games: shown } = await service.control('GET', '/state');
  const checks = (slug) => `${service.site}art/${slug}/checks.svg`;
  await service.control('PUT', '/data', { games: shown.map((g) => ({ ...g, banner: checks(g.slug) })) });
  await page.click('[data-nav="home"]');
  await page.click('#refresh-btn');
  const target = games.find((g) => g.unlocked && Date.now() / 1000 - g.releaseDate <= 14 * DAY).slug;
  assert.deepEqual(
    await page.run(`const img = new Image(); img.src = arguments[0]; await img.decode(); return img.naturalWidth;`, [
      checks(target),
    ]),
    { ok: true, value: 1600 },
  );
  const drawn = (selector) =>
    waitFor(
      () =>
        page.execute(
          `return [...document.querySelectorAll(arguments[0])].some((e) => getComputedStyle(e).backgroundImage.includes('checks.svg'))`,
          [selector],
        ),
      20000,
      `the checkerboard in ${selector}`,
    );
  // Measured where no text lies over the banner: the right side of each.
  const measure = async (hidden) => {
    await page.click('[data-nav="home"]');
    await drawn('.hero-slide.active, .hero-slide.active *');
    await sleep(300);
    const home = await page.sharpness('.hero-slide.active', { left: 0.72, top: 0.2, right: 0.94, bottom: 0.7 });
    await page.click(`.shelf[data-shelf="new"] .cv[data-slug="${target}"] .cv-art`);
    await drawn('.detail-hero, .detail-hero *');
    await sleep(300);
    const game = await page.sharpness('.detail-hero', { left: 0.72, top: 0.3, right: 0.94, bottom: 0.7 });
    await page.waitForSelector('#rev-rate');
    await page.click('#rev-rate');
    await page.waitForSelector('.rate-overlay.show');
    await drawn('.rate-hero, .rate-hero *');
    await sleep(300);
    const rating = await page.sharpness('.rate-hero', { left: 0.72, top: 0.1, right: 0.94, bottom: 0.5 });
    if (hidden) await page.screenshot('rate-dialog-pictures-hidden');
    await page.click('#rate-dismiss');
    await waitFor(async () => !(await page.exists('.rate-overlay')), 5000, 'the rating dialog to close');
    return [home, game, rating];
  };
  const spoilers = async () => {
    await page.click('[data-nav="settings"]');
    await page.waitForSelector('#spoilers-toggle');
    await page.click('#spoilers-toggle');
  };

  const sharp = await measure(false);
  await spoilers();
  const blurred = await measure(true);
  await page.screenshot('game-page-pictures-hidden');
  await spoilers();
  await service.control('PUT', '/data', { games: shown });
  await page.click('#refresh-btn');
  t.diagnostic(
    `sharpness of the banners of Home, the game page and the rating dialog: ${sharp.map((v) => v.toFixed(1))} shown, ${blurred.map((v) => v.toFixed(1))} hidden`,
  );
  ['Home', 'the game page', 'the rating dialog'].forEach((name, i) =>
    assert.ok(
      sharp[i] > 5 && blurred[i] < sharp[i] / 10,
      `${name}: ${sharp[i].toFixed(1)} with pictures shown, ${blurred[i].toFixed(1)} with them hidden`,
    ),
  );
});

test('the Calendar lists the days with each tier and countdown, covers from the demo site', async () => {
  await page.click('[data-nav="calendar"]');
  await page.waitForSelector('.cal-day');
  const { calendar } = await service.control('GET', '/state');
  const days = [];
  for (const e of calendar) {
    const day = e.date.slice(0, 10);
    if (days.at(-1)?.[0] === day) days.at(-1)[1].push(e);
    else days.push([day, [e]]);
  }
  const shown = await page.execute(
    `return [...document.querySelectorAll('.cal-day')].map((d) => [...d.querySelectorAll('.cal-row')].map((r) => [r.querySelector('.cal-title').textContent, r.querySelector('.cal-sub').textContent, r.querySelector('.cal-when').textContent, r.querySelector('.cal-when').className]))`,
  );
  const countdown = (s) =>
    s <= 0 ? 'Released' : s >= DAY ? `in ${Math.floor(s / DAY)}d ${Math.floor((s % DAY) / 3600)}h` : 'Today';
  const whenClass = (s) =>
    ['cal-when', s <= 0 ? 'cal-when-past' : '', s > 0 && s < DAY ? 'cal-when-today' : ''].filter(Boolean).join(' ');
  assert.deepEqual(
    shown,
    days.map(([, list]) =>
      list.map((e) => [
        e.title,
        `v${e.version} · $${e.tier}${e.isForecast ? ' · subject to change' : ''}`,
        countdown(e.secondsUntil),
        whenClass(e.secondsUntil),
      ]),
    ),
  );
  await waitFor(
    () =>
      page.execute(
        `const img = document.querySelector('img.cal-cover'); return !!img && img.complete && img.naturalWidth > 0`,
      ),
    10000,
    'a calendar cover to load',
  );
  await page.screenshots('calendar', '.cal-row');
});

test('Settings: change the install folder, rescan, clear the cache, log out', async () => {
  await page.click('[data-nav="settings"]');
  await page.waitForSelector('#install-dir');
  assert.equal((await page.texts('#install-dir'))[0], path.join(home.home, 'VellmoraZibGames'));
  await waitFor(async () => /^v\d/.test((await page.texts('#app-version'))[0]), 10000, 'the version');
  assert.deepEqual(await page.texts('#settings-updates h3'), ['Auto-update']);
  assert.deepEqual(await page.texts('#settings-updates #check-update-btn'), ['Check now']);
  await page.screenshots('settings', '#spoilers-toggle');

  // A chosen folder is stored trimmed.
  const games2 = path.join(home.home, 'More Games');
  page.setFolderPicks([`  ${games2}  `]);
  await page.click('#change-dir-btn');
  await waitFor(async () => (await page.texts('#install-dir'))[0] === games2, 10000, 'the new install folder');
  assert.equal(await page.execute(`return localStorage.getItem('vzl_install_dir')`), games2);

  // A scan adopts a marked game folder and counts the whole index.
  const scanned = path.join(home.home, 'Found', 'starling-road');
  fs.mkdirSync(scanned, { recursive: true });
  fs.writeFileSync(
    path.join(scanned, '.vzl-game.json'),
    JSON.stringify({ slug: 'starling-road', version: '2.0.3', platform: 'pc', files: [] }),
  );
  page.setFolderPicks([path.dirname(scanned)]);
  await page.click('#scan-btn');
  await waitFor(async () => (await dialog())?.[0] === 'Scan complete', 15000, 'the scan to finish');
  assert.deepEqual(await dialog(), ['Scan complete', 'Found 1 installed game.']);
  await closeDialogs();

  // A scan that fails says so and changes nothing: the index cannot be locked.
  const data = path.join(home.env.XDG_DATA_HOME);
  const lock = fs.readdirSync(data, { recursive: true }).find((p) => p.endsWith('installed.json.lock'));
  assert.ok(lock, 'the index has its lock file');
  fs.rmSync(path.join(data, lock));
  fs.mkdirSync(path.join(data, lock));
  const other = path.join(home.home, 'Other', 'paper-cranes-prologue');
  fs.mkdirSync(other, { recursive: true });
  fs.writeFileSync(
    path.join(other, '.vzl-game.json'),
    JSON.stringify({ slug: 'paper-cranes-prologue', version: '1.0', platform: 'pc', files: [] }),
  );
  page.setFolderPicks([path.dirname(other)]);
  await page.click('#scan-btn');
  await waitFor(async () => (await dialog())?.[0] === 'Scan failed', 15000, 'the failed scan');
  assert.match((await dialog())[1], /\S/);
  await closeDialogs();
  fs.rmdirSync(path.join(data, lock));

  await page.click('[data-nav="home"]');
  await page.waitForSelector('.shelf[data-shelf="installed"]');
  assert.deepEqual(
    await page.execute(
      `return [...document.querySelectorAll('.shelf[data-shelf="installed"] .cv')].map((c) => c.dataset.slug)`,
    ),
    ['starling-road'],
  );

  // Clear cache forgets the legacy keys only.
  await page.click('[data-nav="settings"]');
  await page.waitForSelector('#clear-cache-btn');
  await page.execute(
    `localStorage.setItem('vzl_installed_slugs', '[]'); localStorage.setItem('vzl_filter_tier', '5');`,
  );
  await page.click('#clear-cache-btn');
  await page.waitForSelector('.modal .btn-primary');
  await page.click('.modal .btn-primary');
  await waitFor(async () => (await dialog())?.[0] === 'Cache cleared', 5000, 'the cache to clear');
  assert.deepEqual(
    await page.execute(
      `return ['vzl_installed_slugs', 'vzl_filter_tier', 'vzl_install_dir'].map((k) => localStorage.getItem(k))`,
    ),
    [null, null, games2],
  );
  await closeDialogs();

  // Settings' own "Log out" works beside the sidebar's.
  await page.click('.main-area #logout-btn');
  await page.waitForSelector('.login #pair', 20000);
});
