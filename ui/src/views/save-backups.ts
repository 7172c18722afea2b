// The save-backup dialog of one game on one platform: its save folders, the
// automatic snapshot before updates, and its snapshots to restore or delete.
// Every change goes through saves_action, every display through saves_info.
import * as cmd from '../api/commands';
import type { Backup, SaveInfo } from '../api/types';
import { openFolderDialog } from '../api/bridge';
import { formatBytes } from '../kit/format';
import { EMPTY, errorText, html, setHtml, type Html } from '../kit/safe';
import { confirmDialog, openModal } from '../kit/widgets';
import './save-backups.css';

const UNSUPPORTED =
  'Android saves need game-side export support. This launcher cannot back up another app’s private saves.';

/** A snapshot's local date and time. */
export function backupTime(b: Backup): string {
  return new Date(b.createdAt * 1000).toLocaleString();
}

// The dialog's paragraphs keep their line breaks, so their long texts are strings.
const FOLDERS_NOTE =
  'Choose every folder this game uses for saves, including its profile save folder. ' +
  'Only the locations listed here are protected. Close any copy of the game opened outside the launcher first.';
const BACKUPS_NOTE =
  'Latest five automatic backups are kept. Manual and pre-restore backups stay until you delete them. ' +
  'Empty folders contain no saves to protect.';

function backupRow(b: Backup): Html {
  return html`<div class="backup-row"><div class="backup-main"><strong>${backupTime(b)}</strong>
<div class="muted">${`v${b.version} · ${b.kind} · ${formatBytes(b.bytes)}`}</div></div><div class="backup-buttons">
<button type="button" class="btn-ghost btn-sm" data-restore="${b.id}">Restore</button><button type="button" class="btn-ghost btn-sm"
data-delete="${b.id}">Delete</button></div></div>`;
}

/** The panel's markup for one answer of saves_info. */
export function renderSavePanel(info: SaveInfo): Html {
  if (!info.supported) return html`<p>${UNSUPPORTED}</p>`;
  const recovery = info.recoveryPending
    ? html`<p class="dl-error">A restore was interrupted. Recover before playing or updating this game.</p>
<button type="button" class="btn-primary" data-save="recover">Recover interrupted restore</button>`
    : EMPTY;
  const roots =
    info.roots.length > 0
      ? html`<ul class="save-roots">${info.roots.map(
          (r, i) => html`<li>
<code>${r}</code><button type="button" class="btn-ghost btn-sm" data-remove-root="${i}">Remove</button></li>`,
        )}</ul>`
      : html`<p>No save folders configured. Automatic protection is not active.</p>`;
  const total = info.backups.reduce((sum, b) => sum + b.bytes, 0);
  const list =
    info.backups.length > 0 ? html`${info.backups.map(backupRow)}` : html`<p class="muted">No backups yet.</p>`;
  return html`${recovery}<h4>Protected save folders</h4>
<p class="muted">${FOLDERS_NOTE}</p>
${roots}
<div class="backup-actions">
<button type="button" class="btn-ghost btn-sm" data-save="add">Add save folder</button><label class="backup-auto"><input type="checkbox"
data-save="automatic"${info.automatic ? html` checked` : EMPTY}> Back up before updates</label><button type="button" class="btn-primary btn-sm"
data-save="backup"${info.roots.length === 0 ? html` disabled` : EMPTY}>Back up now</button></div>
<h4>${`Backups · ${formatBytes(total)}`}</h4>
<p class="muted">${BACKUPS_NOTE}</p>
${list}
<p class="backup-message" role="status"></p>`;
}

const CONTROLS = 'button, input';

/** One open dialog: its game, its panel, the last answer and whether an action runs. */
class SaveDialog {
  info: SaveInfo | null = null;
  busy = false;

  constructor(
    readonly slug: string,
    readonly platform: string,
    readonly title: string,
    readonly panel: HTMLElement,
  ) {
    panel.addEventListener('click', (e) => void this.onClick(e));
  }

  private setDisabled(on: boolean, except?: string): void {
    for (const c of this.panel.querySelectorAll<HTMLButtonElement | HTMLInputElement>(CONTROLS)) {
      if (except === undefined || c.dataset.save !== except) c.disabled = on;
    }
  }

