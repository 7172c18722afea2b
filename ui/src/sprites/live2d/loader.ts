// Loads a Live2D model (model description, moc, textures, physics, idle
// motion) from the `sprite` scheme into a WebGL canvas and animates it.
// Loaded on demand, the first time a Live2D character is shown.
import { spriteUrl } from '../compose';
import type { DisplayGroup } from '../cdi3';
import { field } from '../values';
import {
  framework,
  type Breath,
  type CsmVector,
  type CubismModel,
  type CubismMoc,
  type EyeBlink,
  type Framework,
  type IdHandle,
  type ModelMatrix,
  type Motion,
  type MotionManager,
  type Physics,
  type Renderer,
} from './framework';

export interface ExpressionEntry {
  id: string;
  value: number;
  blend: string;
}

export interface ParameterRange {
  min: number;
  max: number;
  default: number;
}

export interface RenderHandle {
  canvas: HTMLCanvasElement;
  error(): string | null;
  stats: { parts: number; parameters: number };
  setParams(params: Map<string, number>): void;
  setZoom(factor: number): void;
  panBy(dx: number, dy: number): void;
  resetView(): void;
  playMotion(bytes: ArrayBuffer, loop: boolean): void;
  setPhysics(bytes: ArrayBuffer): void;
  start(): void;
  stop(): void;
  resetParams(): void;
  parameterRanges(): Map<string, ParameterRange>;
  draw(): void;
  destroy(): void;
}

export const MASK_BUFFER_SIZE = 2048;
export const MASK_BUFFERS = 2;
export const TEXTURE_CANDIDATES = ['2048.webp', '4096.webp'] as const;
export const ZOOM_FACTOR_MIN = 0.2;
export const ZOOM_FACTOR_MAX = 6;
const FIRST_STEP = 0.016;
const MAX_STEP = 0.1;

/** [parameter, offset, peak, cycle in seconds, weight] */
const BREATH: readonly [
  keyof ReturnType<typeof framework>['CubismDefaultParameterId'],
  number,
  number,
  number,
  number,
][] = [
  ['ParamAngleX', 0, 15, 6.5345, 0.5],
  ['ParamAngleY', 0, 8, 3.5345, 0.5],
  ['ParamAngleZ', 0, 10, 5.5345, 0.5],
  ['ParamBodyAngleX', 0, 4, 15.5345, 0.5],
  ['ParamBreath', 0.5, 0.5, 3.2345, 0.5],
];

export function clampZoomFactor(factor: number): number {
  return Math.min(ZOOM_FACTOR_MAX, Math.max(ZOOM_FACTOR_MIN, factor));
}

/** The text before the last '/', or empty. */
export function folderOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at);
}

export function joinFolder(folder: string, name: string): string {
  return folder === '' ? name : `${folder}/${name}`;
}

/** The pictures tried for one texture, in order: the folder's prepared pictures, then the texture itself. */
export function textureCandidates(texturePath: string): string[] {
  const folder = folderOf(texturePath);
  return [...TEXTURE_CANDIDATES.map((name) => joinFolder(folder, name)), texturePath];
}

function errText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

async function request(address: string, what: string): Promise<Response> {
  let response: Response;
  try {
    response = await fetch(address);
  } catch (err) {
    throw new Error(`could not read ${what} (${errText(err)}) — ${address}`);
  }
  if (!response.ok) throw new Error(`${what} returned ${response.status} — ${address}`);
  return response;
}

async function fetchJson(address: string, what = 'file'): Promise<unknown> {
  const response = await request(address, what);
  try {
    return await response.json();
  } catch (err) {
    throw new Error(`${what} is not valid JSON (${errText(err)}) — ${address}`);
  }
}

async function fetchBytes(address: string, what = 'file'): Promise<ArrayBuffer> {
  const response = await request(address, what);
  try {
    return await response.arrayBuffer();
  } catch (err) {
    throw new Error(`${what} could not be read to the end (${errText(err)}) — ${address}`);
  }
}

/** The bytes of an optional file, or null when it is not there or cannot be read. */
async function optionalBytes(address: string): Promise<ArrayBuffer | null> {
  try {
    const response = await fetch(address);
    return response.ok ? await response.arrayBuffer() : null;
  } catch {
    return null;
  }
}

function loadPicture(address: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`texture failed: ${address}`));
    img.src = address;
  });
}

/** The first candidate picture that loads; the last one's failure fails. */
export async function chooseTexture(
  candidates: readonly string[],
  load: (path: string) => Promise<HTMLImageElement>,
): Promise<HTMLImageElement> {
  for (let i = 0; i < candidates.length - 1; i++) {
    try {
      return await load(candidates[i]);
    } catch {
      // the next candidate
    }
  }
  return load(candidates[candidates.length - 1]);
}

