import { afterEach, expect, it } from 'vitest';
import { compositeHtml, spriteUrl } from './compose';
import { installFakeShell, removeFakeShell } from '../testing/fake-shell';

afterEach(() => removeFakeShell());

it('addresses assets as one encoded component below the sprite scheme', () => {
  installFakeShell();
  expect(spriteUrl('demo', 'images/sprites//', '/eileen/a b.png')).toBe(
    'sprite://localhost/demo%2Fimages%2Fsprites%2Feileen%2Fa%20b.png',
  );
  expect(String(compositeHtml('demo', 'p', { layers: ['a.png', 'x"><script>.png'] }))).toBe(
    '<div class="sprite-figure">' +
      '<img class="sprite-layer" draggable="false" alt="" src="sprite://localhost/demo%2Fp%2Fa.png">' +
      '<img class="sprite-layer" draggable="false" alt="" src="sprite://localhost/demo%2Fp%2Fx%22%3E%3Cscript%3E.png">' +
      '</div>',
  );
});
