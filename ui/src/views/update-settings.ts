// The "Auto-update" section of Settings: the switch of the check at start and
// the manual check.
import { setHtml, html } from '../safe';
import { autoUpdateEnabled, setAutoUpdate } from '../settings';
import { checkLauncherUpdate } from '../update/prompts';

export interface UpdateSettingsContext {
  /** Whether the store is offline when the view is drawn. */
  offline: boolean;
}

/** Fills the section element (its `h3` included) and wires its controls. */
export function mountUpdateSettings(section: HTMLElement, ctx: UpdateSettingsContext): void {
  const button = ctx.offline
    ? html`<button type="button" class="btn-ghost btn-sm" id="check-update-btn" disabled>Reconnect to check</button>`
    : html`<button type="button" class="btn-ghost btn-sm" id="check-update-btn">Check now</button>`;
  setHtml(
    section,
    html`<h3>Auto-update</h3>
<div class="settings-row"><label class="settings-check"><input type="checkbox" id="autoupdate-toggle"><span>Check for updates on launch</span></label>${button}</div>`,
  );
  const toggle = section.querySelector<HTMLInputElement>('#autoupdate-toggle')!;
  toggle.checked = autoUpdateEnabled();
  toggle.addEventListener('change', () => setAutoUpdate(toggle.checked));
  const check = section.querySelector<HTMLButtonElement>('#check-update-btn')!;
  if (!ctx.offline) check.addEventListener('click', () => void checkLauncherUpdate({ silent: false }));
}
