// Start-up: the boot screen, sign-in or the session, the shell and the router,
// the start-up tasks; and the error screen.
import * as cmd from '../api/commands';
import { openUrl } from '../api/bridge';
import { mountBootLoader } from '../kit/boot-loader';
import { upsellUrl } from '../kit/links';
import { registrations } from './registrations';
import { createRouter, type Router } from './router';
import { errorText, html, setHtml } from '../kit/safe';
import { Session, askPlatform, loadFirstSession, type FirstSession } from './session';
import { hideSpoilers } from '../kit/settings';
import { renderShell } from './shell';
import { showSignIn } from './signin';
import { store } from '../model/store';
import { installStarGradient, showAlert } from '../kit/widgets';
import './app.css';

export const BOOT_HINT_MS = 12000;
export const BOOT_HINT_TEXT = "Still working — if this doesn't clear, check your connection or restart the launcher.";

/** The page's one reset; tests replace it. */
export const page = {
  reload(): void {
    location.reload();
  },
};
const reloadPage = () => page.reload();

export function showBootError(mount: HTMLElement, text: string): void {
  setHtml(
    mount,
    html`<div class="loader error"><p>${text}</p>
<button type="button" class="btn-primary" id="boot-retry">Retry</button><button type="button" class="btn-ghost" id="boot-login">Log in again</button>
</div>`,
  );
  mount.querySelector('#boot-retry')!.addEventListener('click', () => reloadPage());
  mount.querySelector('#boot-login')!.addEventListener('click', async () => {
    try {
      await cmd.logout();
    } catch (err) {
      showBootError(mount, errorText(err));
      return;
    }
    reloadPage();
  });
}

/** Runs the start-up sequence into the mount point. */
export async function start(mount: HTMLElement): Promise<void> {
  try {
    await startInner(mount);
  } catch (err) {
    showBootError(mount, errorText(err));
  }
}

function showBootScreen(mount: HTMLElement): void {
  mountBootLoader(mount);
  document.body.classList.toggle('spoilers-hidden', hideSpoilers());
  setTimeout(() => {
    const hint = document.getElementById('boot-hint');
    if (hint) hint.textContent = BOOT_HINT_TEXT;
  }, BOOT_HINT_MS);
}

async function startInner(mount: HTMLElement): Promise<void> {
  showBootScreen(mount);
  // Asked beside the stored session: the library's first request needs both.
  const platform = askPlatform();
  if (!(await cmd.restoreSession())) {
    showSignIn(mount, reloadPage);
    return;
  }
  const first = await loadFirstSession(reloadPage, platform);
  if (!first) return;
  await store.hydrate(first.games);
  store.bindRatePrompt(() => registrations.ratePrompt);
  installStarGradient();
  const { session, router } = mountShell(mount, first);
  router.navigate('home');
  runStartupTasks(session);
}

/** Puts up the shell with the session and its router; badges follow the model. */
function mountShell(mount: HTMLElement, first: FirstSession): { session: Session; router: Router } {
  // The shell's handlers and the session's refresh run only once all three exist.
  let session: Session | null = null;
  let router: Router | null = null;
  const shell = renderShell(mount, first.me, {
    onNavigate: (id) => router?.navigate(id),
    onRefresh: async () => session?.refresh(),
    onLogout: () => void session?.logout(),
    onUpgrade: () => void openUrl(upsellUrl(session?.me.source ?? first.me.source)).catch(() => {}),
  });
  const live = new Session(mount, reloadPage, first, shell, () => router?.rerender());
  const shown = createRouter(shell.ma, live, shell.setActive);
  session = live;
  router = shown;
  live.showBanner();
  live.showState();
  store.subscribe(['catalogue', 'records', 'jobs', 'session'], () => live.showState());
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && store.getPlatform() === 'android') void store.hydrate(live.games);
  });
  return { session: live, router: shown };
}

/** The registered start-up tasks, then the interrupted-restore check. */
function runStartupTasks(session: Session): void {
  for (const task of registrations.startup) {
    try {
      void Promise.resolve(task({ games: session.games, me: session.me, osFamily: session.osFamily })).catch(() => {});
    } catch {
      // A task reports its own failures.
    }
  }
  cmd
    .savesRecoveryPending()
    .then((pending) => {
      const first = pending[0];
      if (!first) return;
      const title = session.games.find((g) => g.slug === first.slug)?.title ?? first.slug;
      registrations.saveRecovery?.(first.slug, first.platform, title);
    })
    .catch((err) => showAlert('Save recovery check failed', errorText(err)));
}
