import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import hostPage from '../../index.html?raw';
import { installFakeShell, removeFakeShell } from '../testing/fake-shell';

beforeEach(() => {
  document.body.replaceChildren();
  document.body.insertAdjacentHTML('beforeend', '<div id="app"><p>stale</p></div>');
  vi.resetModules();
});
afterEach(removeFakeShell);

it('the page script mounts only the boot loader into #app', async () => {
  // The session check never answers: the loader stays.
  installFakeShell({ restore_session: () => new Promise(() => {}) });
  await import('../app/main');
  const app = document.getElementById('app')!;
  expect(app.children).toHaveLength(1);
  const loader = app.firstElementChild!;
  expect(loader.className).toBe('boot-loader');
  const img = loader.querySelector('.boot-cat-wrap > img.boot-cat') as HTMLImageElement;
  expect(img.getAttribute('alt')).toBe('VellmoraZib');
  expect(img.getAttribute('src')).toMatch(/logo.*\.png/);
  expect(loader.querySelector('.boot-loader-text')!.textContent).toBe('Loading your library…');
  const hint = loader.querySelector('#boot-hint')!;
  expect(hint.className).toBe('boot-loader-hint');
  expect(hint.textContent).toBe('');
}, 20000); // the whole page is imported: slow on a busy machine

it('the host page paints its background before any script or stylesheet', () => {
  const doc = new DOMParser().parseFromString(hostPage, 'text/html');
  expect(doc.documentElement.lang).toBe('en');
  expect(doc.querySelector('meta[charset]')!.getAttribute('charset')).toBe('UTF-8');
  expect(doc.querySelector('meta[name="viewport"]')!.getAttribute('content')).toBe(
    'width=device-width, initial-scale=1.0, viewport-fit=cover',
  );
  expect(doc.querySelector('meta[name="color-scheme"]')!.getAttribute('content')).toBe('dark');
  expect(doc.title).toBe('VellmoraZib Launcher');
  const head = [...doc.head.children];
  const style = head.findIndex(
    (el) => el.tagName === 'STYLE' && /html\s*\{\s*background:\s*#14121d/.test(el.textContent ?? ''),
  );
  const firstLoad = head.findIndex(
    (el) => el.tagName === 'SCRIPT' || (el.tagName === 'LINK' && el.getAttribute('rel') === 'stylesheet'),
  );
  expect(style).toBeGreaterThanOrEqual(0);
  expect(style).toBeLessThan(firstLoad);
  expect([...doc.body.children].map((el) => el.outerHTML)).toEqual(['<div id="app"></div>']);
});
