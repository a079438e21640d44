/** The local time of day as the page shows it next to threads ("09:41 AM"). */
export function localTimeOfDay(date: Date = new Date()): string {
  return date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

/** Today's local date as text, for default document titles. */
export function localDate(date: Date = new Date()): string {
  return date.toLocaleDateString();
}
