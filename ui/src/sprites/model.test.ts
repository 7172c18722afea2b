import { describe, expect, it } from 'vitest';
import type { SpriteCharacter } from './manifest';
import {
  clampZoom,
  coveredAxes,
  expressionAxes,
  initialExpression,
  initialSelection,
  resolveSprite,
  type Selection,
} from './model';
import { applyExpression, chooseTexture, clampZoomFactor, textureCandidates } from './live2d/loader';

type Opt = {
  id: string;
  image?: string;
  model?: string;
  params?: Record<string, number>;
  spoiler?: boolean;
  hidden?: boolean;
};

function axis(id: string, options: (string | Opt)[], extra: Record<string, unknown> = {}) {
  return {
    id,
    label: id,
    type: 'single' as const,
    options: options.map((o) =>
      typeof o === 'string' ? { id: o, label: o, image: `${id}/${o}.png` } : { label: o.id, ...o },
    ),
    ...extra,
  };
}

function composite(
  axes: ReturnType<typeof axis>[],
  expressions: Record<string, unknown>[] = [],
  extra = {},
): SpriteCharacter {
  return { id: 'c', name: 'C', kind: 'composite', axes, expressions, ...extra } as unknown as SpriteCharacter;
}

const sel = (entries: [string, string | string[]][]): Selection => new Map(entries);

describe('coveredAxes and expression axes', () => {
  it('covers an axis whose options another axis has, when that one is larger or earlier', () => {
    const c = composite([
      axis('body', ['a', 'b', 'c']),
      axis('arms', ['a', 'b']),
      axis('hair', ['x']),
      axis('same', ['x']),
    ]);
    expect([...coveredAxes(c)]).toEqual(['arms', 'same']);
    expect(coveredAxes({ ...c, kind: 'live2d' }).size).toBe(0);
    expect(coveredAxes(composite([axis('empty', []), axis('b', ['a'])])).size).toBe(0);
  });
  it('finds axes made of expression ids', () => {
    const c = composite(
      [axis('face', ['smile', 'cry']), axis('hair', ['smile', 'x'])],
      [{ id: 'smile' }, { id: 'cry' }],
    );
    expect([...expressionAxes(c)]).toEqual(['face']);
    expect(expressionAxes(composite([axis('face', ['smile'])])).size).toBe(0);
  });
});

describe('initial choices', () => {
  it('takes defaults that are offered, else none or the first offered option', () => {
    const c = composite([
      axis('outfit', ['a', 'b'], { defaultOption: 'b' }),
      axis('hat', [{ id: 'h', spoiler: true }, 'k'], { defaultOption: 'h' }),
      axis('glasses', ['g'], { optional: true }),
      axis('extras', ['e'], { type: 'multi' }),
      axis('hidden', [{ id: 'x', hidden: true }]),
      axis('covered', ['a']),
    ]);
    expect([...initialSelection(c, true)]).toEqual([
      ['outfit', 'b'],
      ['hat', 'k'],
      ['glasses', ''],
      ['extras', []],
      ['hidden', ''],
    ]);
    expect(initialSelection(c, false).get('hat')).toBe('h');
  });
  it('starts on the default expression, the expression axis default, or the first offered', () => {
    const xs = [{ id: 'calm' }, { id: 'smile', spoiler: true }, { id: 'cry' }];
    expect(initialExpression(composite([], xs, { defaultExpression: 'cry' }), true)).toBe('cry');
    expect(initialExpression(composite([], xs, { defaultExpression: 'smile' }), true)).toBe('calm');
    expect(initialExpression(composite([axis('face', ['calm', 'cry'], { defaultOption: 'cry' })], xs), true)).toBe(
      'cry',
    );
    expect(initialExpression(composite([axis('face', ['calm', 'cry'], { optional: true })], xs), true)).toBeNull();
    expect(initialExpression(composite([], [{ id: 'x', hidden: true }]), false)).toBeNull();
  });
});

