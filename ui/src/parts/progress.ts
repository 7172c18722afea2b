// The progress of a running install as the game page and Downloads show it:
// one percentage and one text, so a first render and the in-place updates agree.
import { formatBytes } from '../kit/format';
import type { GameView } from '../model/store';

/** The rounded percentage done, 0 until a total is known. */
export function progressPercent(view: GameView): number {
  const p = view.progress;
  return p && p.total > 0 ? Math.min(100, Math.round((p.done / p.total) * 100)) : 0;
}

/**
 * The text beside a running install's bar: the phase, speed and time left,
 * then the percentage and bytes once a total is known ("Paused" while paused).
 */
export function progressText(view: GameView): string {
  if (view.status === 'paused') return 'Paused';
  const p = view.progress;
  if (view.locating) return p && p.total > 0 ? `Locating · ${p.done} / ${p.total} files` : 'Locating';
  const base = view.progressLabel || 'Preparing';
  if (p && p.total > 0) return `${base} · ${progressPercent(view)}% · ${formatBytes(p.done)} / ${formatBytes(p.total)}`;
  return base;
}
