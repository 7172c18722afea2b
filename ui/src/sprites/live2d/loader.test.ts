// The loader against the stand-in runtime the host page loads, with the
// sprite scheme, pictures and WebGL replaced by recording fakes.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../../testing/fake-shell';
import { loadCdi3, loadExpression, loadModel } from './loader';

beforeAll(async () => {
  // @ts-expect-error: a classic script without types
  await import('../../../public/live2dcubismcore.min.js');
});

const MOC =
  'MOC3' +
  JSON.stringify({ canvas: [400, 800], parts: 3, parameters: [{ id: 'ParamSmile', min: 0, max: 1, default: 0.25 }] });
const MODEL = {
  Version: 3,
  FileReferences: { Moc: 'hero.moc3', Textures: ['tex/t0.png', 'skin.png'], Physics: 'hero.physics3.json' },
  Groups: [{ Target: 'Parameter', Name: 'EyeBlink', Ids: ['ParamEyeLOpen'] }],
};

let files: Map<string, string>;
let fetched: string[];
let pictures: string[];
let calls: string[];

function address(path: string): string {
  return `sprite://localhost/${encodeURIComponent(`demo/l2d/${path}`)}`;
}

/** A WebGL context that records the calls the stand-in and loader make. */
function fakeGl(): WebGLRenderingContext {
  return new Proxy({} as Record<string, unknown>, {
    get(_t, name: string) {
      if (name.toUpperCase() === name) return name; // constants
      return (...args: unknown[]) => {
        calls.push(name);
        if (name === 'getShaderParameter' || name === 'getProgramParameter') return true;
        if (name === 'getAttribLocation') return 0;
        if (name.startsWith('create') || name === 'getUniformLocation') return { name, args };
        return undefined;
      };
    },
  }) as unknown as WebGLRenderingContext;
}

beforeEach(() => {
  installFakeShell();
  files = new Map([
    ['hero.model3.json', JSON.stringify(MODEL)],
    ['hero.moc3', MOC],
    ['hero.physics3.json', '{not json'],
    [
      'idle.motion3.json',
      JSON.stringify({
        Meta: { Duration: 1, Loop: true },
        Curves: [{ Target: 'Parameter', Id: 'ParamSmile', Segments: [0, 0, 0, 1, 1] }],
      }),
    ],
    [
      'hero.exp3.json',
      JSON.stringify({
        Parameters: [
          { Id: 'ParamSmile', Value: 3, Blend: 'Overwrite' },
          { Id: 'ParamX', Value: 2 },
        ],
      }),
    ],
    ['hero.cdi3.json', JSON.stringify({ Parameters: [{ Id: 'ParamSmile', Name: 'Smile' }] })],
  ]);
  fetched = [];
  pictures = [];
  calls = [];
  vi.stubGlobal('fetch', async (url: string) => {
    fetched.push(url);
    const key = [...files.keys()].find((k) => address(k) === url);
    if (key === undefined) return new Response('', { status: 404 });
    return new Response(files.get(key)!, { status: 200 });
  });
  const present = new Set([address('tex/2048.webp'), address('skin.png')]);
  vi.stubGlobal(
    'Image',
    class {
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      crossOrigin = '';
      set src(url: string) {
        pictures.push(`${this.crossOrigin} ${url}`);
        setTimeout(() => (present.has(url) ? this.onload?.() : this.onerror?.()));
      }
    },
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
  removeFakeShell();
});

function canvas(): HTMLCanvasElement {
  const c = document.createElement('canvas');
  c.getContext = (() => fakeGl()) as unknown as typeof c.getContext;
  return c;
}

describe('loadModel', () => {
  it('loads the moc, the preferred pictures and the idle motion, and draws once', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { handle, loadMs } = await loadModel('demo', 'l2d', 'hero.model3.json', canvas(), 'idle.motion3.json');
    expect(loadMs).toBeGreaterThanOrEqual(0);
    expect(pictures).toEqual([
      `anonymous ${address('tex/2048.webp')}`,
      `anonymous ${address('2048.webp')}`,
      `anonymous ${address('4096.webp')}`,
      `anonymous ${address('skin.png')}`,
    ]);
    expect(fetched).toContain(address('hero.physics3.json'));
    expect(warn).toHaveBeenCalledWith('[live2d] physics failed to parse', expect.anything());
    expect(calls.filter((c) => c === 'drawArrays')).toHaveLength(1);
    expect(handle.stats).toEqual({ parts: 3, parameters: 8 });
    expect(handle.parameterRanges().get('ParamSmile')).toEqual({ min: 0, max: 1, default: 0.25 });
    handle.setZoom(10);
    handle.panBy(0.1, 0);
    handle.resetView();
    expect(calls.filter((c) => c === 'drawArrays')).toHaveLength(4);
    handle.destroy();
    expect(calls).toContain('deleteTexture');
  });

  it('fails with the texts the viewer shows', async () => {
    files.set('hero.model3.json', JSON.stringify({ FileReferences: {} }));
    await expect(loadModel('demo', 'l2d', 'hero.model3.json', canvas())).rejects.toThrow(
      'hero.model3.json names no Moc',
    );
    files.set('hero.model3.json', JSON.stringify(MODEL));
    files.set('hero.moc3', 'MOC2 not a moc');
    await expect(loadModel('demo', 'l2d', 'hero.model3.json', canvas())).rejects.toThrow(
      'CubismMoc.create failed — unsupported moc3?',
    );
    files.delete('hero.moc3');
    await expect(loadModel('demo', 'l2d', 'hero.model3.json', canvas())).rejects.toThrow(
      `moc hero.moc3 returned 404 — ${address('hero.moc3')}`,
    );
    files.set('hero.model3.json', '{');
    await expect(loadModel('demo', 'l2d', 'hero.model3.json', canvas())).rejects.toThrow(
      /^model hero.model3.json is not valid JSON \(.*\) — sprite:/,
    );
    const bare = document.createElement('canvas');
    bare.getContext = (() => null) as unknown as typeof bare.getContext;
    files.set('hero.model3.json', JSON.stringify(MODEL));
    files.set('hero.moc3', MOC);
    await expect(loadModel('demo', 'l2d', 'hero.model3.json', bare)).rejects.toThrow('WebGL unavailable');
  });
});

describe('expressions and display info', () => {
  it('reads expression entries, Add when no blend is named', async () => {
    expect(await loadExpression('demo', 'l2d', 'hero.exp3.json')).toEqual([
      { id: 'ParamSmile', value: 3, blend: 'Overwrite' },
      { id: 'ParamX', value: 2, blend: 'Add' },
    ]);
  });
  it('reads the display info beside the model, or nothing', async () => {
    expect(await loadCdi3('demo', 'l2d', 'hero.model3.json')).toEqual([
      { id: '', label: 'Ungrouped', parameters: [{ id: 'ParamSmile', label: 'Smile' }] },
    ]);
    expect(await loadCdi3('demo', 'l2d', 'other.model3.json')).toEqual([]);
  });
});
