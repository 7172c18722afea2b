// What a game's state means for what the user can do with it: its lock, the
// one action a card's pill, a Home slide and the game page offer, that
// action's label, and running it. The places differ only by the inputs of
// `ActionPlace`.
import type { Game, Me } from '../api/types';
import { openUrl, revealItemInDir } from '../api/bridge';
import { tierLabel } from '../kit/format';
import { upsellUrl } from '../kit/links';
import { errorText } from '../kit/safe';
import { showAlert } from '../kit/widgets';
import { isAtLeast, store, type GameView } from '../model/store';

export interface GameLock {
  onDisk: boolean;
  locked: boolean;
  gatedNewer: boolean;
  updateGated: boolean;
  unlockTier: number;
  latestVersion: string;
}

export function gameLock(game: Game, view: GameView = store.get(game.slug)): GameLock {
  // An install with an empty version label is still on disk.
  const onDisk = view.installedVersion !== undefined;
  const pending = game.pending ?? null;
  const gatedNewer =
    game.unlocked &&
    game.olderRelease &&
    pending !== null &&
    !isAtLeast(view.installedVersion ?? '', pending.version, game.versionsNewestFirst ?? []);
  return {
    onDisk,
    locked: !game.unlocked && !onDisk,
    gatedNewer,
    updateGated: view.status === 'update-available' && !game.unlocked,
    unlockTier: gatedNewer ? (pending!.unlockTier ?? game.requiredTier) : game.requiredTier,
    latestVersion: pending ? pending.version : game.version,
  };
}

/**
 * What the action does: `upgrade` opens the tier page, `offline` says an
 * install needs the connection, `locating` does nothing (hashing an existing
 * folder cannot be cancelled).
 */
export type ActionKind =
  'upgrade' | 'offline' | 'install' | 'resume' | 'cancel' | 'locating' | 'play' | 'reveal' | 'stop';

export interface GameAction {
  kind: ActionKind;
  label: string;
}

/** Where the action is offered: what differs between a card, a Home slide and the game page. */
export interface ActionPlace {
  /** The label of a locked game's upgrade, given its tier's label. */
  locked: (tier: string) => string;
  /** An installed copy opens its folder instead of playing (a one-file game, another platform's copy). */
  reveal?: boolean;
  /** The card pill's short labels: "Install", and a "✕" on what cancels. */
  pill?: boolean;
  /** Offline, the action keeps the label it has online (a slide greys its button out instead). */
  quietOffline?: boolean;
}

export const CARD_PLACE: ActionPlace = { locked: (tier) => `⬆ ${tier}`, pill: true };
export const HERO_PLACE: ActionPlace = { locked: (tier) => `⬆ Upgrade to ${tier} to unlock`, quietOffline: true };
/** The game page's place: `reveal` as the game and platform decide (`revealInsteadOfPlay`). */
export const pagePlace = (reveal: boolean): ActionPlace => ({ locked: (tier) => `⬆ Upgrade to ${tier}`, reveal });

function kindOf(view: GameView, lock: GameLock, offline: boolean, reveal: boolean): ActionKind {
  if (lock.locked) return 'upgrade';
  if (offline && (view.status === 'not-installed' || view.status === 'paused')) return 'offline';
  switch (view.status) {
    case 'playing':
      return 'stop';
    case 'downloading':
      return view.locating ? 'locating' : 'cancel';
    case 'queued':
      return 'cancel';
    case 'installed':
    case 'update-available':
      return reveal ? 'reveal' : 'play';
    case 'paused':
      return 'resume';
    default:
      return 'install';
  }
}

/** The label the action has online. */
function onlineLabel(game: Game, view: GameView, place: ActionPlace): string {
  const cancel = place.pill ? ' ✕' : '';
  switch (view.status) {
    case 'playing':
      return '■ Stop';
    case 'downloading':
      return place.pill && view.locating ? 'Locating…' : `Installing…${cancel}`;
    case 'queued':
      return `Queued${cancel}`;
    case 'installed':
    case 'update-available':
      return place.reveal ? '📂 Reveal in folder' : '▶ Play';
    case 'paused':
      return '▶ Resume';
    default:
      return place.pill ? 'Install' : `⬇ Install v${game.version}`;
  }
}

/** The action a game's state offers at a place, and its label. */
export function gameAction(
  game: Game,
  view: GameView,
  lock: GameLock,
  offline: boolean,
  place: ActionPlace,
): GameAction {
  const kind = kindOf(view, lock, offline, place.reveal === true);
  if (kind === 'upgrade') return { kind, label: place.locked(tierLabel(lock.unlockTier)) };
  if (kind === 'offline' && !place.quietOffline) return { kind, label: 'Connect to install' };
  return { kind, label: onlineLabel(game, view, place) };
}

/** The action of a game as the model shows it now. */
export function currentAction(game: Game, place: ActionPlace): GameAction {
  const view = store.get(game.slug);
  return gameAction(game, view, gameLock(game, view), store.isOffline(), place);
}

/** Runs an action on a game; failures are shown, never thrown. */
export async function runAction(kind: ActionKind, game: Game, me: Pick<Me, 'source'> | null): Promise<void> {
  const { slug } = game;
  switch (kind) {
    case 'upgrade':
      return openUrl(upsellUrl(me?.source)).catch(() => {});
    case 'offline':
      return showAlert('Offline', 'Reconnect to install this game.');
    case 'install':
    case 'resume':
      return store.enqueue(slug);
    case 'cancel':
      return store.cancel(slug);
    case 'locating':
      return;
    case 'stop':
      return store.stop(slug);
    case 'play':
      try {
        await store.launch(slug);
      } catch (err) {
        showAlert(`Couldn't launch ${game.title}`, errorText(err));
      }
      return;
    case 'reveal': {
      const path = store.get(slug).installPath;
      if (path === undefined) return;
      try {
        await revealItemInDir(path);
      } catch (err) {
        showAlert("Couldn't open folder", errorText(err));
      }
    }
  }
}
