// Sign-in by pairing: open the service's pairing page in the browser, then
// ask about the code until the pairing is confirmed.
import * as cmd from '../api/commands';
import type { UnlistenFn } from '../api/bridge';
import { openUrl } from '../api/bridge';
import logoUrl from '../assets/logo.png';
import { errorText, html, setHtml, type Html } from '../kit/safe';
import { pendingPairCode, setPendingPairCode } from '../kit/settings';
import './signin.css';

export const POLL_MS = 2000;

let timer: ReturnType<typeof setInterval> | null = null;
let wakeHandler: (() => void) | null = null;
let deepLink: Promise<UnlistenFn> | null = null;

const HEADER: Html = html`<div class="login-logo"><img class="login-cat" src="${logoUrl}" alt="VellmoraZib"><h1>VellmoraZib Launcher</h1>
<p class="login-subtitle">Your patron library — install, update, and play in one place.</p></div>`;

function stopPolling(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

function removeWakeHandler(): void {
  if (!wakeHandler) return;
  document.removeEventListener('visibilitychange', wakeHandler);
  window.removeEventListener('focus', wakeHandler);
  wakeHandler = null;
}

function endDeepLink(): void {
  const pending = deepLink;
  deepLink = null;
  pending?.then((unlisten) => unlisten()).catch(() => {});
}

/** Shows the sign-in screen, or the waiting screen when a code is pending. */
export function showSignIn(mount: HTMLElement, done: () => void): void {
  const code = pendingPairCode();
  if (code) waitingScreen(mount, done, code, '');
  else signInScreen(mount, done, '');
}

function signInScreen(mount: HTMLElement, done: () => void, status: string): void {
  stopPolling();
  removeWakeHandler();
  setHtml(
    mount,
    html`<div class="login">${HEADER}<button type="button" id="pair" class="btn-primary btn-lg">Log in with Patreon / SubscribeStar</button>
<p id="status" class="muted">${status}</p></div>`,
  );
  const button = mount.querySelector<HTMLButtonElement>('#pair')!;
  button.addEventListener('click', () => void start(mount, done, button));
}

async function start(mount: HTMLElement, done: () => void, button: HTMLButtonElement): Promise<void> {
  button.disabled = true;
  button.textContent = 'Opening browser…';
  let code: string;
  let address: string;
  try {
    [code, address] = await cmd.pairBegin();
    setPendingPairCode(code);
    await openUrl(address);
  } catch (err) {
    setPendingPairCode(null);
    signInScreen(mount, done, `Couldn't start sign-in: ${errorText(err)}`);
    return;
  }
  waitingScreen(mount, done, code, address);
}

function waitingScreen(mount: HTMLElement, done: () => void, code: string, address: string): void {
  // After a restart only the code is known: there is no page to reopen.
  const reopen = address ? html`<button type="button" class="btn-ghost" id="reopen">Reopen page</button>` : html``;
  setHtml(
    mount,
    html`<div class="login">${HEADER}<p class="login-wait">Waiting for confirmation…</p>
<p class="muted login-wait-sub">Finish linking in your browser — we'll bring you back here automatically.</p>
<div class="login-wait-actions">${reopen}<button type="button" class="btn-ghost" id="cancel">Cancel</button></div></div>`,
  );
  let finished = false;
  const finish = () => {
    stopPolling();
    removeWakeHandler();
    endDeepLink();
    setPendingPairCode(null);
  };
  const check = async (c: string) => {
    let paired = false;
    try {
      paired = await cmd.pairCheck(c);
    } catch {
      return;
    }
    if (paired && !finished) {
      finished = true;
      finish();
      done();
    }
  };
  const poll = (c: string) => {
    stopPolling();
    timer = setInterval(() => void check(c), POLL_MS);
  };
  poll(code);
  endDeepLink();
  deepLink = cmd.on('pair-deep-link', () => void check(code));
  removeWakeHandler();
  wakeHandler = () => {
    if (document.visibilityState === 'hidden') return;
    const stored = pendingPairCode();
    if (!stored) return;
    void check(stored);
    if (timer === null) poll(stored);
  };
  document.addEventListener('visibilitychange', wakeHandler);
  window.addEventListener('focus', wakeHandler);
  mount.querySelector('#reopen')?.addEventListener('click', () => {
    openUrl(address).catch(() => {});
  });
  mount.querySelector('#cancel')!.addEventListener('click', () => {
    finished = true;
    finish();
    signInScreen(mount, done, '');
  });
}
