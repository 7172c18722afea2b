// The release calendar of the last library session, replaced whenever the
// Calendar view loads it afresh; Home and the game page read it.
import type { CalendarEntry } from './api/types';

let entries: CalendarEntry[] = [];

export function calendarEntries(): CalendarEntry[] {
  return entries;
}

export function setCalendarEntries(list: CalendarEntry[]): void {
  entries = list;
}
