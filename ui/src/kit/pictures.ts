// Covers and banners drawn as CSS backgrounds. A picture that fails to load
// counts as none: the elements that show it take their fallback background and
// the class `picture-failed` (the stylesheet shows the game's title beside
// it), and markup drawn later asks `shownPicture` and leaves the picture out.
// A banner's picture is a layer of its own under the banner's content, so
// hiding pictures blurs the picture and never the text over it.
import { EMPTY, html, safeUrl, type Html } from './safe';
import './pictures.css';

const failed = new Set<string>();
const probed = new Set<string>();

/**
 * The address to draw for a picture: null when it is refused or has failed
 * before. The first time an address is seen it is loaded once on the side, so
 * a failure is noticed although a background reports none.
 */
export function shownPicture(address: unknown): string | null {
  const url = safeUrl(address);
  if (url === null || failed.has(url)) return null;
  if (!probed.has(url) && typeof Image !== 'undefined') {
    probed.add(url);
    const probe = new Image();
    probe.addEventListener('error', () => pictureFailed(url));
    probe.src = url;
  }
  return url;
}

let listening = false;

/**
 * The address of a picture shown by an `<img data-picture>`: null when it is
 * refused or has failed before. A failure of such a picture is heard once per
 * page (error events do not bubble, so the document listens in the capture phase).
 */
export function keptPicture(address: unknown): string | null {
  if (!listening && typeof document !== 'undefined') {
    listening = true;
    document.addEventListener(
      'error',
      (e) => {
        const img = e.target;
        if (img instanceof HTMLImageElement && img.dataset.picture) pictureFailed(img.dataset.picture);
      },
      true,
    );
  }
  const url = safeUrl(address);
  return url === null || failed.has(url) ? null : url;
}

/**
 * A banner's picture layer: the first child of the banner's box, drawn under
 * its content. `picture` is a CSS `url(...)`; `marks` adds attributes (the
 * `data-picture` and `data-fallback` of a picture whose failure is followed).
 */
export function bannerArt(picture: Html, marks: Html = EMPTY): Html {
  return html`<div class="banner-art" style="${html`background-image:${picture}`}"${marks}></div>`;
}

/** Marks a picture failed and moves every element that shows it (`data-picture`) to its fallback. */
export function pictureFailed(url: string, root: ParentNode = document): void {
  failed.add(url);
  for (const el of root.querySelectorAll<HTMLElement>('[data-picture]')) {
    if (el.dataset.picture !== url) continue;
    el.classList.add('picture-failed');
    if (el.dataset.fallback) el.style.backgroundImage = el.dataset.fallback;
  }
}

/** Forgets every failure and load (tests start from a clean slate). */
export function forgetPictures(): void {
  failed.clear();
  probed.clear();
}
