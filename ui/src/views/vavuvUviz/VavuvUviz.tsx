// Tasks, calendar and mail: one chunk, shared by the office suite and the views that show them.
import { NotBuiltPanel } from '../NotBuiltPanel';
import type { OfficeToolProps } from '../office/toolRegistry';

export function TasksTool(_props: OfficeToolProps) {
  return <NotBuiltPanel title="Tasks" />;
}

export function CalendarTool(_props: OfficeToolProps) {
  return <NotBuiltPanel title="Calendar" />;
}

export function MailTool(_props: OfficeToolProps) {
  return <NotBuiltPanel title="Vavuv Uviz" />;
}