  async refresh(): Promise<void> {
    const info = await cmd.savesInfo(this.slug, this.platform);
    this.info = info;
    // A dialog closed meanwhile is left alone.
    if (!this.panel.isConnected) return;
    setHtml(this.panel, renderSavePanel(info));
    if (info.recoveryPending) this.setDisabled(true, 'recover');
  }

  showMessage(text: string): void {
    let p = this.panel.querySelector<HTMLElement>('.backup-message');
    if (!p) {
      p = document.createElement('p');
      p.className = 'backup-message';
      p.setAttribute('role', 'status');
      this.panel.append(p);
    }
    p.textContent = text;
  }

  private action(args: Omit<cmd.Args<'saves_action'>, 'slug' | 'platform'>): Promise<null> {
    return cmd.savesAction({ slug: this.slug, platform: this.platform, ...args });
  }

  private async onClick(e: Event): Promise<void> {
    const control = (e.target as Element).closest<HTMLButtonElement | HTMLInputElement>(CONTROLS);
    if (!control || !this.panel.contains(control) || this.busy || control.disabled || !this.info) return;
    // A checkbox's new state, read before the panel's controls are disabled.
    const checked = control instanceof HTMLInputElement ? control.checked : false;
    this.busy = true;
    this.setDisabled(true);
    let message = '';
    try {
      message = await this.run(control, this.info, checked);
    } catch (err) {
      message = errorText(err);
    }
    try {
      await this.refresh();
    } catch (err) {
      message = `${message} ${errorText(err)}`;
    }
    this.busy = false;
    if (message !== '') this.showMessage(message);
  }

  /** Runs a control's action; answers the message of its success. */
  private async run(control: HTMLElement, info: SaveInfo, checked: boolean): Promise<string> {
    const d = control.dataset;
    if (d.removeRoot !== undefined) {
      const at = Number(d.removeRoot);
      await this.action({ action: 'roots', roots: info.roots.filter((_, i) => i !== at) });
      return '';
    }
    if (d.restore !== undefined) {
      const b = info.backups.find((x) => x.id === d.restore);
      if (!b) return 'Missing backup';
      const ok = await confirmDialog(
        'Restore saved progress?',
        `Replace current saves with the ${backupTime(b)} backup (v${b.version})? Current saves will be backed up first.`,
        { confirmLabel: 'Restore' },
      );
      if (!ok) return '';
      await this.action({ action: 'restore', backupId: b.id });
      return 'Saves restored.';
    }
    if (d.delete !== undefined) {
      const ok = await confirmDialog(
        'Delete this backup?',
        'This removes only the selected backup, not your current saves.',
        {
          confirmLabel: 'Delete',
          danger: true,
        },
      );
      if (!ok) return '';
      await this.action({ action: 'delete', backupId: d.delete });
      return '';
    }
    switch (d.save) {
      case 'add': {
        const folder = await openFolderDialog({ title: `Select a save folder for ${this.title}` });
        if (folder === null || folder === '') return '';
        await this.action({ action: 'roots', roots: [...info.roots, folder] });
        return '';
      }
      case 'automatic':
        await this.action({ action: 'automatic', enabled: checked });
        return '';
      case 'recover': {
        const ok = await confirmDialog(
          'Recover interrupted restore?',
          'Return every save folder to its state before the interrupted restore.',
          {
            confirmLabel: 'Recover',
          },
        );
        if (!ok) return '';
        await this.action({ action: 'recover' });
        return 'Recovery completed.';
      }
      case 'backup':
        this.showMessage('Backing up saves…');
        await this.action({ action: 'backup' });
        return 'Backup created and verified.';
      default:
        return '';
    }
  }
}

/** Opens the save-backup dialog of a game and resolves once its first load has ended. */
export async function openSaveBackups(slug: string, platform: string, title: string): Promise<void> {
  openModal(`${title} — Save backups`, html`<div class="backup-panel">Loading backups…</div>`);
  const panels = document.querySelectorAll<HTMLElement>('.backup-panel');
  const dialog = new SaveDialog(slug, platform, title, panels[panels.length - 1]);
  try {
    await dialog.refresh();
  } catch (err) {
    dialog.panel.textContent = errorText(err);
  }
}
