import { describe, expect, it } from 'vitest';
import { validateManifest, type SpriteManifest } from './manifest';
import { filterAvailable, keyAsset } from './available';
import { parseCdi3 } from './cdi3';

function valid(): Record<string, any> {
  return {
    gameSlug: 'demo',
    manifestVersion: 1,
    assets: { archive: 'images.rpa', prefix: 'images/sprites' },
    characters: [
      {
        id: 'eileen',
        name: 'Eileen',
        kind: 'composite',
        axes: [{ id: 'outfit', label: 'Outfit', type: 'single', options: [{ id: 'a', label: 'A', image: 'a.png' }] }],
        expressions: [{ id: 'happy', label: 'Happy' }],
      },
    ],
  };
}

function errorsOf(edit: (m: Record<string, any>) => unknown): string[] {
  const m = valid();
  const replaced = edit(m);
  const r = validateManifest(replaced === undefined ? m : replaced);
  return r.ok ? [] : r.errors;
}

describe('validateManifest', () => {
  it('answers the same object when every check passes', () => {
    const m = valid();
    expect(validateManifest(m)).toEqual({ ok: true, manifest: m });
    expect((validateManifest(m) as { manifest: unknown }).manifest).toBe(m);
    m.assets.archive = null;
    expect(validateManifest(m).ok).toBe(true);
  });

  const C = 'characters[0]';
  const A = `${C}.axes[0]`;
  const O = `${A}.options[0]`;
  const X = `${C}.expressions[0]`;
  const cases: [string, (m: Record<string, any>) => unknown, string[]][] = [
    ['not an object', () => [], ['manifest must be an object']],
    ['null', () => null, ['manifest must be an object']],
    [
      'top-level fields, in order',
      (m) => {
        m.gameSlug = '';
        m.manifestVersion = '1';
        delete m.assets.archive;
        m.assets.prefix = 5;
        m.characters = [];
      },
      [
        'gameSlug must be a non-empty string',
        'unsupported manifest version (expected 1)',
        'assets.archive must be a string or null',
        'assets.prefix must be a non-empty string',
        'characters must be a non-empty array',
      ],
    ],
    ['assets not an object skips its fields', (m) => void (m.assets = ['x']), ['assets must be an object']],
    [
      'a duplicate character comes first and is still checked',
      (m) => void m.characters.push({ ...m.characters[0], name: '', kind: 'png' }),
      [
        'characters[1] duplicate character id "eileen"',
        'characters[1].name must be a non-empty string',
        'characters[1].kind must be "live2d" or "composite"',
      ],
    ],
    [
      'character fields',
      (m) => {
        m.characters[0] = { id: 7, name: null, kind: 'live2d', variant: null, idleMotion: 1, defaultExpression: false };
        m.characters.push('x');
      },
      [
        `${C}.id must be a non-empty string`,
        `${C}.name must be a non-empty string`,
        `${C}.variant must be a string`,
        `${C}.idleMotion must be a string`,
        `${C}.defaultExpression must be a string`,
        `${C}.axes must be an array`,
        `${C}.expressions must be an array`,
        'characters[1] must be an object',
      ],
    ],
    [
      'axis fields; the unknown default before the options',
      (m) => {
        const axis = {
          id: 'outfit',
          type: 'both',
          optional: 'yes',
          defaultOption: 'zz',
          options: [{ id: 'a', label: 'A', image: 5 }],
        };
        m.characters[0].axes = [
          axis,
          { ...axis, label: 'L', type: 'multi', optional: true, defaultOption: 3, options: 'none' },
          4,
        ];
      },
      [
        `${A}.label must be a non-empty string`,
        `${A}.type must be "single" or "multi"`,
        `${A}.optional must be a boolean`,
        `${A}.defaultOption "zz" is not one of this axis's options`,
        `${O}.image must be a string`,
        `${C}.axes[1] duplicate axis id "outfit"`,
        `${C}.axes[1].defaultOption must be a string`,
        `${C}.axes[1].options must be an array`,
        `${C}.axes[2] must be an object`,
      ],
    ],
    [
      'options: one message for a non-object or a missing id',
      (m) => {
        m.characters[0].axes[0].options = [
          'x',
          { label: 'no id', image: 5 },
          {
            id: 'a',
            label: '',
            params: { p: 1, q: 'x' },
            image: 'a.png',
            model: 1,
            spoiler: 1,
            hidden: 'no',
            paramsEdited: null,
          },
          { id: 'a', label: 'A', params: [] },
        ];
      },
      [
        `${A}.options[0] must be an object`,
        `${A}.options[1].id must be a non-empty string`,
        `${A}.options[2].label must be a non-empty string`,
        `${A}.options[2] sets both params and image; an option is one or the other`,
        `${A}.options[2].model must be a string`,
        `${A}.options[2].spoiler must be a boolean`,
        `${A}.options[2].hidden must be a boolean`,
        `${A}.options[2].paramsEdited must be a boolean`,
        `${A}.options[2].params.q must be a number`,
        `${A}.options[3] duplicate option id "a"`,
        `${A}.options[3].params must be an object`,
      ],
    ],
    [
      'expressions',
      (m) => {
        m.characters[0].expressions = [
          { id: 'happy', label: '', file: 1, image: 2, spoiler: 'x', hidden: 0 },
          { id: 'happy', label: 'again' },
          { id: '' },
          null,
        ];
      },
      [
        `${X}.label must be a non-empty string`,
        `${X}.file must be a string`,
        `${X}.image must be a string`,
        `${X}.spoiler must be a boolean`,
        `${X}.hidden must be a boolean`,
        `${C}.expressions[1] duplicate expression id "happy"`,
        `${C}.expressions[2].id must be a non-empty string`,
        `${C}.expressions[3] must be an object`,
      ],
    ],
    [
      'an inherited key is not a value',
      (m) => Object.create(m),
      [
        'gameSlug must be a non-empty string',
        'unsupported manifest version (expected 1)',
        'assets must be an object',
        'characters must be a non-empty array',
      ],
    ],
  ];
  it.each(cases)('%s', (_name, edit, want) => {
    expect(errorsOf(edit)).toEqual(want);
  });
});

