// The launcher's own update as the user sees it: the check (silent at start,
// reporting from Settings), the confirmation, the waiting overlay and the
// banner that offers the download of a portable copy.
import { checkUpdate, performApkSelfUpdate, performUpdate } from '../api/commands';
import type { UpdateInfo } from '../api/types';
import { getVersion, openUrl } from '../api/bridge';
import { autoUpdateEnabled } from '../kit/settings';
import { appendHtml, errorText, html } from '../kit/safe';
import { askInOverlay, showAlert } from '../kit/widgets';
import './prompts.css';

const DEFAULT_NOTES = 'Bug fixes and improvements.';
const CLOSE_DELAY_MS = 160;

/** The running launcher's version, without a leading "v". */
export function launcherVersion(): Promise<string> {
  return getVersion();
}

/** Asks whether to install `version` now; true for "Update & restart". */
export function confirmLauncherUpdate(version: string, notes?: string): Promise<boolean> {
  const shown = (notes ?? '').trim() || DEFAULT_NOTES;
  return askInOverlay(
    html`<div class="modal-overlay"><div class="modal modal-sm update-modal" role="dialog" aria-modal="true" aria-labelledby="vzl-update-title">
<div class="update-badge" aria-hidden="true">↑</div>
<h3 id="vzl-update-title">Update available</h3>
<p>VellmoraZib Launcher <b>v${version}</b></p>
<p class="muted update-notes">${shown}</p>
<div class="modal-foot">
<button type="button" class="btn-ghost" data-answer="later">Later</button><button type="button" class="btn-primary"
data-answer="update">Update &amp; restart</button></div>
</div></div>`,
    'update',
    'later',
  );
}

/** The overlay shown while the update installs: no buttons, Escape and clicks ignored. */
export function showUpdatingOverlay(): { close: () => void } {
  const el = appendHtml(
    document.body,
    html`<div class="modal-overlay show update-overlay"><div class="modal modal-sm" role="dialog" aria-modal="true" aria-busy="true">
<div class="update-spinner" aria-hidden="true"></div>
<h3>Updating…</h3>
<p class="muted">Downloading and installing the new version.<br>The launcher will restart automatically.</p>
</div></div>`,
  );
  let closed = false;
  return {
    close: () => {
      if (closed) return;
      closed = true;
      el.classList.remove('show');
      setTimeout(() => el.remove(), CLOSE_DELAY_MS);
    },
  };
}

/** The banner of a portable copy: "Launcher vX is available." with Download and dismiss; one at a time. */
export function showUpdateBanner(info: UpdateInfo): void {
  if (document.getElementById('vzl-update-banner')) return;
  const banner = document.createElement('div');
  banner.id = 'vzl-update-banner';
  banner.className = 'update-banner';
  banner.setAttribute('role', 'status');
  const msg = document.createElement('span');
  msg.id = 'vzl-update-msg';
  msg.textContent = `Launcher v${info.version} is available.`;
  const download = document.createElement('button');
  download.type = 'button';
  download.id = 'vzl-update-dl';
  download.className = 'btn-primary btn-sm';
  download.textContent = 'Download';
  const dismiss = document.createElement('button');
  dismiss.type = 'button';
  dismiss.id = 'vzl-update-x';
  dismiss.className = 'btn-ghost btn-sm';
  dismiss.textContent = '✕';
  dismiss.setAttribute('aria-label', 'Dismiss');
  banner.append(msg, download, dismiss);
  download.addEventListener('click', () => {
    // Only a secure address goes to the browser; anything else does nothing.
    if (isHttps(info.downloadUrl)) openUrl(info.downloadUrl).catch(() => {});
  });
  dismiss.addEventListener('click', () => banner.remove());
  document.body.prepend(banner);
}

function isHttps(address: string): boolean {
  try {
    return address !== '' && new URL(address).protocol === 'https:';
  } catch {
    return false;
  }
}

function failed(err: unknown): void {
  showAlert('Update failed', `${errorText(err)}\n\nYou can try again later.`);
}

async function install(info: UpdateInfo, run: () => Promise<unknown>, closeOnSuccess: boolean): Promise<void> {
  if (!(await confirmLauncherUpdate(info.version, info.notes))) return;
  const overlay = showUpdatingOverlay();
  try {
    const answer = await run();
    // After an installed update the launcher restarts before it answers;
    // null from perform_update means there was nothing newer to install.
    if (closeOnSuccess) overlay.close();
    else if (answer === null) {
      overlay.close();
      showAlert('Up to date', "You're running the latest launcher version.");
    }
  } catch (err) {
    overlay.close();
    failed(err);
  }
}

let inFlight: Promise<UpdateInfo> | null = null;

/** One `check_update` at a time: a second check while one waits shares its answer. */
function sharedCheck(): Promise<UpdateInfo> {
  if (!inFlight) {
    inFlight = checkUpdate().finally(() => {
      inFlight = null;
    });
  }
  return inFlight;
}

/**
 * Checks for a newer launcher and offers it. `silent` (the check at start)
 * shows nothing when there is no update or the check failed. Never rejects.
 */
export async function checkLauncherUpdate({ silent }: { silent: boolean }): Promise<void> {
  let info: UpdateInfo;
  try {
    info = await sharedCheck();
  } catch (err) {
    if (!silent) showAlert('Update check failed', errorText(err));
    return;
  }
  try {
    if (!info.updateAvailable) {
      if (!silent) showAlert('Up to date', "You're running the latest launcher version.");
    } else if (info.mode === 'android') {
      await install(info, () => performApkSelfUpdate(info.downloadUrl), true);
    } else if (info.mode === 'installer') {
      // Only the version the user agreed to is installed.
      await install(info, () => performUpdate(info.version), false);
    } else {
      showUpdateBanner(info);
    }
  } catch (err) {
    console.error(err);
  }
}

/** The start-up task: the silent check, when the automatic check is on. */
export function launcherUpdateAtStart(): Promise<void> | void {
  if (autoUpdateEnabled()) return checkLauncherUpdate({ silent: true });
}
