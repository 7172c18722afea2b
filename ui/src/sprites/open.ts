// Opening the Sprites view: the preparation runs in the background, then the
// viewer shows what it found (the empty page when anything failed).
import type { Game } from '../api/types';
import { html, setHtml } from '../safe';
import { hideSpoilers } from '../settings';
import { isCurrentView, markActiveNav, navigateTo, onViewCleanup, teardownView, viewGeneration } from '../widgets';
import { prepareSprites, showSpritesView, type SpriteGame, type SpritesHost } from './viewer';

const spriteGame = (g: Game): SpriteGame => ({ slug: g.slug, title: g.title, cover: g.cover });

export async function openSprites(
  main: HTMLElement,
  games: readonly Game[],
  osFamily: string,
  installed: (slug: string) => boolean,
): Promise<void> {
  const generation = viewGeneration();
  setHtml(
    main,
    html`<div class="tab-view sprites-view view-enter"><div class="tab-header"><h2>Sprites</h2><p class="tab-sub">Browse your characters — every pose, outfit, hairstyle and expression.</p></div><div class="loader"></div></div>`,
  );
  let shown: Awaited<ReturnType<typeof prepareSprites>>;
  try {
    shown = await prepareSprites(games.filter((g) => installed(g.slug)).map(spriteGame), osFamily);
  } catch {
    shown = { manifest: null, games: games.map(spriteGame), slug: '' };
  }
  if (!isCurrentView(generation)) return;
  teardownView();
  markActiveNav('sprites');
  const host: SpritesHost = {
    osFamily,
    hideSpoilers: hideSpoilers(),
    reopen: () => navigateTo('sprites'),
    onDispose: onViewCleanup,
  };
  showSpritesView(main, shown.manifest, shown.games, shown.slug, host);
}
