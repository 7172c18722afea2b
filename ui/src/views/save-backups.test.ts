import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Backup, SaveInfo } from '../api/types';
import { settle } from '../testing/fixtures';
import { installFakeShell, removeFakeShell, type FakeShell } from '../testing/fake-shell';
import { backupTime, openSaveBackups, renderSavePanel } from './save-backups';

let shell: FakeShell;
let info: SaveInfo;
let actions: Record<string, unknown>[];
let actionAnswer: (args: Record<string, unknown>) => unknown;
let infoAnswer: () => unknown;

const backup = (id: string, fields: Partial<Backup> = {}): Backup => ({
  id,
  createdAt: 1_700_000_000,
  version: '1.0',
  bytes: 1536,
  kind: 'manual',
  ...fields,
});

beforeEach(() => {
  document.body.replaceChildren();
  info = {
    supported: true,
    roots: ['/saves/a', '/saves/<b>'],
    automatic: true,
    backups: [backup('s1'), backup('s2', { kind: 'automatic' })],
    recoveryPending: false,
  };
  actions = [];
  actionAnswer = () => null;
  infoAnswer = () => info;
  shell = installFakeShell({
    saves_info: () => infoAnswer(),
    saves_action: (args) => {
      actions.push(args);
      return actionAnswer(args);
    },
  });
});
afterEach(removeFakeShell);

const panel = () => document.querySelector<HTMLElement>('.backup-panel')!;
const $ = <T extends HTMLElement = HTMLElement>(sel: string) => panel().querySelector<T>(sel)!;
const message = () => panel().querySelector('.backup-message')?.textContent ?? '';
const enabled = () =>
  [...panel().querySelectorAll<HTMLButtonElement>('button, input')].filter((c) => !c.disabled).length;
const answerConfirm = async (yes: boolean) => {
  await settle(1);
  const dialogs = document.querySelectorAll('.modal-sm');
  dialogs[dialogs.length - 1].querySelector<HTMLElement>(yes ? '[data-answer="yes"]' : '[data-answer="no"]')!.click();
};

async function open() {
  await openSaveBackups('g', 'pc', 'Game <1>');
}

describe('renderSavePanel', () => {
  const text = (i: SaveInfo) => {
    const el = document.createElement('div');
    el.innerHTML = String(renderSavePanel(i));
    return el;
  };
  it('explains an unsupported platform and nothing else', () => {
    const el = text({ ...info, supported: false });
    expect(el.textContent).toBe(
      'Android saves need game-side export support. This launcher cannot back up another app’s private saves.',
    );
  });
  it('lists folders escaped, sums sizes, and disables "Back up now" without folders', () => {
    const el = text(info);
    expect([...el.querySelectorAll('.save-roots code')].map((c) => c.textContent)).toEqual(['/saves/a', '/saves/<b>']);
    expect([...el.querySelectorAll('h4')].map((h) => h.textContent)).toEqual([
      'Protected save folders',
      'Backups · 3 KB',
    ]);
    expect(el.querySelectorAll('.backup-row')).toHaveLength(2);
    expect(el.querySelector('.backup-row .muted')!.textContent).toBe('v1.0 · manual · 2 KB');
    expect(el.querySelector<HTMLButtonElement>('[data-save="backup"]')!.disabled).toBe(false);
    const bare = text({ ...info, roots: [], backups: [] });
    expect(bare.textContent).toContain('No save folders configured. Automatic protection is not active.');
    expect(bare.textContent).toContain('No backups yet.');
    expect(bare.querySelector<HTMLButtonElement>('[data-save="backup"]')!.disabled).toBe(true);
  });
});

