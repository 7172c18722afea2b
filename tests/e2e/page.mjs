// The page kit every end-to-end file uses: start the real launcher (with the
// fake service or without), then read and drive its page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { FakeService, makeHome } from './service.mjs';
import { Driver, waitFor } from './webdriver.mjs';

export { waitFor };
export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const binary = process.env.VZL_E2E_LAUNCHER ?? path.join(repo, 'build/vzl-launcher');
export const artifacts = process.env.VZL_E2E_ARTIFACTS ?? path.join(repo, 'build/e2e');
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The launcher's page driven through WebDriver. */
export class Page {
  constructor(
    driver,
    { service = null, home = null, picks = null, owned = true, cleanup = () => {}, start = null } = {},
  ) {
    this.driver = driver;
    this.start = start;
    /** Whether quit() stops the service and removes the home folder (not when they were handed in). */
    this.owned = owned;
    /** The fake service, when launched with one. */
    this.service = service;
    /** The made-up home folder (`home.home`, `home.openedUrls()`), when launched with the service. */
    this.home = home;
    this.picksFile = picks;
    this.cleanup = cleanup;
  }

  execute(script, args = []) {
    return this.driver.execute(script, args);
  }
  /** Runs an async body in the page: answers { ok, value } or { ok: false, error, type }. */
  run(body, args = []) {
    return this.driver.run(body, args);
  }
  exists(selector) {
    return this.execute('return document.querySelector(arguments[0]) !== null', [selector]);
  }
  texts(selector) {
    return this.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)', [selector]);
  }
  click(selector) {
    return this.execute(
      `const el = document.querySelector(arguments[0]);
       if (!el) throw new Error('nothing matches ' + arguments[0]);
       el.click();`,
      [selector],
    );
  }
  /** Sets a select's value and fires its change event. */
  choose(selector, value) {
    return this.execute(
      `const el = document.querySelector(arguments[0]);
       if (!el) throw new Error('nothing matches ' + arguments[0]);
       el.value = arguments[1];
       el.dispatchEvent(new Event('change'));`,
      [selector, value],
    );
  }
  waitForSelector(selector, ms = 15000) {
    return waitFor(() => this.exists(selector), ms, selector);
  }
  async setWidth(width) {
    await this.driver.command('POST', '/window/rect', { width, height: 880 });
    await waitFor(async () => (await this.execute('return innerWidth')) === width, 5000, `a window ${width} px wide`);
  }
  /**
   * Waits until the page's finite animations (a view fading in) have ended and
   * two frames have been drawn since, so a screenshot shows the screen as it
   * stands and not a frame from before it (at most a few seconds).
   */
  async settled() {
    await this.run(
      `const finite = document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity);
       const ended = Promise.all(finite.map((a) => a.finished.catch(() => {})));
       await Promise.race([ended, new Promise((done) => setTimeout(done, 3000))]);
       const frames = new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
       await Promise.race([frames, new Promise((done) => setTimeout(done, 1000))]);`,
    );
  }
  /**
   * Saves a screenshot at `width` px wide as `${name}-${width}.png`, once the
   * screen it names (`selector`) is up and drawn; fails when it went away meanwhile.
   */
  async screenshot(name, width = 1380, selector = 'body') {
    fs.mkdirSync(artifacts, { recursive: true });
    await this.setWidth(width);
    await this.waitForSelector(selector);
    await this.settled();
    await sleep(200);
    const png = await this.driver.screenshot();
    assert.equal(png.readUInt32BE(16), width);
    assert.ok(await this.exists(selector), `${name}: ${selector} went away while the screenshot was taken`);
    fs.writeFileSync(path.join(artifacts, `${name}-${width}.png`), png);
  }
  /**
   * How sharp the window draws a part of the element `selector`: the mean
   * difference (0 to 255) between neighbouring pixels, across and down, over
   * the part of its box `area` names as fractions ({ left, top, right, bottom }).
   */
  async sharpness(selector, area = { left: 0, top: 0, right: 1, bottom: 1 }) {
    await this.settled();
    const png = (await this.driver.screenshot()).toString('base64');
    // The window's picture decoded by the web view itself.
    const measured = await this.run(
      `const [selector, area, png] = arguments;
       const r = document.querySelector(selector).getBoundingClientRect();
       const [x0, x1] = [r.left + r.width * area.left, r.left + r.width * area.right].map(Math.round);
       const [y0, y1] = [r.top + r.height * area.top, r.top + r.height * area.bottom].map(Math.round);
       if (x1 - x0 < 2 || y1 - y0 < 2) throw selector + ': an empty area';
       const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
       const picture = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
       const canvas = document.createElement('canvas');
       [canvas.width, canvas.height] = [x1 - x0, y1 - y0];
       const context = canvas.getContext('2d', { willReadFrequently: true });
       context.drawImage(picture, -x0, -y0);
       const { width, height, data } = context.getImageData(0, 0, canvas.width, canvas.height);
       const at = (x, y, c) => data[(y * width + x) * 4 + c];
       let sum = 0;
       let count = 0;
       for (let y = 0; y < height - 1; y++) {
         for (let x = 0; x < width - 1; x++) {
           for (let c = 0; c < 3; c++)
             sum += Math.abs(at(x, y, c) - at(x + 1, y, c)) + Math.abs(at(x, y, c) - at(x, y + 1, c));
           count += 6;
         }
       }
       return sum / count;`,
      [selector, area, png],
    );
    assert.ok(measured.ok, measured.error);
    return measured.value;
  }
  /** Saves screenshots of the screen `selector` shows at 1380 and 1080 px wide, then goes back to 1380. */
  async screenshots(name, selector) {
    for (const width of [1380, 1080]) await this.screenshot(name, width, selector);
    await this.setWidth(1380);
  }
  /** Fails when a dialog is open (after a start, nothing should ask or report anything). */
  async assertNoDialog(settleMs = 500) {
    await sleep(settleMs);
    const titles = await this.texts('.modal h3');
    const bodies = await this.texts('.modal-body');
    assert.deepEqual(titles, [], `a dialog is open: ${titles.join(', ')} ${bodies.join(' ')}`);
  }
  /**
   * The folder picker's next answers, one per pick in order (the test build's
   * hook); an empty string cancels that pick. Answers beyond those given cancel.
   */
  setFolderPicks(answers) {
    assert.ok(this.picksFile, 'launch with folderPicks to answer the folder picker');
    fs.writeFileSync(this.picksFile, answers.map((a) => `${a}\n`).join(''));
  }
  /** Signs in: starts the pairing, confirms it at the service, waits for the shell. */
  async pair() {
    await this.waitForSelector('.login #pair', 20000);
    await this.click('#pair');
    await this.waitForSelector('.login-wait');
    await this.service.control('POST', '/pairings/confirm', {});
    await this.waitForSelector('.app-shell', 20000);
  }
  /**
   * Ends this launcher run (which may already have ended) and starts the
   * launcher again with the same service, home folder and picker answers;
   * `env` adds variables for the new run only.
   */
  async restart(env = {}) {
    await this.driver.quit().catch(() => {});
    this.driver = await this.start(env);
  }
  async quit() {
    await this.driver?.quit();
    if (this.owned) {
      await this.service?.stop();
      this.home?.remove();
    }
    this.cleanup();
  }
}

