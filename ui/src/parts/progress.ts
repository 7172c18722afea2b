// The progress of a running install as the views show it: one percentage and
// one text, and the one binder that moves bars and labels in place, so a first
// render and the in-place updates agree.
import { formatBytes } from '../kit/format';
import type { Disposables } from '../kit/lifecycle';
import { byAttr } from '../kit/safe';
import { store, type GameView } from '../model/store';
import './progress.css';

/** The rounded percentage done, 0 until a total is known. */
export function progressPercent(view: GameView): number {
  const p = view.progress;
  return p && p.total > 0 ? Math.min(100, Math.round((p.done / p.total) * 100)) : 0;
}

/**
 * The text beside a running install's bar: the phase, speed and time left,
 * then the percentage and bytes once a total is known ("Paused" while paused,
 * with the percentage and bytes reached).
 */
export function progressText(view: GameView): string {
  const p = view.progress;
  if (view.status === 'paused')
    return p && p.total > 0
      ? `Paused · ${progressPercent(view)}% · ${formatBytes(p.done)} / ${formatBytes(p.total)}`
      : 'Paused';
  if (view.locating) return p && p.total > 0 ? `Locating · ${p.done} / ${p.total} files` : 'Locating';
  const base = view.progressLabel || 'Preparing';
  if (p && p.total > 0) return `${base} · ${progressPercent(view)}% · ${formatBytes(p.done)} / ${formatBytes(p.total)}`;
  return base;
}

/** The short text a card shows under its bar: the percentage and bytes. */
export function shortProgressText(view: GameView): string {
  const p = view.progress;
  return `${progressPercent(view)}% · ${formatBytes(p?.done ?? 0)} / ${formatBytes(p?.total ?? 0)}`;
}

/**
 * Moves the bar (`data-prog`) and label (`data-proglabel`) of each game inside
 * `container` as its progress arrives, until `owner` is disposed; `text` makes
 * the label.
 */
export function bindProgress(
  container: Element,
  owner: Disposables,
  text: (view: GameView) => string = progressText,
): void {
  owner.add(
    store.onProgress((slug) => {
      const view = store.get(slug);
      const bar = container.querySelector<HTMLElement>(byAttr('data-prog', slug));
      const label = container.querySelector<HTMLElement>(byAttr('data-proglabel', slug));
      if (bar) bar.style.width = `${progressPercent(view)}%`;
      if (label) label.textContent = text(view);
    }),
  );
}
