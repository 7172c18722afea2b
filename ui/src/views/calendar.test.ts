import { describe, expect, it } from 'vitest';
import type { CalendarEntry } from '../api/types';
import { setHtml } from '../kit/safe';
import { bindCoverFallbacks, calendarBody } from './calendar';

function entry(date: string, slug: string, secondsUntil: number, fields: Partial<CalendarEntry> = {}): CalendarEntry {
  return {
    date,
    gameSlug: slug,
    title: slug.toUpperCase(),
    version: '1.0',
    coverUrl: '',
    tier: 5,
    isForecast: false,
    secondsUntil,
    ...fields,
  };
}

function render(entries: CalendarEntry[]): HTMLElement {
  const el = document.createElement('div');
  setHtml(el, calendarBody(entries));
  return el;
}

const texts = (el: Element, sel: string) => [...el.querySelectorAll(sel)].map((e) => e.textContent);

describe('calendar body', () => {
  it('shows the empty state for no entries', () => {
    const el = render([]);
    expect(texts(el, '.empty-state h3')).toEqual(['Nothing scheduled yet']);
  });

  it('groups consecutive days, so a day that recurs later starts a new block', () => {
    const el = render([
      entry('2026-06-20T10:00:00', 'a', 100),
      entry('2026-06-20', 'b', 200),
      entry('2026-06-22', 'c', 300),
      entry('2026-06-20', 'd', 400),
    ]);
    const days = [...el.querySelectorAll('.cal-day')];
    expect(days.map((d) => texts(d, '.cal-title'))).toEqual([['A', 'B'], ['C'], ['D']]);
    const heads = texts(el, '.cal-day-head');
    expect(heads[0]).toBe(heads[2]);
    expect(heads[0]).not.toBe(heads[1]);
  });

  it.each<[number, string, string]>([
    [3599, 'Today', 'cal-when cal-when-today'],
    [90000, 'in 1d 1h', 'cal-when'],
    [0, 'Released', 'cal-when cal-when-past'],
    [-50, 'Released', 'cal-when cal-when-past'],
  ])('a release %i s away reads %s', (seconds, text, classes) => {
    const when = render([entry('2026-06-20', 'a', seconds)]).querySelector('.cal-when')!;
    expect([when.textContent, when.className]).toEqual([text, classes]);
  });

  it('marks forecasts and shows the tier as given', () => {
    const el = render([entry('2026-06-20', 'a', 1, { isForecast: true, tier: 4 }), entry('2026-06-20', 'b', 1)]);
    expect(texts(el, '.cal-sub')).toEqual(['v1.0 · $4 · subject to change', 'v1.0 · $5']);
  });

  it('escapes service texts and refuses covers that are not http(s)', () => {
    const el = render([entry('2026-06-20', 'x', 1, { title: '<img src=x>', coverUrl: 'javascript:alert(1)' })]);
    expect(el.querySelector('img')).toBeNull();
    expect(texts(el, '.cal-cover-fallback')).toEqual(['<img src=x>']);
    expect((el.querySelector('.cal-cover-fallback') as HTMLElement).hidden).toBe(false);
  });

  it('replaces a cover that fails to load by its coloured title block', () => {
    const el = render([entry('2026-06-20', 'a', 1, { coverUrl: 'https://example.com/a.png' })]);
    const img = el.querySelector<HTMLImageElement>('img.cal-cover')!;
    const fallback = el.querySelector<HTMLElement>('.cal-cover-fallback')!;
    expect([img.hidden, fallback.hidden, img.getAttribute('loading')]).toEqual([false, true, 'lazy']);
    bindCoverFallbacks(el);
    img.dispatchEvent(new Event('error'));
    expect([img.hidden, fallback.hidden]).toEqual([true, false]);
  });
});