/**
 * Starts the launcher. `service: true` starts the fake service and a made-up
 * home folder and points the launcher at both; `shared: { service, home }`
 * points it at ones the caller started and keeps; `folderPicks` (a list) makes
 * the folder picker answer those in order; `env` adds variables; `prepare` runs
 * with { service, home } before the launcher starts (to put games or data
 * files in place); `program` starts another launcher program and `args` adds
 * arguments.
 */
export async function launch({
  service = false,
  shared = null,
  env = {},
  folderPicks = null,
  prepare = null,
  program = binary,
  args: extra = [],
} = {}) {
  let fake = shared?.service ?? null;
  let home = shared?.home ?? null;
  let picks = null;
  let scratch = null;
  try {
    const vars = { ...process.env, ...env };
    let args;
    if (service && !shared) {
      fake = await FakeService.start(repo);
      home = makeHome();
    }
    if (fake) {
      Object.assign(vars, home.env);
      args = ['--automation', '--service-root', fake.root, '--ca-file', fake.ca, ...extra];
    } else if (extra.length) {
      args = ['--automation', ...extra];
    }
    if (folderPicks) {
      scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vzl-e2e-picks-'));
      picks = path.join(scratch, 'answers');
      fs.writeFileSync(picks, folderPicks.map((a) => `${a}\n`).join(''));
      vars.VZL_TEST_PICK_FOLDERS = picks;
    }
    if (prepare) await prepare({ service: fake, home });
    const start = (more = {}) =>
      Driver.start({ binary: program, ...(args ? { args } : {}), env: { ...vars, ...more } });
    const driver = await start();
    return new Page(driver, {
      start,
      service: fake,
      home,
      picks,
      owned: !shared,
      cleanup: () => scratch && fs.rmSync(scratch, { recursive: true, force: true }),
    });
  } catch (err) {
    if (!shared) {
      await fake?.stop();
      home?.remove();
    }
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
    throw err;
  }
}
