// VaviZarazaro's rules: an event is a day of the month and a text, with no month or year, so the
// same events show in every month; a day past the shown month's end has no cell.
import { listOf, num, record, str, type Shape } from '../../storage/shapes';

export interface CalendarEventItem {
  id: number;
  day: number;
  text: string;
}

export const eventShape: Shape<CalendarEventItem> = record<CalendarEventItem>({ id: num, day: num, text: str });
export const eventListShape = listOf(eventShape);

export const EVENT_TAGS = [
  { value: 'Sync', label: 'Sync / Meeting' },
  { value: 'Core', label: 'Core Milestone' },
  { value: 'Security', label: 'Security & Audit' },
  { value: 'Governance', label: 'Vote' },
  { value: 'Personal', label: 'Personal Reminder' },
] as const;
export type EventTag = (typeof EVENT_TAGS)[number]['value'];

export const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

export interface MonthRef {
  year: number;
  /** 0 = January. */
  month: number;
}

export function monthOf(date: Date): MonthRef {
  return { year: date.getFullYear(), month: date.getMonth() };
}

/** One month earlier (-1) or later (+1), wrapping the year. */
export function stepMonth({ year, month }: MonthRef, step: -1 | 1): MonthRef {
  const index = year * 12 + month + step;
  return { year: Math.floor(index / 12), month: ((index % 12) + 12) % 12 };
}

export function monthLength({ year, month }: MonthRef): number {
  return new Date(year, month + 1, 0).getDate();
}

/** The grid's cells, Sunday first: null for the blanks before the 1st, then each day's number. */
export function monthCells(ref: MonthRef): (number | null)[] {
  const lead = new Date(ref.year, ref.month, 1).getDay();
  const days = monthLength(ref);
  return [...Array<null>(lead).fill(null), ...Array.from({ length: days }, (_, i) => i + 1)];
}

/** The events of each day that has a cell in the shown month, in list order. */
export function eventsByDay(events: readonly CalendarEventItem[], ref: MonthRef): Map<number, CalendarEventItem[]> {
  const days = monthLength(ref);
  const byDay = new Map<number, CalendarEventItem[]>();
  for (const event of events) {
    if (event.day < 1 || event.day > days) continue;
    const list = byDay.get(event.day);
    if (list) list.push(event);
    else byDay.set(event.day, [event]);
  }
  return byDay;
}

/** All events by day, ascending; events of one day keep their order. */
export function upcoming(events: readonly CalendarEventItem[]): CalendarEventItem[] {
  return [...events].sort((a, b) => a.day - b.day);
}

/** The text a grid cell shows: without the first bracketed tag and the blanks after it. */
export function cellLabel(text: string): string {
  return text.replace(/\[[^\]]*\]\s*/, '');
}

export function eventColour(text: string): string {
  if (text.includes('Security') || text.includes('Node')) return '#f59e0b';
  if (text.includes('Reminder')) return '#38bdf8';
  return 'var(--primary-accent)';
}

/** The stored text of a new event. */
export function eventText(tag: EventTag, description: string): string {
  return `[${tag}] ${description.trim()}`;
}

/** The form's day as a day of the shown month: an unreadable entry counts as 1, and it stays within the month. */
export function formDay(entry: string, ref: MonthRef): number {
  const day = Math.trunc(Number(entry));
  if (!Number.isFinite(day) || entry.trim() === '' || day < 1) return 1;
  return Math.min(day, monthLength(ref));
}

/** Shown when the bridge refuses; kept in memory only. */
export function demoEvents(today: Date): CalendarEventItem[] {
  const day = today.getDate();
  return [
    { id: 1, day: 15, text: '[Sync] Team Check-In' },
    { id: 2, day, text: '[Reminder] Weekly Review' },
    { id: 3, day: Math.min(day + 2, monthLength(monthOf(today))), text: '[Node] Routine Security Check' },
  ];
}

/** The month's title ("March 2026") and the short month name used in the lists ("Mar"). */
export function monthTitle({ year, month }: MonthRef): string {
  return new Date(year, month, 1).toLocaleDateString(undefined, { month: 'long', year: 'numeric' });
}

export function shortMonth({ year, month }: MonthRef): string {
  return new Date(year, month, 1).toLocaleDateString(undefined, { month: 'short' });
}
