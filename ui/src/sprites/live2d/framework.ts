// The operations of the Live2D runtime that the loader calls, by the
// runtime's own names. The host page loads the runtime as a classic script
// ("live2dcubismcore.min.js") before any module; it publishes them on the
// global `Live2DCubismFramework`. A licensed build that compiles the Cubism
// SDK for Web Framework into the loader swaps this file for one that
// re-exports the Framework's modules under the same names.

export interface IdHandle {
  getString(): { s: string };
}
export interface CsmVector<T> {
  pushBack(value: T): void;
  getSize(): number;
  at(index: number): T;
}
export interface Matrix44 {
  scale(x: number, y: number): void;
  scaleRelative(x: number, y: number): void;
  translateRelative(x: number, y: number): void;
  multiplyByMatrix(m: Matrix44): void;
  getArray(): Float32Array;
}
export interface ModelMatrix extends Matrix44 {
  setWidth(width: number): void;
}
export interface CubismModel {
  saveParameters(): void;
  loadParameters(): void;
  update(): void;
  getCanvasWidth(): number;
  getCanvasHeight(): number;
  setParameterValueById(id: IdHandle, value: number, weight?: number): void;
  getParameterCount(): number;
  getParameterId(index: number): IdHandle;
  getParameterMinimumValue(index: number): number;
  getParameterMaximumValue(index: number): number;
  getParameterDefaultValue(index: number): number;
  getPartCount(): number;
}
export interface CubismMoc {
  createModel(): CubismModel | null;
  deleteModel(model: CubismModel): void;
}
export interface Renderer {
  initialize(model: CubismModel, maskBufferCount: number): void;
  setClippingMaskBufferSize(size: number): void;
  startUp(gl: WebGLRenderingContext): void;
  setIsPremultipliedAlpha(on: boolean): void;
  bindTexture(index: number, texture: WebGLTexture): void;
  setMvpMatrix(matrix: Matrix44): void;
  setRenderState(framebuffer: WebGLFramebuffer | null, viewport: number[]): void;
  drawModel(): void;
  release(): void;
}
export interface BreathParameterData {
  parameterId: IdHandle;
}
export interface Breath {
  setParameters(data: CsmVector<BreathParameterData>): void;
  updateParameters(model: CubismModel, seconds: number): void;
}
export interface EyeBlink {
  setParameterIds(ids: CsmVector<IdHandle>): void;
  updateParameters(model: CubismModel, seconds: number): void;
}
export interface Motion {
  setEffectIds(eyeBlinkIds: CsmVector<IdHandle>, lipSyncIds: CsmVector<IdHandle>): void;
  setIsLoop(loop: boolean): void;
  setLoopFadeIn(on: boolean): void;
  setFadeInTime(seconds: number): void;
  setFadeOutTime(seconds: number): void;
}
export interface MotionManager {
  updateMotion(model: CubismModel, seconds: number): boolean;
  isFinished(): boolean;
  startMotionPriority(motion: Motion, autoDelete: boolean, priority: number): number;
}
export interface Physics {
  evaluate(model: CubismModel, seconds: number): void;
}
export interface FrameworkOption {
  logFunction: (message: string) => void;
  loggingLevel: number;
}

export interface Framework {
  CubismFramework: {
    startUp(option?: FrameworkOption): boolean;
    initialize(): void;
    getIdManager(): { getId(id: string): IdHandle };
  };
  Option: new () => FrameworkOption;
  LogLevel: { LogLevel_Warning: number };
  CubismMoc: {
    create(buffer: ArrayBuffer, shouldCheckMocConsistency: boolean): CubismMoc | null;
    delete(moc: CubismMoc): void;
  };
  CubismRenderer_WebGL: new () => Renderer;
  CubismBreath: { create(): Breath };
  BreathParameterData: new (
    id: IdHandle,
    offset: number,
    peak: number,
    cycle: number,
    weight: number,
  ) => BreathParameterData;
  CubismEyeBlink: { create(modelSetting?: null): EyeBlink };
  CubismMotionManager: new () => MotionManager;
  CubismMotion: { create(buffer: ArrayBuffer, size: number): Motion | null };
  CubismPhysics: { create(buffer: ArrayBuffer, size: number): Physics | null };
  CubismMatrix44: new () => Matrix44;
  CubismModelMatrix: new (width: number, height: number) => ModelMatrix;
  csmVector: new <T>() => CsmVector<T>;
  CubismDefaultParameterId: {
    ParamAngleX: string;
    ParamAngleY: string;
    ParamAngleZ: string;
    ParamBodyAngleX: string;
    ParamBreath: string;
  };
}

declare global {
  interface Window {
    Live2DCubismFramework?: Framework;
  }
}

export const NO_RUNTIME_TEXT = 'Live2D runtime not loaded';

/** The runtime the host page loaded. */
export function framework(): Framework {
  const fw = window.Live2DCubismFramework;
  if (!fw) throw new Error(NO_RUNTIME_TEXT);
  return fw;
}
