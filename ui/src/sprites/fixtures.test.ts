// The sprite fixtures of the end-to-end tests read as they are meant to.
import { expect, it } from 'vitest';
import { validateManifest } from './manifest';
import valid from '../../../tests/fixtures/sprites/manifest.json';
import invalid from '../../../tests/fixtures/sprites/invalid-manifest.json';

it('the fixture manifests are valid and invalid as meant', () => {
  expect(validateManifest(valid).ok).toBe(true);
  expect(validateManifest(invalid)).toEqual({
    ok: false,
    errors: [
      'unsupported manifest version (expected 1)',
      'assets.archive must be a string or null',
      'characters[0].kind must be "live2d" or "composite"',
    ],
  });
});
