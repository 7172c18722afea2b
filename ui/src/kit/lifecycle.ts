// Disposable owners: what a view (or a dialog, a render loop, a timer) owns
// and gives back when it goes away.

/**
 * Owns cleanups: listeners, timers, subscriptions, child owners. `dispose()`
 * runs each once, newest first; anything added after it runs at once.
 */
export class Disposables {
  private cleanups: (() => void)[] = [];
  private done = false;

  get disposed(): boolean {
    return this.done;
  }

  /** Remembers a cleanup; answers a function that runs it early (once). */
  add(cleanup: () => void): () => void {
    let ran = false;
    const once = () => {
      if (ran) return;
      ran = true;
      this.cleanups = this.cleanups.filter((c) => c !== once);
      cleanup();
    };
    if (this.done) once();
    else this.cleanups.push(once);
    return once;
  }

  /** Adds an event listener that is removed on dispose. */
  listen<K extends keyof DocumentEventMap>(
    target: Document,
    type: K,
    fn: (e: DocumentEventMap[K]) => void,
    options?: AddEventListenerOptions,
  ): void;
  listen<K extends keyof WindowEventMap>(
    target: Window,
    type: K,
    fn: (e: WindowEventMap[K]) => void,
    options?: AddEventListenerOptions,
  ): void;
  listen<K extends keyof HTMLElementEventMap>(
    target: HTMLElement,
    type: K,
    fn: (e: HTMLElementEventMap[K]) => void,
    options?: AddEventListenerOptions,
  ): void;
  listen(target: EventTarget, type: string, fn: (e: Event) => void, options?: AddEventListenerOptions): void;
  listen(target: EventTarget, type: string, fn: (e: never) => void, options?: AddEventListenerOptions): void {
    const listener = fn as EventListener;
    target.addEventListener(type, listener, options);
    this.add(() => target.removeEventListener(type, listener, options));
  }

  /** A timeout cleared on dispose. */
  timeout(fn: () => void, ms: number): void {
    const id = setTimeout(fn, ms);
    this.add(() => clearTimeout(id));
  }

  /** An interval cleared on dispose. */
  interval(fn: () => void, ms: number): void {
    const id = setInterval(fn, ms);
    this.add(() => clearInterval(id));
  }

  /** An animation-frame loop: `frame` runs each frame until dispose. */
  frames(frame: (time: number) => void): void {
    let id = 0;
    const step = (t: number) => {
      frame(t);
      if (!this.done) id = requestAnimationFrame(step);
    };
    id = requestAnimationFrame(step);
    this.add(() => cancelAnimationFrame(id));
  }

  /** A child owner disposed with this one (a dialog inside a view, say). */
  child(): Disposables {
    const child = new Disposables();
    const drop = this.add(() => child.dispose());
    child.add(drop);
    return child;
  }

  dispose(): void {
    if (this.done) return;
    this.done = true;
    const list = this.cleanups.reverse();
    this.cleanups = [];
    for (const fn of list) {
      try {
        fn();
      } catch (err) {
        console.error(err);
      }
    }
  }
}

// ---- the view lifecycle ------------------------------------------------------

let current = new Disposables();

/** Disposes the current view's owner and answers the next view's. */
export function nextViewOwner(): Disposables {
  current.dispose();
  current = new Disposables();
  return current;
}

/** The owner of the view on screen. */
export function viewOwner(): Disposables {
  return current;
}
