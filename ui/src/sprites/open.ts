// The Sprites view as the router shows it: the preparation runs in the
// background, then the viewer shows what it found (the empty page with the
// whole catalogue when anything failed).
import type { Game } from '../api/types';
import { html, setHtml } from '../kit/safe';
import { hideSpoilers } from '../kit/settings';
import { store } from '../model/store';
import type { ViewContext } from '../kit/view';
import { prepareSprites, showSpritesView, type SpriteGame } from './viewer';

const spriteGame = (g: Game): SpriteGame => ({ slug: g.slug, title: g.title, cover: g.cover });

export function spritesView(ctx: ViewContext): void {
  void openSprites(ctx);
}

async function openSprites(ctx: ViewContext): Promise<void> {
  ctx.main.scrollTop = 0;
  setHtml(
    ctx.main,
    html`<div class="tab-view sprites-view view-enter"><div class="tab-header"><h2>Sprites</h2>
<p class="tab-sub">Browse your characters — every pose, outfit, hairstyle and expression.</p></div><div class="loader"></div></div>`,
  );
  let shown: Awaited<ReturnType<typeof prepareSprites>>;
  try {
    const installed = ctx.games.filter((g) => store.get(g.slug).installedVersion !== undefined);
    shown = await prepareSprites(installed.map(spriteGame), ctx.osFamily);
  } catch {
    shown = { manifest: null, games: ctx.games.map(spriteGame), slug: '' };
  }
  if (ctx.owner.disposed) return;
  showSpritesView(ctx.main, shown.manifest, shown.games, shown.slug, {
    osFamily: ctx.osFamily,
    hideSpoilers: hideSpoilers(),
    reopen: () => ctx.navigate('sprites'),
    owner: ctx.owner,
  });
}