describe('the dialog', () => {
  it('titles the modal, loads, and shows a first failure as the panel text', async () => {
    await open();
    expect(document.querySelector('.modal h3')!.textContent).toBe('Game <1> — Save backups');
    expect(panel().querySelectorAll('.backup-row')).toHaveLength(2);
    document.body.replaceChildren();
    infoAnswer = () => {
      throw 'Save database is damaged';
    };
    await open();
    expect(panel().textContent).toBe('Save database is damaged');
  });

  it.each([
    ['removing a folder', '[data-remove-root="1"]', null, { action: 'roots', roots: ['/saves/a'] }, ''],
    [
      'switching the automatic snapshot off',
      '[data-save="automatic"]',
      null,
      { action: 'automatic', enabled: false },
      '',
    ],
    ['backing up now', '[data-save="backup"]', null, { action: 'backup' }, 'Backup created and verified.'],
    ['restoring, confirmed', '[data-restore="s2"]', true, { action: 'restore', backupId: 's2' }, 'Saves restored.'],
    ['restoring, declined', '[data-restore="s2"]', false, null, ''],
    ['deleting, confirmed', '[data-delete="s1"]', true, { action: 'delete', backupId: 's1' }, ''],
  ])('%s', async (_n, selector, confirm, sent, shown) => {
    await open();
    $(selector).click();
    if (confirm !== null) await answerConfirm(confirm);
    await settle();
    expect(actions).toEqual(sent === null ? [] : [{ slug: 'g', platform: 'pc', ...sent }]);
    expect(message()).toBe(shown);
    expect(shell.calls.filter((c) => c.name === 'saves_info')).toHaveLength(2);
  });

  it('removing the only folder sends an empty list; a cancelled picker sends nothing', async () => {
    info.roots = ['/only'];
    await open();
    $('[data-remove-root="0"]').click();
    await settle();
    expect(actions[0].roots).toEqual([]);
    shell.folderAnswer = null;
    $('[data-save="add"]').click();
    await settle();
    expect(actions).toHaveLength(1);
    shell.folderAnswer = '/new';
    $('[data-save="add"]').click();
    await settle();
    expect(actions[1]).toEqual({ slug: 'g', platform: 'pc', action: 'roots', roots: ['/only', '/new'] });
    expect(shell.ops.at(-1)).toEqual({
      op: 'dialog.open',
      arg: { directory: true, title: 'Select a save folder for Game <1>' },
    });
  });

  it('ignores clicks while busy and shows "Backing up saves…" meanwhile; a failure becomes the message', async () => {
    let finish: (v: unknown) => void = () => {};
    actionAnswer = () => new Promise((r) => (finish = r));
    await open();
    $('[data-save="backup"]').click();
    await settle();
    expect(message()).toBe('Backing up saves…');
    expect(enabled()).toBe(0);
    $('[data-delete="s1"]').click();
    await settle();
    expect(actions).toHaveLength(1);
    finish(null);
    await settle();
    expect(message()).toBe('Backup created and verified.');
    actionAnswer = () => {
      throw 'Close all running copies of this game first.';
    };
    $('[data-save="backup"]').click();
    await settle();
    expect(message()).toBe('Close all running copies of this game first.');
    expect(enabled()).toBeGreaterThan(0);
  });

  it('a failed refresh appends its text and leaves the controls disabled', async () => {
    await open();
    infoAnswer = () => {
      throw 'gone';
    };
    $('[data-save="backup"]').click();
    await settle();
    expect(message()).toBe('Backup created and verified. gone');
    expect(enabled()).toBe(0);
  });

  it('with an interrupted restore only recovery can be pressed, and recovering leads back', async () => {
    info.recoveryPending = true;
    await open();
    expect(
      [...panel().querySelectorAll<HTMLButtonElement>('button, input')]
        .filter((c) => !c.disabled)
        .map((c) => c.dataset.save),
    ).toEqual(['recover']);
    $('[data-save="recover"]').click();
    await answerConfirm(true);
    info.recoveryPending = false;
    await settle();
    expect(actions).toEqual([{ slug: 'g', platform: 'pc', action: 'recover' }]);
    expect(message()).toBe('Recovery completed.');
    expect(panel().querySelector('[data-save="recover"]')).toBeNull();
  });

  it('a dialog closed before its answer stays closed', async () => {
    let answer: (v: unknown) => void = () => {};
    infoAnswer = () => new Promise((r) => (answer = r));
    const opened = open();
    const p = panel();
    document.querySelector<HTMLElement>('.modal-close')!.click();
    p.remove();
    answer(info);
    await opened;
    expect(p.textContent).toBe('Loading backups…');
  });

  it('shows the local date and time of a snapshot', () => {
    expect(backupTime(backup('x', { createdAt: 0 }))).toBe(new Date(0).toLocaleString());
  });
});
