const UNITS = ['B', 'KB', 'MB', 'GB'];

/** Base-1024 size with at most one decimal and no trailing ".0" ("1.5 KB", "0 B"). */
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const index = Math.min(UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  const value = Math.round((bytes / 1024 ** index) * 10) / 10;
  return `${value} ${UNITS[index]}`;
}

// One formatter for every date: building one per call costs a large library hundreds of milliseconds.
let shortDate: Intl.DateTimeFormat | undefined;

/** A stored date as the local short date (month name, day, year); text that is not a date as it is. */
export function formatDate(text: string): string {
  const time = Date.parse(text);
  if (Number.isNaN(time)) return text;
  shortDate ??= new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
  return shortDate.format(time);
}
