import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { InstallRecord } from '../api/types';
import { store } from '../model/store';
import { installFakeShell, removeFakeShell, type FakeShell } from '../testing/fake-shell';
import { nextViewOwner } from '../kit/lifecycle';
import type { SectionMount } from '../kit/view';
import { ME, resetStore, settle, viewContext } from '../testing/fixtures';
import { scanResultText, settingsView } from './settings';

let shell: FakeShell;
let main: HTMLElement;
let index: InstallRecord[];
let scanFails: string | null;

const record = (slug: string): InstallRecord => ({ slug, installPath: `/g/${slug}`, version: '1.0', platform: 'pc' });
const $ = <T extends HTMLElement = HTMLElement>(sel: string) => main.querySelector<T>(sel)!;
/** The title and text of the newest dialog (a closing one may still fade out before it). */
const modal = () => {
  const last = [...document.querySelectorAll('.modal')].at(-1);
  return [last?.querySelector('h3')?.textContent, last?.querySelector('.modal-body')?.textContent];
};

beforeEach(() => {
  localStorage.clear();
  document.body.replaceChildren();
  document.body.className = '';
  nextViewOwner();
  resetStore();
  index = [record('a'), record('b'), record('c')];
  scanFails = null;
  shell = installFakeShell(
    {
      scan_installs: (args) => {
        if (scanFails) throw scanFails;
        if (args.root === '/more') index = [...index, record('d')];
        if (args.root === '/one') index = [record('a')];
        return index;
      },
      logout: () => null,
    },
    '2.3.4',
  );
  // The sidebar's own log-out button comes first in the document.
  document.body.insertAdjacentHTML('beforeend', '<nav><button id="logout-btn">Log out</button></nav>');
  main = document.createElement('main');
  main.className = 'main-area';
  document.body.append(main);
});
afterEach(() => {
  updates = undefined;
  removeFakeShell();
});

let loggedOut = 0;
let updates: SectionMount | undefined;
const render = () =>
  settingsView(viewContext(main, [], { from: 'settings', logout: async () => void loggedOut++ }), updates);

describe('settings', () => {
  it('lays out its sections, with an empty one for launcher updates, and shows the version', async () => {
    let mounted: HTMLElement | null = null;
    updates = (section, ctx) => {
      expect(ctx.me).toBe(ME);
      mounted = section;
    };
    render();
    expect([...main.querySelectorAll('.settings-section h3')].map((h) => h.textContent)).toEqual([
      'Default install location',
      'Library',
      'Account',
      'Reviews',
      'Spoilers',
      'Clear cache',
      'About',
    ]);
    expect(mounted).toBe($('#settings-updates'));
    expect($('#install-dir').textContent).toMatch(/\/VellmoraZibGames$/);
    expect($('.settings-account').textContent).toBe('Test Patron$5 tier');
    expect($('#app-version').textContent).toBe('v…');
    await settle();
    expect($('#app-version').textContent).toBe('v2.3.4');
  });

  it('stores a chosen install folder trimmed, and ignores a cancel or a blank answer', async () => {
    render();
    for (const answer of [null, '   ']) {
      shell.folderAnswer = answer;
      $('#change-dir-btn').click();
      await settle();
      expect(localStorage.getItem('vzl_install_dir')).toBeNull();
    }
    shell.folderAnswer = '  /data/My Games  ';
    $('#change-dir-btn').click();
    await settle();
    expect(localStorage.getItem('vzl_install_dir')).toBe('/data/My Games');
    expect($('#install-dir').textContent).toBe('/data/My Games');
    expect(shell.ops.at(-1)).toEqual({
      op: 'dialog.open',
      arg: {
        directory: true,
        title: 'Choose default install location',
        defaultPath: expect.stringMatching(/VellmoraZibGames$/),
      },
    });
  });

  it.each([
    ['/more', 'Found 4 installed games.'],
    ['/one', 'Found 1 installed game.'],
  ])('a scan of %s reports the whole index', async (folder, text) => {
    render();
    shell.folderAnswer = ` ${folder} `;
    $('#scan-btn').click();
    await settle();
    expect(shell.calls.filter((c) => c.name === 'scan_installs').map((c) => c.args)).toEqual([{ root: folder }]);
    expect(modal()).toEqual(['Scan complete', text]);
  });

  it('a failed scan says so and keeps the records', async () => {
    await store.hydrate([]);
    const before = store.installedOn('a', 'pc');
    render();
    scanFails = 'could not read the folder';
    shell.folderAnswer = '/broken';
    $('#scan-btn').click();
    await settle();
    expect(modal()).toEqual(['Scan failed', 'could not read the folder']);
    expect(store.installedOn('a', 'pc')).toBe(before);
  });

  it('clears only the legacy keys', async () => {
    const kept = {
      vzl_install_dir: '/games',
      vzl_hide_spoilers: '1',
      vzl_rate_on_close: '0',
      vzl_pair_code: 'AB',
      'vzl_prefs:7': '{}',
    };
    for (const [k, v] of Object.entries({
      ...kept,
      vzl_installed_slugs: '[]',
      vzl_filter: 'x',
      vzl_filter_status: 'dev',
    }))
      localStorage.setItem(k, v);
    render();
    $('#clear-cache-btn').click();
    await settle();
    expect(modal()[0]).toBe('Clear cache?');
    document.querySelector<HTMLElement>('.modal .btn-primary')!.click();
    await settle(10);
    expect(modal()).toEqual(['Cache cleared', 'Launcher-tracked state has been reset.']);
    expect(Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]))).toEqual(kept);
  });

  it('switches store at once; the spoiler switch blurs pictures without a reload', () => {
    render();
    const spoilers = $<HTMLInputElement>('#spoilers-toggle');
    const rate = $<HTMLInputElement>('#rate-on-close-toggle');
    expect([spoilers.checked, rate.checked]).toEqual([false, true]);
    spoilers.click();
    rate.click();
    expect([localStorage.getItem('vzl_hide_spoilers'), localStorage.getItem('vzl_rate_on_close')]).toEqual(['1', '0']);
    expect(document.body.classList.contains('spoilers-hidden')).toBe(true);
    spoilers.click();
    expect(document.body.classList.contains('spoilers-hidden')).toBe(false);
  });

  it('its own log-out button works beside the sidebar one', async () => {
    render();
    expect(document.querySelectorAll('#logout-btn')).toHaveLength(2);
    expect(scanResultText(0)).toBe('Found 0 installed games.');
    const before = loggedOut;
    $('#logout-btn').click();
    await settle();
    expect(loggedOut).toBe(before + 1);
  });
});
