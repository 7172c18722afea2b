import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { UpdateInfo } from '../api/types';
import { store } from '../model/store';
import { ME, resetStore, settle } from '../testing/fixtures';
import { installFakeShell, removeFakeShell, type FakeShell } from '../testing/fake-shell';
import { mountUpdateSettings } from './settings-section';
import { checkLauncherUpdate, confirmLauncherUpdate, launcherVersion, showUpdateBanner } from './prompts';

let shell: FakeShell;
const info = (fields: Partial<UpdateInfo> = {}): UpdateInfo => ({
  updateAvailable: true,
  version: '0.9.0',
  notes: 'Faster installs.',
  mode: 'installer',
  downloadUrl: '',
  ...fields,
});

const alertTexts = () =>
  [...document.querySelectorAll('.modal-overlay .modal:not(.update-modal)')].map(
    (m) => `${m.querySelector('h3')!.textContent}: ${m.querySelector('p')!.textContent}`,
  );
const dialog = () => document.querySelector('.update-modal');
const overlay = () => document.querySelector('.update-overlay');
const click = (selector: string) => (document.querySelector(selector) as HTMLElement).click();

beforeEach(() => {
  localStorage.clear();
  document.body.replaceChildren();
  resetStore();
  shell = installFakeShell({}, '0.8.17');
});
afterEach(removeFakeShell);

describe('checkLauncherUpdate', () => {
  it('reports nothing on a silent check without an update or with a failure, and tells a manual one', async () => {
    shell.handle({ check_update: () => info({ updateAvailable: false, version: '', notes: '' }) });
    await checkLauncherUpdate({ silent: true });
    expect(document.body.children.length).toBe(0);
    await checkLauncherUpdate({ silent: false });
    expect(alertTexts()).toEqual(["Up to date: You're running the latest launcher version."]);

    document.body.replaceChildren();
    shell.handle({
      check_update: () => {
        throw 'error sending request for url (https://x/launcher/latest)';
      },
    });
    await checkLauncherUpdate({ silent: true });
    expect(document.body.children.length).toBe(0);
    await checkLauncherUpdate({ silent: false });
    expect(alertTexts()).toEqual(['Update check failed: error sending request for url (https://x/launcher/latest)']);
  });

  it('installs after the confirmation and keeps the overlay up while the launcher restarts', async () => {
    let finish: (v: unknown) => void = () => {};
    shell.handle({ check_update: () => info(), perform_update: () => new Promise((r) => (finish = r)) });
    const done = checkLauncherUpdate({ silent: true });
    await settle();
    expect(dialog()!.textContent).toContain('VellmoraZib Launcher v0.9.0');
    expect(dialog()!.querySelector('.update-notes')!.textContent).toBe('Faster installs.');
    click('[data-answer="update"]');
    await settle();
    expect(shell.calls.map((c) => c.name)).toEqual(['check_update', 'perform_update']);
    // The version the confirmation named is the only one the launcher installs.
    expect(shell.calls[1].args).toEqual({ version: '0.9.0' });
    expect(overlay()!.textContent).toContain('Updating…');
    finish(undefined);
    await done;
    expect(overlay()).not.toBeNull();
  });

  it('closes the overlay on a failure or on null, and shows why', async () => {
    shell.handle({
      check_update: () => info(),
      perform_update: () => {
        throw 'Download request failed with status: 404 Not Found';
      },
    });
    let done = checkLauncherUpdate({ silent: true });
    await settle();
    click('[data-answer="update"]');
    await done;
    await new Promise((r) => setTimeout(r, 200));
    expect(overlay()).toBeNull();
    const alert = document.querySelector('.modal-body p')!;
    expect(alert.textContent).toBe('Download request failed with status: 404 Not Found\n\nYou can try again later.');

    document.body.replaceChildren();
    shell.handle({ perform_update: () => null });
    done = checkLauncherUpdate({ silent: true });
    await settle();
    click('[data-answer="update"]');
    await done;
    await new Promise((r) => setTimeout(r, 200));
    expect(overlay()).toBeNull();
    expect(alertTexts()).toEqual(["Up to date: You're running the latest launcher version."]);
  });

  it('does nothing more on "Later", and two checks at once share one request', async () => {
    shell.handle({ check_update: () => info() });
    const a = checkLauncherUpdate({ silent: true });
    const b = checkLauncherUpdate({ silent: false });
    await settle();
    expect(shell.calls.filter((c) => c.name === 'check_update').length).toBe(1);
    for (const later of document.querySelectorAll<HTMLElement>('[data-answer="later"]')) later.click();
    await Promise.all([a, b]);
    expect(shell.calls.map((c) => c.name)).toEqual(['check_update']);
  });

  it('shows one banner in portable mode, whose Download opens only an https address', async () => {
    shell.handle({ check_update: () => info({ mode: 'portable', downloadUrl: 'https://example.com/p.zip' }) });
    await checkLauncherUpdate({ silent: true });
    await checkLauncherUpdate({ silent: false });
    expect(document.querySelectorAll('#vzl-update-banner').length).toBe(1);
    expect(document.body.firstElementChild!.id).toBe('vzl-update-banner');
    expect(document.getElementById('vzl-update-msg')!.textContent).toBe('Launcher v0.9.0 is available.');
    click('#vzl-update-dl');
    await settle();
    expect(shell.ops).toEqual([{ op: 'openUrl', arg: 'https://example.com/p.zip' }]);
    click('#vzl-update-x');
    expect(document.getElementById('vzl-update-banner')).toBeNull();

    for (const downloadUrl of ['', 'http://example.com/p.zip', 'javascript:alert(1)']) {
      showUpdateBanner(info({ mode: 'portable', downloadUrl, version: '<b>1</b>' }));
      expect(document.getElementById('vzl-update-msg')!.textContent).toBe('Launcher v<b>1</b> is available.');
      click('#vzl-update-dl');
      await settle();
      click('#vzl-update-x');
    }
    expect(shell.ops.length).toBe(1);
  });
});