let started = false;

function startFramework(): void {
  if (started) return;
  const fw = framework();
  const option = new fw.Option();
  option.logFunction = (message: string) => console.warn('[live2d]', message);
  option.loggingLevel = fw.LogLevel.LogLevel_Warning;
  fw.CubismFramework.startUp(option);
  fw.CubismFramework.initialize();
  started = true;
}

/** Loads a model and answers a render handle that has drawn one frame. */
export async function loadModel(
  slug: string,
  prefix: string,
  modelPath: string,
  canvas: HTMLCanvasElement,
  idleMotion?: string | null,
): Promise<{ handle: RenderHandle; loadMs: number }> {
  const began = performance.now();
  const folder = folderOf(modelPath);
  const setting = await fetchJson(spriteUrl(slug, prefix, modelPath), `model ${modelPath}`);
  const refs = field(setting, 'FileReferences');
  const moc = field(refs, 'Moc');
  if (typeof moc !== 'string' || moc === '') throw new Error(`${modelPath} names no Moc`);
  const textures = field(refs, 'Textures');
  const texturePaths = Array.isArray(textures) ? textures.filter((t): t is string => typeof t === 'string') : [];
  const mocPath = joinFolder(folder, moc);
  const [mocBytes, pictures] = await Promise.all([
    fetchBytes(spriteUrl(slug, prefix, mocPath), `moc ${mocPath}`),
    Promise.all(
      texturePaths.map((t) =>
        chooseTexture(textureCandidates(joinFolder(folder, t)), (p) => loadPicture(spriteUrl(slug, prefix, p))),
      ),
    ),
  ]);
  const handle = new Live2DStage(mocBytes, pictures, canvas, eyeBlinkIds(setting));
  const physics = field(refs, 'Physics');
  if (typeof physics === 'string' && physics !== '') {
    const bytes = await optionalBytes(spriteUrl(slug, prefix, joinFolder(folder, physics)));
    if (bytes) handle.setPhysics(bytes);
  }
  if (idleMotion) {
    const bytes = await optionalBytes(spriteUrl(slug, prefix, idleMotion));
    if (bytes) handle.playMotion(bytes, true);
  }
  return { handle, loadMs: Math.round(performance.now() - began) };
}

function eyeBlinkIds(setting: unknown): string[] {
  const groups = field(setting, 'Groups');
  if (!Array.isArray(groups)) return [];
  const blink = groups.find((g) => field(g, 'Name') === 'EyeBlink');
  const ids = field(blink, 'Ids');
  return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : [];
}

/** A moc's model, or a clear error (the moc is released when the model cannot be made). */
function createModel(fw: Framework, mocBytes: ArrayBuffer): { moc: CubismMoc; model: CubismModel } {
  const moc = fw.CubismMoc.create(mocBytes, false);
  if (!moc) throw new Error('CubismMoc.create failed — unsupported moc3?');
  const model = moc.createModel();
  if (!model) {
    fw.CubismMoc.delete(moc);
    throw new Error('createModel failed');
  }
  model.saveParameters();
  return { moc, model };
}

/** Uploads the pictures as the renderer's textures, in order. */
function uploadTextures(gl: WebGLRenderingContext, renderer: Renderer, pictures: HTMLImageElement[]): WebGLTexture[] {
  return pictures.map((picture, index) => {
    const texture = gl.createTexture()!;
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, picture);
    gl.generateMipmap(gl.TEXTURE_2D);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR_MIPMAP_LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    renderer.bindTexture(index, texture);
    return texture;
  });
}

/**
 * One model on one WebGL canvas: its renderer, textures, breath, blink,
 * motions and physics, the user's parameters, zoom and pan, and the frame loop.
 */
export class Live2DStage implements RenderHandle {
  readonly stats: { parts: number; parameters: number };
  private readonly fw: Framework;
  private readonly gl: WebGLRenderingContext;
  private readonly moc: CubismMoc;
  private readonly model: CubismModel;
  private readonly renderer: Renderer;
  private readonly textures: WebGLTexture[];
  private readonly ids: ReturnType<Framework['CubismFramework']['getIdManager']>;
  private readonly breath: Breath;
  private readonly blinkHandles: IdHandle[];
  private readonly eyeBlink: EyeBlink | null;
  private readonly motions: MotionManager;
  private readonly modelMatrix: ModelMatrix;
  private user = new Map<string, number>();
  private zoom = 1;
  private panX = 0;
  private panY = 0;
  private physics: Physics | null = null;
  private idle: Motion | null = null;
  private frameRequest: number | null = null;
  private lastFrame: number | null = null;
  private lastError: string | null = null;