describe('resolveSprite', () => {
  it('stacks composite layers in axis order; a covered axis follows the choice of the axis covering it', () => {
    const c = composite([axis('body', ['a', 'b', 'c']), axis('arms', ['a', 'b']), axis('hair', ['long', 'short'])]);
    expect(
      resolveSprite(
        c,
        sel([
          ['body', 'b'],
          ['hair', 'short'],
        ]),
        null,
      ),
    ).toEqual({
      params: new Map(),
      layers: ['body/b.png', 'arms/b.png', 'hair/short.png'],
      model: null,
    });
  });
  it('puts an expression picture in place of its axis, or at the bottom', () => {
    const c = composite(
      [axis('body', ['a']), axis('hair', ['long', 'smile'])],
      [
        { id: 'smile', label: 'S', image: 'x/smile.png' },
        { id: 'wink', label: 'W', image: 'x/wink.png' },
      ],
    );
    const s = sel([
      ['body', 'a'],
      ['hair', 'long'],
    ]);
    expect(resolveSprite(c, s, 'smile').layers).toEqual(['body/a.png', 'x/smile.png']);
    expect(resolveSprite(c, s, 'wink').layers).toEqual(['x/wink.png', 'body/a.png', 'hair/long.png']);
  });
  it('takes Live2D models and parameters from the axis own choices in selection order', () => {
    const c = {
      id: 'l',
      name: 'L',
      kind: 'live2d',
      axes: [
        axis('outfit', [
          { id: 'base', model: 'a/base.model3.json' },
          { id: 'alt', model: 'a/alt.model3.json', params: { P: 1 } },
        ]),
        axis(
          'pose',
          [
            { id: 'up', params: { P: 2, Q: 1 } },
            { id: 'down', params: { Q: 5 } },
          ],
          { type: 'multi' },
        ),
      ],
      expressions: [],
    } as SpriteCharacter;
    expect(
      resolveSprite(
        c,
        sel([
          ['outfit', ''],
          ['pose', ['down', 'up', 'nope']],
        ]),
        null,
      ),
    ).toEqual({
      params: new Map([
        ['Q', 1],
        ['P', 2],
      ]),
      layers: [],
      model: 'a/base.model3.json',
    });
    expect(
      resolveSprite(
        c,
        sel([
          ['outfit', 'alt'],
          ['pose', ['up']],
        ]),
        null,
      ).model,
    ).toBe('a/alt.model3.json');
  });
});

describe('zoom and Live2D helpers', () => {
  it('keeps the zoom within its bounds', () => {
    expect([clampZoom(20), clampZoom(100), clampZoom(420)]).toEqual([40, 100, 400]);
    expect([clampZoomFactor(10), clampZoomFactor(0.05), clampZoomFactor(1.5)]).toEqual([6, 0.2, 1.5]);
  });
  it('applies expressions by blend, clamped to the range', () => {
    const ranges = new Map([
      ['A', { min: 0, max: 1, default: 0.5 }],
      ['B', { min: -10, max: 10, default: 4 }],
    ]);
    const params = new Map([['C', 3]]);
    const out = applyExpression(
      params,
      [
        { id: 'A', value: 2, blend: 'Overwrite' },
        { id: 'B', value: 2, blend: 'Multiply' },
        { id: 'C', value: 2, blend: 'Add' },
        { id: 'D', value: 1, blend: 'Whatever' },
      ],
      ranges,
    );
    expect([...out]).toEqual([
      ['C', 5],
      ['A', 1],
      ['B', 8],
      ['D', 1],
    ]);
    expect([...params]).toEqual([['C', 3]]);
  });
  it('prefers the folder pictures and falls back to the named texture', async () => {
    expect(textureCandidates('m/tex/t.png')).toEqual(['m/tex/2048.webp', 'm/tex/4096.webp', 'm/tex/t.png']);
    expect(textureCandidates('t.png')).toEqual(['2048.webp', '4096.webp', 't.png']);
    const tried: string[] = [];
    const load = (have: string[]) => async (p: string) => {
      tried.push(p);
      if (!have.includes(p)) throw new Error(`texture failed: ${p}`);
      return { src: p } as HTMLImageElement;
    };
    expect((await chooseTexture(textureCandidates('t.png'), load(['4096.webp', 't.png']))).src).toBe('4096.webp');
    await expect(chooseTexture(textureCandidates('t.png'), load([]))).rejects.toThrow('texture failed: t.png');
    expect(tried).toEqual(['2048.webp', '4096.webp', '2048.webp', '4096.webp', 't.png']);
  });
});
