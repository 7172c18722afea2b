// Small formatting helpers shared by the views.
import type { CalendarEntry, PendingVersion } from '../api/types';
import { EMPTY, html, type Html } from './safe';
import './format.css';

export { escapeHtml } from './safe';

export function formatBytes(n: number): string {
  if (n >= 1073741824) return `${(n / 1073741824).toFixed(1)} GB`;
  if (n >= 1048576) return `${(n / 1048576).toFixed(0)} MB`;
  if (n >= 1024) return `${(n / 1024).toFixed(0)} KB`;
  return `${n} B`;
}

const TIER_SHOWN: Record<number, number> = { 4: 5, 9: 10, 14: 15, 24: 25 };

export function tierLabel(amount: number): string {
  if (!(amount > 0)) return 'Free';
  return `$${TIER_SHOWN[amount] ?? amount}`;
}

export function isNewRelease(releaseDate: number | null | undefined, now: number = Date.now()): boolean {
  if (releaseDate === null || releaseDate === undefined) return false;
  const age = now / 1000 - releaseDate;
  return age >= 0 && age <= 1209600;
}

export function formatDate(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined) return '';
  return new Date(seconds * 1000).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

export function unlockCountdown(unlocksAt: number | null | undefined, now: number = Date.now()): string {
  if (unlocksAt === null || unlocksAt === undefined) return 'soon';
  const ms = unlocksAt * 1000 - now;
  if (ms <= 0) return 'soon';
  const hours = Math.floor(ms / 3600000);
  const days = Math.floor(hours / 24);
  if (days >= 1) return `in ${days}d ${hours % 24}h`;
  if (hours >= 1) return `in ${hours}h`;
  return `in ${Math.max(1, Math.floor(ms / 60000))}m`;
}

export function pendingVersionText(p: PendingVersion, now: number = Date.now()): Html {
  if (p.unlocksAt !== null && p.unlocksAt !== undefined && p.unlocksAt * 1000 > now) {
    return html`Latest v${p.version} unlocks ${unlockCountdown(p.unlocksAt, now)}`;
  }
  return html`Latest v${p.version} · ${tierLabel(p.unlockTier)} tier`;
}

export function ntrMeter(isNtr: boolean, level: number, options: { label?: boolean } = {}): Html {
  if (!isNtr || !(level > 0)) return EMPTY;
  const flames = [1, 2, 3].map((n) => html`<span class="ntr-flame${n <= level ? ' active' : ''}">🔥</span>`);
  const label = options.label ? html`<span class="ntr-meter-label">NTR</span>` : EMPTY;
  return html`<span class="ntr-meter" title="${`NTR level ${level} of 3`}">${label}${flames}</span>`;
}

// Calendar helpers.

export function nextReleaseFor(entries: CalendarEntry[], slug: string): CalendarEntry | undefined {
  let best: CalendarEntry | undefined;
  for (const e of entries) {
    if (e.gameSlug !== slug || !(e.secondsUntil > 0)) continue;
    if (!best || e.secondsUntil < best.secondsUntil) best = e;
  }
  return best;
}

export function releaseCountdown(s: number): string {
  if (s <= 0) return 'Released';
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  return d >= 1 ? `in ${d}d ${h}h` : 'Today';
}

export function shortCountdown(s: number): string {
  if (s <= 0) return 'now';
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  if (d >= 1) return `in ${d}d`;
  if (h >= 1) return `in ${h}h`;
  return 'soon';
}

export interface DayGroup {
  dayIso: string;
  label: string;
  entries: CalendarEntry[];
}

export function dayLabel(dayIso: string): string {
  return new Date(`${dayIso}T00:00:00Z`).toLocaleDateString(undefined, {
    timeZone: 'UTC',
    weekday: 'short',
    month: 'short',
    day: 'numeric',
  });
}

export function groupByDay(entries: CalendarEntry[]): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const e of entries) {
    const day = e.date.slice(0, 10);
    const last = groups[groups.length - 1];
    if (last && last.dayIso === day) last.entries.push(e);
    else groups.push({ dayIso: day, label: dayLabel(day), entries: [e] });
  }
  return groups;
}

/** Hue of a slug's placeholder art: the sum of its UTF-16 code units, modulo 360. */
export function slugHue(slug: string): number {
  let sum = 0;
  for (let i = 0; i < slug.length; i++) sum += slug.charCodeAt(i);
  return Math.abs(sum) % 360;
}

/** The placeholder gradient of a game without artwork, as a CSS background value. */
export function placeholderGradient(slug: string): string {
  const h = slugHue(slug);
  return `linear-gradient(160deg, hsl(${h}, 40%, 20%), hsl(${h}, 55%, 9%))`;
}

/** The carousel's background for a game without artwork, as a CSS background value. */
export function heroGradient(slug: string): string {
  const h = slugHue(slug);
  return `linear-gradient(120deg, hsl(${h}, 45%, 15%), hsl(${h}, 60%, 8%))`;
}
