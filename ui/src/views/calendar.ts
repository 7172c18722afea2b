// The release calendar: upcoming releases per day, with the tier that gets
// each one first and the time left.
import type { CalendarEntry } from '../api/types';
import * as cmd from '../api/commands';
import { dayLabel, groupByDay, placeholderGradient, releaseCountdown } from '../kit/format';
import { EMPTY, attrUrl, html, safeUrl, setHtml, type Html } from '../kit/safe';
import { store } from '../model/store';
import type { ViewContext } from '../kit/view';
import { CALENDAR_ICON } from './icons';
import './calendar.css';

const LEGEND =
  'Tiers are early-access price gates — higher tiers get each release first. Forecast dates are subject to change.';

function frame(body: Html): Html {
  return html`<div class="tab-view view-enter"><div class="tab-header"><h2>Calendar</h2>
<p class="tab-sub">Upcoming releases and when each tier unlocks them.</p></div>${body}</div>`;
}

function row(e: CalendarEntry): Html {
  const fallbackStyle = html`background:${placeholderGradient(e.gameSlug)}`;
  const hasCover = safeUrl(e.coverUrl) !== null;
  const cover = hasCover
    ? html`<img class="cal-cover" src="${attrUrl(e.coverUrl)}" alt="" loading="lazy">
<div class="cal-cover cal-cover-fallback" style="${fallbackStyle}" hidden>${e.title}</div>`
    : html`<div class="cal-cover cal-cover-fallback" style="${fallbackStyle}">${e.title}</div>`;
  const when = releaseCountdown(e.secondsUntil);
  const whenClass = ['cal-when', e.secondsUntil <= 0 ? 'cal-when-past' : '', when === 'Today' ? 'cal-when-today' : '']
    .filter(Boolean)
    .join(' ');
  const forecast = e.isForecast ? html` · <span class="cal-forecast">subject to change</span>` : EMPTY;
  return html`<div class="cal-row"><div class="cal-cover-wrap">${cover}</div><div class="cal-info"><div class="cal-title">${e.title}</div>
<div class="cal-sub">v${e.version} · <span class="cal-tier">$${String(e.tier)}</span>${forecast}</div></div><div class="${whenClass}">${when}</div>
</div>`;
}

/** The calendar's body for a list of entries, in the order given. */
export function calendarBody(entries: CalendarEntry[]): Html {
  if (entries.length === 0) {
    return html`<div class="empty-state"><div class="empty-state-icon">${CALENDAR_ICON}</div><h3>Nothing scheduled yet</h3>
<p>No upcoming releases right now — check back soon, or hit Refresh in the sidebar.</p></div>`;
  }
  const days = groupByDay(entries).map(
    (d) => html`<div class="cal-day"><div class="cal-day-head">${dayLabel(d.dayIso)}</div>${d.entries.map(row)}</div>`,
  );
  return html`<p class="muted cal-legend">${LEGEND}</p>
<div class="cal-list">${days}</div>`;
}

/**
 * Covers that fail to load give way to their coloured title block. `error`
 * does not bubble, so each picture gets its own listener, bound in the same
 * task that rendered it (a load fails in a later task at the earliest).
 */
export function bindCoverFallbacks(root: Element): void {
  for (const img of root.querySelectorAll<HTMLImageElement>('img.cal-cover')) {
    const fallBack = () => {
      img.hidden = true;
      const fallback = img.nextElementSibling as HTMLElement | null;
      if (fallback) fallback.hidden = false;
    };
    img.addEventListener('error', fallBack, { once: true });
  }
}

export function calendarView(ctx: ViewContext): void {
  void loadCalendar(ctx);
}

/** Shows the frame, loads the calendar afresh and keeps it in the model, even when the user left meanwhile. */
async function loadCalendar(ctx: ViewContext): Promise<void> {
  const { main, owner } = ctx;
  main.scrollTop = 0;
  setHtml(main, frame(html`<p class="muted empty-msg">Loading calendar…</p>`));
  let entries: CalendarEntry[];
  try {
    entries = await cmd.getCalendar();
  } catch {
    if (!owner.disposed)
      setHtml(main, frame(html`<p class="muted empty-msg">Couldn't load the calendar. Try Refresh.</p>`));
    return;
  }
  store.calendar = entries;
  if (owner.disposed) return;
  setHtml(main, frame(calendarBody(entries)));
  bindCoverFallbacks(main);
}
