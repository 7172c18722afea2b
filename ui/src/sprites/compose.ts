// Sprite addresses and the markup of a composite figure.
import { convertFileSrc } from '../api/bridge';
import { html, spriteAttrUrl, type Html } from '../kit/safe';

/** The `sprite` scheme address of an asset: slug / prefix / path, as one file-source address. */
export function spriteUrl(slug: string, prefix: string, path: string): string {
  return convertFileSrc(`${slug}/${prefix.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`, 'sprite');
}

/** One figure with a picture per layer, bottom first. */
export function compositeHtml(slug: string, prefix: string, sprite: { layers: readonly string[] }): Html {
  return html`<div class="sprite-figure">${sprite.layers.map(
    (layer) =>
      html`<img class="sprite-layer" draggable="false" alt="" src="${spriteAttrUrl(spriteUrl(slug, prefix, layer))}">`,
  )}</div>`;
}
