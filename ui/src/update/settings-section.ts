// The "Auto-update" section of Settings: the switch of the check at start and
// the manual check.
import { setHtml, html } from '../kit/safe';
import { autoUpdateEnabled, setAutoUpdate } from '../kit/settings';
import { store } from '../model/store';
import { checkLauncherUpdate } from './prompts';

/**
 * Fills Settings' update section (its `h3` included) and wires its controls;
 * "Check now" waits for the connection when the store is offline as the view is drawn.
 */
export function mountUpdateSettings(section: HTMLElement): void {
  const offline = store.isOffline();
  const button = offline
    ? html`<button type="button" class="btn-ghost btn-sm" id="check-update-btn" disabled>Reconnect to check</button>`
    : html`<button type="button" class="btn-ghost btn-sm" id="check-update-btn">Check now</button>`;
  setHtml(
    section,
    html`<h3>Auto-update</h3>
<div class="settings-row">
<label class="settings-check"><input type="checkbox" id="autoupdate-toggle"><span>Check for updates on launch</span></label>${button}</div>`,
  );
  const toggle = section.querySelector<HTMLInputElement>('#autoupdate-toggle')!;
  toggle.checked = autoUpdateEnabled();
  toggle.addEventListener('change', () => setAutoUpdate(toggle.checked));
  const check = section.querySelector<HTMLButtonElement>('#check-update-btn')!;
  if (!offline) check.addEventListener('click', () => void checkLauncherUpdate({ silent: false }));
}