describe('confirmLauncherUpdate', () => {
  it('shows default notes for blank ones, escapes the text and answers false on Escape or the backdrop', async () => {
    let answer = confirmLauncherUpdate('<i>2</i>', '   ');
    await settle();
    expect(dialog()!.querySelector('b')!.textContent).toBe('v<i>2</i>');
    expect(dialog()!.querySelector('.update-notes')!.textContent).toBe('Bug fixes and improvements.');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(await answer).toBe(false);

    answer = confirmLauncherUpdate('2', 'line one\nline two');
    await settle();
    expect([...document.querySelectorAll('.update-notes')].pop()!.textContent).toBe('line one\nline two');
    ([...document.querySelectorAll('.update-modal')].pop()!.parentElement as HTMLElement).click();
    expect(await answer).toBe(false);
  });
});

describe('the Settings controls', () => {
  it('store the switch and run a reporting check, or wait for the connection', async () => {
    shell.handle({ check_update: () => info({ updateAvailable: false }) });
    const section = document.createElement('section');
    document.body.append(section);
    store.setSession(ME.userId, false);
    mountUpdateSettings(section);
    const toggle = section.querySelector<HTMLInputElement>('#autoupdate-toggle')!;
    expect(toggle.checked).toBe(true);
    toggle.click();
    expect(localStorage.getItem('vzl_autoupdate')).toBe('0');
    toggle.click();
    expect(localStorage.getItem('vzl_autoupdate')).toBe('1');
    click('#check-update-btn');
    await settle();
    expect(alertTexts()).toEqual(["Up to date: You're running the latest launcher version."]);

    localStorage.setItem('vzl_autoupdate', '0');
    store.setSession(ME.userId, true);
    mountUpdateSettings(section);
    expect(section.querySelector<HTMLInputElement>('#autoupdate-toggle')!.checked).toBe(false);
    const button = section.querySelector<HTMLButtonElement>('#check-update-btn')!;
    expect([button.disabled, button.textContent]).toEqual([true, 'Reconnect to check']);
  });

  it('asks the shell for the version', async () => {
    expect(await launcherVersion()).toBe('0.8.17');
  });
});