function character(
  kind: 'live2d' | 'composite',
  options: Record<string, unknown>[],
  expressions: Record<string, unknown>[] = [],
) {
  return {
    id: `c${Math.random()}`,
    name: 'N',
    kind,
    axes: [
      { id: 'a', label: 'A', type: 'single', options: options.map((o, i) => ({ id: `o${i}`, label: 'O', ...o })) },
    ],
    expressions: expressions.map((x, i) => ({ id: `x${i}`, label: 'X', ...x })),
  } as SpriteManifest['characters'][number];
}

describe('keyAsset and filterAvailable', () => {
  it('picks the key file by kind', () => {
    expect(keyAsset(character('live2d', [{ image: 'i.png' }, { model: 'm.model3.json' }]))).toBe('m.model3.json');
    expect(keyAsset(character('composite', [{ model: 'm.model3.json' }, { image: 'i.png' }]))).toBe('i.png');
    expect(keyAsset(character('composite', [{}], [{}, { image: 'x.png' }]))).toBe('x.png');
    expect(keyAsset(character('live2d', [{}], [{ image: 'x.png' }]))).toBeNull();
  });

  const manifest = (chars: ReturnType<typeof character>[]) =>
    ({ ...valid(), characters: chars.map((c, i) => ({ ...c, id: `id${i}` })) }) as SpriteManifest;

  it('keeps the present characters in order and lists the others', async () => {
    const m = manifest([
      character('composite', [{ image: 'a.png' }]),
      character('composite', [{ image: 'b.png' }]),
      character('composite', [{ image: 'c.png' }]),
    ]);
    const r = await filterAvailable(m, async (p) => p === 'b.png');
    expect(r.manifest.characters.map((c) => c.id)).toEqual(['id1']);
    expect(r.dropped).toEqual(['id0', 'id2']);
    expect(m.characters).toHaveLength(3);
  });

  it('keeps everything when no key file answers, and keyless characters untested', async () => {
    const m = manifest([character('composite', [{ image: 'a.png' }]), character('composite', [{ image: 'b.png' }])]);
    const none = await filterAvailable(m, async () => {
      throw new Error('gone');
    });
    expect(none).toEqual({ manifest: m, dropped: [] });
    const keyless = manifest([character('live2d', [{}]), character('composite', [{ image: 'b.png' }])]);
    const tested: string[] = [];
    const r = await filterAvailable(keyless, async (p) => (tested.push(p), false));
    expect(r.manifest.characters.map((c) => c.id)).toEqual(['id0']);
    expect(tested).toEqual(['b.png']);
  });

  it('runs only a few probes at once', async () => {
    const chars = Array.from({ length: 20 }, (_, i) => character('composite', [{ image: `${i}.png` }]));
    let running = 0;
    let most = 0;
    const r = await filterAvailable(manifest(chars), async () => {
      most = Math.max(most, ++running);
      await new Promise((resolve) => setTimeout(resolve, 2));
      running--;
      return true;
    });
    expect(r.manifest.characters).toHaveLength(20);
    expect(most).toBe(4);
  });
});

describe('parseCdi3', () => {
  it('groups the parameters in order of first appearance', () => {
    expect(
      parseCdi3({
        ParameterGroups: [{ Id: 'G', Name: 'Old' }, { Id: 'G', Name: 'Face' }, { Id: 'H', Name: '' }, { Id: '' }],
        Parameters: [
          { Id: 'P1', GroupId: 'G', Name: 'Angle' },
          { Id: 'P2' },
          { Id: 'P3', GroupId: 'H', Name: 5 },
          { Id: '', GroupId: 'G' },
          { Id: 'P4', GroupId: 'K' },
          { Id: 'P5', GroupId: 3 },
        ],
      }),
    ).toEqual([
      { id: 'G', label: 'Face', parameters: [{ id: 'P1', label: 'Angle' }] },
      {
        id: '',
        label: 'Ungrouped',
        parameters: [
          { id: 'P2', label: 'P2' },
          { id: 'P5', label: 'P5' },
        ],
      },
      { id: 'H', label: 'H', parameters: [{ id: 'P3', label: 'P3' }] },
      { id: 'K', label: 'K', parameters: [{ id: 'P4', label: 'P4' }] },
    ]);
    expect(parseCdi3(null)).toEqual([]);
    expect(parseCdi3({ Parameters: {} })).toEqual([]);
  });
});
