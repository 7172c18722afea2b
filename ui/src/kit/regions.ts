// A view drawn again region by region: a new rendering replaces only the
// regions whose markup changed, so the others keep their state (a select's
// choice, the carousel's slide, the focus) and the reader's place.
import { setHtml, type Html } from './safe';

/** A region's name: its shelf, or its first class. */
function keyOf(el: Element): string {
  return (el as HTMLElement).dataset.shelf ?? el.classList[0] ?? '';
}

export class Regions {
  /** The markup each region was drawn from, in document order, by name. */
  private shown: [string, string][] = [];

  /**
   * `root` scrolls and holds the view; `selector` finds its regions;
   * `bind` attaches the handlers of a region drawn anew.
   */
  constructor(
    private readonly root: HTMLElement,
    private readonly selector: string,
    private readonly bind: (region: HTMLElement) => void,
  ) {}

  private regions(el: Element): HTMLElement[] {
    return [...el.querySelectorAll<HTMLElement>(this.selector)];
  }

  private parse(markup: Html): HTMLElement[] {
    const holder = document.createElement('div');
    setHtml(holder, markup);
    return this.regions(holder);
  }

  /** Draws the whole view. */
  draw(markup: Html): void {
    setHtml(this.root, markup);
    this.sync(markup);
    for (const el of this.regions(this.root)) this.bind(el);
  }

  /** Records `markup` as what is shown, after the view changed a region itself. */
  sync(markup: Html): void {
    this.shown = this.parse(markup).map((el) => [keyOf(el), el.outerHTML]);
  }

  /**
   * Draws again only the regions whose markup changed, keeping the scroll.
   * Answers false, drawing nothing, when the regions themselves changed
   * (one came or went): the caller then draws the whole view.
   */
  update(markup: Html): boolean {
    const next = this.parse(markup);
    const live = this.regions(this.root);
    const names = next.map(keyOf).join('\n');
    if (names !== this.shown.map(([name]) => name).join('\n') || live.length !== next.length) return false;
    const top = this.root.scrollTop;
    next.forEach((el, i) => {
      if (this.shown[i][1] === el.outerHTML) return;
      this.shown[i] = [keyOf(el), el.outerHTML];
      live[i].replaceWith(el);
      this.bind(el);
    });
    this.root.scrollTop = top;
    return true;
  }
}
