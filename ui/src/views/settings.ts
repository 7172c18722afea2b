// Settings: the default install folder, a rescan for games on disk, the
// account, the switches, clearing legacy state and the version. The launcher
// update section is filled by the self-update module its registration row hands it.
import { getVersion, openFolderDialog } from '../api/bridge';
import { tierLabel } from '../kit/format';
import { errorText, html, setHtml, type Html } from '../kit/safe';
import {
  clearLegacyState,
  defaultInstallDir,
  hideSpoilers,
  ratePromptEnabled,
  setDefaultInstallDir,
  setHideSpoilers,
  setRatePrompt,
} from '../kit/settings';
import { store } from '../model/store';
import type { SectionMount, ViewContext } from '../kit/view';
import { confirmDialog, showAlert } from '../kit/widgets';
import './settings.css';

const section = (title: string, rows: Html): Html =>
  html`<section class="settings-section"><h3>${title}</h3>${rows}</section>`;
const button = (id: string, label: string, extra = ''): Html =>
  html`<button type="button" class="${`btn-ghost btn-sm${extra ? ` ${extra}` : ''}`}" id="${id}">${label}</button>`;
const toggle = (id: string, label: string, on: boolean): Html =>
  html`<label class="settings-check"><input type="checkbox" id="${id}"${on ? html` checked` : html``}><span>${label}</span></label>`;

function markup(me: ViewContext['me']): Html {
  return html`<div class="tab-view view-enter settings-view"><div class="tab-header"><h2>Settings</h2>
<p class="tab-sub">Launcher preferences, library tools, and your account.</p></div>
${section(
  'Default install location',
  html`<div class="settings-row">
<span class="install-path" id="install-dir" title="${defaultInstallDir()}">${defaultInstallDir()}</span>${button('change-dir-btn', 'Change')}</div>`,
)}
${section(
  'Library',
  html`<div class="settings-row">
<span class="muted">Scan your install folder for games already on disk.</span>${button('scan-btn', 'Scan for installed games')}</div>`,
)}
${section(
  'Account',
  html`<div class="settings-row">
<span class="settings-account"><span class="settings-account-name">${me.name}</span><span class="tier-chip">${tierLabel(me.tier)} tier</span></span>
</div><div class="settings-row"><span class="muted">Sign out of this device.</span>${button('logout-btn', 'Log out', 'btn-danger')}</div>`,
)}
<section class="settings-section" id="settings-updates"></section>
${section('Reviews', html`<div class="settings-row">${toggle('rate-on-close-toggle', 'Ask me to rate games when I close them', ratePromptEnabled())}</div>`)}
${section(
  'Spoilers',
  html`<div
class="settings-row">${toggle('spoilers-toggle', 'Hide all images (blur covers, banners and screenshots)', hideSpoilers())}</div>`,
)}
${section(
  'Clear cache',
  html`<div class="settings-row">
<span class="muted">Resets launcher-tracked state. Does not delete game files.</span>${button('clear-cache-btn', 'Clear cache')}</div>`,
)}
${section('About', html`<div class="settings-row"><span class="muted">VellmoraZib Launcher</span><span id="app-version">v…</span></div>`)}
</div>`;
}

/** The number of games installed, in words. */
export function scanResultText(count: number): string {
  return `Found ${count} installed game${count === 1 ? '' : 's'}.`;
}

/** Asks for the default install folder; `again` draws Settings anew once it is set. */
async function changeInstallDir(again: () => void): Promise<void> {
  let chosen: string | null;
  try {
    chosen = await openFolderDialog({ title: 'Choose default install location', defaultPath: defaultInstallDir() });
  } catch (err) {
    showAlert('Could not open the folder picker', errorText(err));
    return;
  }
  const folder = chosen?.trim() ?? '';
  if (folder === '') return;
  setDefaultInstallDir(folder);
  again();
}

/** Renders Settings; `updates` fills the launcher-update section, which stays empty without it. */
export function settingsView(ctx: ViewContext, updates?: SectionMount): void {
  const { main, me, owner } = ctx;
  main.scrollTop = 0;
  setHtml(main, markup(me));
  // The ids are looked up inside the view: the sidebar has a "logout-btn" too.
  const $ = <T extends HTMLElement = HTMLElement>(id: string) => main.querySelector<T>(`#${id}`)!;
  const again = () => {
    if (!owner.disposed) settingsView(ctx, updates);
  };
  updates?.($('settings-updates'), ctx);

  $('change-dir-btn').addEventListener('click', () => void changeInstallDir(again));

  $('scan-btn').addEventListener('click', async () => {
    let chosen: string | null;
    try {
      chosen = await openFolderDialog({
        title: 'Choose a folder to scan for installed games',
        defaultPath: defaultInstallDir(),
      });
    } catch (err) {
      showAlert('Scan failed', errorText(err));
      return;
    }
    const folder = chosen?.trim() ?? '';
    if (folder === '') return;
    let count: number;
    try {
      count = await store.rescanInto(folder);
    } catch (err) {
      // The records stay as they were; say so instead of reporting 0 games.
      showAlert('Scan failed', errorText(err));
      return;
    }
    again();
    showAlert('Scan complete', scanResultText(count));
  });

  $('logout-btn').addEventListener('click', () => void ctx.logout());

  $<HTMLInputElement>('rate-on-close-toggle').addEventListener('change', (e) =>
    setRatePrompt((e.target as HTMLInputElement).checked),
  );
  $<HTMLInputElement>('spoilers-toggle').addEventListener('change', (e) => {
    const on = (e.target as HTMLInputElement).checked;
    setHideSpoilers(on);
    document.body.classList.toggle('spoilers-hidden', on);
  });

  $('clear-cache-btn').addEventListener('click', async () => {
    const sure = await confirmDialog(
      'Clear cache?',
      'Resets launcher-tracked state (installed list, filters). Your downloaded game files are NOT deleted.',
      { confirmLabel: 'Clear' },
    );
    if (!sure) return;
    clearLegacyState();
    showAlert('Cache cleared', 'Launcher-tracked state has been reset.');
  });

  getVersion()
    .then((version) => {
      if (!owner.disposed) {
        const el = main.querySelector('#app-version');
        if (el) el.textContent = `v${version}`;
      }
    })
    .catch(() => {});
}
