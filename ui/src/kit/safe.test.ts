import { describe, expect, it } from 'vitest';
import {
  EMPTY,
  attrUrl,
  byAttr,
  cssUrl,
  errorText,
  escapeHtml,
  html,
  joinHtml,
  safeUrl,
  setHtml,
  spriteAttrUrl,
  trusted,
} from './safe';

// Every source of the page, for the rules that hold in all of them.
const sources = import.meta.glob(['../**/*.ts', '!../**/*.test.ts', '!../testing/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

describe('markup', () => {
  it('escapes the five characters of outside text', () => {
    expect(String(escapeHtml(`<a href="x">'&'</a>`))).toBe('&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
  });

  it('escapes text holes once and keeps markup holes as they are', () => {
    const title = '<img src=x onerror=alert(1)>';
    const inner = html`<b>${title}</b>`;
    const outer = html`<p title="${title}">${inner}${[html`<i>${'&'}</i>`, html`<i>2</i>`]}${3}</p>`;
    expect(String(outer)).toBe(
      '<p title="&lt;img src=x onerror=alert(1)&gt;"><b>&lt;img src=x onerror=alert(1)&gt;</b><i>&amp;</i><i>2</i>3</p>',
    );
    expect(String(joinHtml([trusted('<br>'), escapeHtml('<')], trusted(' ')))).toBe('<br> &lt;');
    const el = document.createElement('div');
    setHtml(el, outer);
    expect(el.querySelector('img')).toBeNull();
    expect(el.querySelector('b')!.textContent).toBe(title);
  });

  it('refuses what is neither text nor markup, and mixed types do not compile', () => {
    // @ts-expect-error escaping markup twice is a compile error
    escapeHtml(html`<b>x</b>`);
    // @ts-expect-error a plain text is not markup
    setHtml(document.createElement('div'), '<b>x</b>');
    // @ts-expect-error undefined is not a hole value
    expect(() => html`${undefined}`).toThrow(TypeError);
    expect(String(EMPTY)).toBe('');
  });
});

describe('addresses', () => {
  it.each([
    ['https://cdn.test/a.png', 'https://cdn.test/a.png'],
    ['http://cdn.test/a b.png', 'http://cdn.test/a%20b.png'],
    ['javascript:alert(1)', null],
    [' JAVASCRIPT:alert(1)', null],
    ['data:image/png;base64,AAAA', null],
    ['file:///etc/passwd', null],
    ['//cdn.test/a.png', null],
    ['/relative.png', null],
    ['', null],
    [42, null],
  ])('safeUrl(%j) is %j', (address, expected) => {
    expect(safeUrl(address)).toBe(expected);
  });

  it.each([
    `https://cdn.test/a.png")`,
    `https://cdn.test/a'b.png`,
    `https://cdn.test/a\\b.png`,
    `https://cdn.test/a\nb.png`,
    `https://cdn.test/a.png");background:url("https://evil.test/x`,
    `https://cdn.test/a.png) , url(https://evil.test/x`,
  ])('cssUrl keeps %j inside one url(...)', (address) => {
    const style = cssUrl(address)!;
    const el = document.createElement('div');
    setHtml(el, html`<div style="${style}"></div>`);
    const value = (el.firstElementChild as HTMLElement).getAttribute('style')!;
    // One quoted url whose quoted text holds no bare quote, backslash-free break or new line.
    expect(value).toMatch(/^url\("[^"\n\\]*(\\[0-9a-f]+ [^"\n\\]*)*"\)$/);
    expect(value.match(/url\(/g)).toHaveLength(1);
  });

  it('attrUrl refuses script and data addresses and escapes the rest', () => {
    expect(String(attrUrl('javascript:alert(1)'))).toBe('');
    expect(String(attrUrl(`https://x.test/?a="b"&c='d'`))).toBe('https://x.test/?a=%22b%22&amp;c=%27d%27');
    expect(cssUrl('javascript:alert(1)')).toBeNull();
  });

  it('selectors built from slugs escape them', () => {
    expect(byAttr('data-slug', `a"] , b[x="`)).toBe(`[data-slug="${CSS.escape(`a"] , b[x="`)}"]`);
  });
});

describe('rules for every page source', () => {
  const files = Object.entries(sources);
  it('found the sources', () => {
    expect(files.length).toBeGreaterThan(10);
  });

  it.each(files)('%s', (_file, text) => {
    const file = _file;
    // Markup enters the page only through setHtml / appendHtml.
    if (!file.endsWith('/safe.ts'))
      expect(text).not.toMatch(/\.(innerHTML|outerHTML)\s*=|insertAdjacentHTML|document\.write/);
    // No inline event handler attributes in markup.
    expect(text).not.toMatch(/<[a-z][^>]*\son[a-z]+\s*=/i);
    // A rejection is shown as its own text, never as "Error: ...".
    expect(text).not.toMatch(/['"`]Error: /);
  });
});

it('errorText shows a rejection as its text', () => {
  expect(errorText('HTTP 401 Unauthorized')).toBe('HTTP 401 Unauthorized');
  expect(errorText(new Error('boom'))).toBe('boom');
});

it('spriteAttrUrl admits only the sprite addresses spriteUrl makes', () => {
  const good = `sprite://localhost/${encodeURIComponent("demo/images/sprites/it's (1).png")}`;
  expect(String(spriteAttrUrl(good))).toBe(good.replace("'", '&#39;'));
  for (const bad of [
    'sprite://localhost/demo/a.png', // a bare slash: not one encoded component
    'sprite://evil/demo%2Fa.png',
    'sprite://localhost/',
    'sprite://localhost/a%2Fb"onerror=x',
    'sprite://localhost/%E0%A4%A',
    'javascript:alert(1)',
    'https://example.com/a.png',
    42,
  ])
    expect(spriteAttrUrl(bad)).toBe(EMPTY);
});