  constructor(
    mocBytes: ArrayBuffer,
    pictures: HTMLImageElement[],
    readonly canvas: HTMLCanvasElement,
    blinkIds: string[],
  ) {
    startFramework();
    const fw = (this.fw = framework());
    const gl = canvas.getContext('webgl', { alpha: true, premultipliedAlpha: true, antialias: true });
    if (!gl) throw new Error('WebGL unavailable');
    this.gl = gl;
    ({ moc: this.moc, model: this.model } = createModel(fw, mocBytes));
    const model = this.model;
    const renderer = (this.renderer = new fw.CubismRenderer_WebGL());
    renderer.initialize(model, MASK_BUFFERS);
    renderer.setClippingMaskBufferSize(MASK_BUFFER_SIZE);
    renderer.startUp(gl);
    renderer.setIsPremultipliedAlpha(true);
    this.textures = uploadTextures(gl, renderer, pictures);

    const ids = (this.ids = fw.CubismFramework.getIdManager());
    this.breath = fw.CubismBreath.create();
    this.breath.setParameters(
      this.vector(
        BREATH.map(
          ([name, offset, peak, cycle, weight]) =>
            new fw.BreathParameterData(ids.getId(fw.CubismDefaultParameterId[name]), offset, peak, cycle, weight),
        ),
      ),
    );
    this.blinkHandles = blinkIds.map((id) => ids.getId(id));
    this.eyeBlink = this.blinkHandles.length > 0 ? fw.CubismEyeBlink.create(null) : null;
    this.eyeBlink?.setParameterIds(this.vector(this.blinkHandles));
    this.motions = new fw.CubismMotionManager();
    this.modelMatrix = new fw.CubismModelMatrix(model.getCanvasWidth(), model.getCanvasHeight());
    this.stats = { parts: model.getPartCount(), parameters: model.getParameterCount() };
    this.resetParams();
  }

  private vector<T>(items: T[]): CsmVector<T> {
    const v = new this.fw.csmVector<T>();
    for (const item of items) v.pushBack(item);
    return v;
  }

  error(): string | null {
    return this.lastError;
  }

  private applyUser(): void {
    for (const [id, value] of this.user) this.model.setParameterValueById(this.ids.getId(id), value);
  }

  /** Draws one frame at the canvas's size. */
  readonly draw = (): void => {
    const { model, gl, canvas, modelMatrix } = this;
    model.update();
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    gl.viewport(0, 0, width, height);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const projection = new this.fw.CubismMatrix44();
    if (model.getCanvasWidth() > 1 && width < height) {
      modelMatrix.setWidth(2);
      projection.scale(1, width / height);
    } else {
      projection.scale(height / width, 1);
    }
    projection.scaleRelative(this.zoom, this.zoom);
    projection.translateRelative(this.panX, this.panY);
    projection.multiplyByMatrix(modelMatrix);
    this.renderer.setMvpMatrix(projection);
    this.renderer.setRenderState(null, [0, 0, width, height]);
    this.renderer.drawModel();
  };

  private createMotion(bytes: ArrayBuffer, loop: boolean): Motion | null {
    let motion: Motion | null;
    try {
      motion = this.fw.CubismMotion.create(bytes, bytes.byteLength);
    } catch (err) {
      console.warn('[live2d] motion failed to parse', err);
      return null;
    }
    if (!motion) return null;
    motion.setEffectIds(this.vector(this.blinkHandles), this.vector<IdHandle>([]));
    motion.setIsLoop(loop);
    if (loop) {
      motion.setLoopFadeIn(false);
      motion.setFadeInTime(0.5);
      motion.setFadeOutTime(0);
    } else {
      motion.setFadeInTime(0.3);
      motion.setFadeOutTime(0.3);
    }
    return motion;
  }

  private readonly frame = (now: number): void => {
    this.frameRequest = null;
    const { model, motions } = this;
    try {
      const step = this.lastFrame === null ? FIRST_STEP : Math.min(MAX_STEP, (now - this.lastFrame) / 1000);
      this.lastFrame = now;
      model.loadParameters();
      const moved = motions.updateMotion(model, step);
      if (!moved) this.breath.updateParameters(model, step);
      if (motions.isFinished() && this.idle) motions.startMotionPriority(this.idle, false, 1);
      this.eyeBlink?.updateParameters(model, step);
      this.applyUser();
      this.physics?.evaluate(model, step);
      this.draw();
      this.lastError = null;
    } catch (err) {
      this.lastError = errText(err);
      console.warn('[live2d] frame failed', err);
    }
    this.frameRequest = requestAnimationFrame(this.frame);
  };

