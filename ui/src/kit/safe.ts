// The one way markup is made and put into the page.
//
// Markup is the branded type `Html`: only `html` (which escapes every text
// hole), `escapeHtml` and `trusted` make one, and `setHtml` / `appendHtml`
// accept nothing else. A function that returns markup is typed `Html`;
// passing markup to `escapeHtml` again, or a plain text to `setHtml`, does
// not compile. Addresses go through `attrUrl` / `cssUrl`, which admit http
// and https only; selectors built from outside values use `byAttr`.
// Listeners are attached with addEventListener; markup never carries on*=.

/** Markup that is safe to put into the page as it is (a branded type: only this module makes it). */
const MAKER: unique symbol = Symbol('html');

export class Html {
  readonly #markup: string;
  constructor(maker: typeof MAKER, markup: string) {
    if (maker !== MAKER) throw new TypeError('Html is made by the safe-rendering kit only');
    this.#markup = markup;
  }
  toString(): string {
    return this.#markup;
  }
}

function make(markup: string): Html {
  return new Html(MAKER, markup);
}

/** What `html` accepts in its holes: markup as is; texts and numbers escaped. */
export type HtmlValue = Html | string | number | readonly Html[];

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeText(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

/** Escapes a text for HTML content and quoted attribute values. */
export function escapeHtml(text: string | number): Html {
  return make(escapeText(String(text)));
}

/** Marks a constant of this code (never an outside value) as markup. */
export function trusted(markup: string): Html {
  return make(markup);
}

export const EMPTY: Html = trusted('');

/** Builds markup from a template: every hole is escaped unless it is already markup. */
export function html(strings: TemplateStringsArray, ...values: HtmlValue[]): Html {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += piece(values[i]) + strings[i + 1];
  return make(out);
}

function piece(v: HtmlValue): string {
  if (v instanceof Html) return v.toString();
  if (typeof v === 'number') return String(v);
  if (typeof v === 'string') return escapeText(v);
  if (Array.isArray(v)) return v.map((p) => piece(p)).join('');
  throw new TypeError('html: a hole holds something that is neither markup nor text');
}

/** Joins markup pieces. */
export function joinHtml(parts: readonly Html[], separator: Html = EMPTY): Html {
  return make(parts.map(String).join(separator.toString()));
}

/** Replaces an element's content with markup. */
export function setHtml(el: Element, markup: Html): void {
  el.innerHTML = markup.toString();
}

/** Appends markup at the end of an element; answers the first element added. */
export function appendHtml(parent: Element, markup: Html): HTMLElement {
  const template = document.createElement('template');
  template.innerHTML = markup.toString();
  const first = template.content.firstElementChild as HTMLElement;
  parent.append(template.content);
  return first;
}

/** The address when it is an absolute http or https URL, else null. */
export function safeUrl(address: unknown): string | null {
  if (typeof address !== 'string' || address.trim() === '') return null;
  let url: URL;
  try {
    url = new URL(address.trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  return url.href;
}

/** An address for an href or src attribute: escaped, or empty when refused. */
export function attrUrl(address: unknown): Html {
  const url = safeUrl(address);
  return url === null ? EMPTY : escapeHtml(url);
}

/**
 * A CSS `url(...)` for a style attribute, or null when refused. The address is
 * quoted and escaped for CSS (quotes, backslashes, new lines), then for HTML.
 */
export function cssUrl(address: unknown): Html | null {
  const url = safeUrl(address);
  if (url === null) return null;
  const quoted = url.replace(/[\\"'\n\r\f()]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `);
  return escapeHtml(`url("${quoted}")`);
}

/** The selector of the element whose `attr` attribute equals `value`. */
export function byAttr(attr: string, value: string): string {
  return `[${attr}="${CSS.escape(value)}"]`;
}

/** A rejection (a plain string from the bridge, or anything thrown) as the text to show. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/** The characters encodeURIComponent leaves as they are. */
const URI_COMPONENT = /^[A-Za-z0-9\-_.!~*'()%]+$/;

/**
 * A `sprite` scheme address as `spriteUrl` makes it ("sprite://localhost/"
 * and one percent-encoded component), or null for anything else.
 */
export function safeSpriteUrl(address: unknown): string | null {
  const prefix = 'sprite://localhost/';
  if (typeof address !== 'string' || !address.startsWith(prefix)) return null;
  const component = address.slice(prefix.length);
  if (!URI_COMPONENT.test(component)) return null;
  try {
    decodeURIComponent(component);
  } catch {
    return null;
  }
  return address;
}

/** A sprite address for a src attribute: escaped, or empty when refused. */
export function spriteAttrUrl(address: unknown): Html {
  const url = safeSpriteUrl(address);
  return url === null ? EMPTY : escapeHtml(url);
}