  setParams(params: Map<string, number>): void {
    this.user = new Map(params);
    this.applyUser();
    this.draw();
  }

  setZoom(factor: number): void {
    this.zoom = clampZoomFactor(factor);
    this.draw();
  }

  panBy(dx: number, dy: number): void {
    this.panX += dx;
    this.panY += dy;
    this.draw();
  }

  resetView(): void {
    this.zoom = 1;
    this.panX = 0;
    this.panY = 0;
    this.draw();
  }

  playMotion(bytes: ArrayBuffer, loop: boolean): void {
    const motion = this.createMotion(bytes, loop);
    if (!motion) return;
    if (loop) this.idle = motion;
    this.motions.startMotionPriority(motion, false, loop ? 1 : 2);
  }

  setPhysics(bytes: ArrayBuffer): void {
    try {
      this.physics = this.fw.CubismPhysics.create(bytes, bytes.byteLength);
    } catch (err) {
      this.physics = null;
      console.warn('[live2d] physics failed to parse', err);
    }
  }

  start(): void {
    if (this.frameRequest !== null) return;
    this.lastFrame = null;
    this.frameRequest = requestAnimationFrame(this.frame);
  }

  stop(): void {
    if (this.frameRequest !== null) cancelAnimationFrame(this.frameRequest);
    this.frameRequest = null;
  }

  resetParams(): void {
    this.user = new Map();
    this.model.loadParameters();
    this.draw();
  }

  parameterRanges(): Map<string, ParameterRange> {
    const { model } = this;
    const ranges = new Map<string, ParameterRange>();
    for (let i = 0; i < model.getParameterCount(); i++) {
      const id = model.getParameterId(i).getString().s;
      if (id === '') continue;
      ranges.set(id, {
        min: model.getParameterMinimumValue(i),
        max: model.getParameterMaximumValue(i),
        default: model.getParameterDefaultValue(i),
      });
    }
    return ranges;
  }

  destroy(): void {
    this.stop();
    this.renderer.release();
    for (const t of this.textures) this.gl.deleteTexture(t);
    this.moc.deleteModel(this.model);
    this.fw.CubismMoc.delete(this.moc);
  }
}

/** The entries of an expression file. */
export async function loadExpression(slug: string, prefix: string, path: string): Promise<ExpressionEntry[]> {
  const value = await fetchJson(spriteUrl(slug, prefix, path), `expression ${path}`);
  const parameters = field(value, 'Parameters');
  if (!Array.isArray(parameters)) return [];
  return parameters.map((p) => {
    const blend = field(p, 'Blend');
    return {
      id: String(field(p, 'Id') ?? ''),
      value: Number(field(p, 'Value') ?? 0),
      blend: typeof blend === 'string' ? blend : 'Add',
    };
  });
}

/** The parameters with an expression applied (the input is not changed). */
export function applyExpression(
  parameters: ReadonlyMap<string, number>,
  entries: readonly ExpressionEntry[],
  ranges?: ReadonlyMap<string, ParameterRange> | null,
): Map<string, number> {
  const out = new Map(parameters);
  for (const entry of entries) {
    const range = ranges?.get(entry.id);
    const base = out.get(entry.id) ?? range?.default ?? 0;
    let value =
      entry.blend === 'Overwrite' ? entry.value : entry.blend === 'Multiply' ? base * entry.value : base + entry.value;
    if (range) value = Math.min(range.max, Math.max(range.min, value));
    out.set(entry.id, value);
  }
  return out;
}

/** The bytes of a motion file, or null when it does not answer. */
export async function loadMotion(slug: string, prefix: string, path: string): Promise<ArrayBuffer | null> {
  const response = await request(spriteUrl(slug, prefix, path), `motion ${path}`).catch(() => null);
  return response ? response.arrayBuffer() : null;
}

/** The display-info groups of a model, or an empty list on any failure. */
export async function loadCdi3(slug: string, prefix: string, modelPath: string): Promise<DisplayGroup[]> {
  try {
    const { parseCdi3 } = await import('../cdi3');
    const path = modelPath.replace(/\.model3\.json$/, '.cdi3.json');
    const response = await fetch(spriteUrl(slug, prefix, path));
    if (!response.ok) return [];
    return parseCdi3(await response.json());
  } catch {
    return [];
  }
}
