// Tasks, calendar and mail: one chunk, shared by the office suite and the views that show them.
import type { OfficeToolProps } from '../office/toolContract';
import { CalendarPanel } from './CalendarPanel';
import { GhostMailPanel } from './GhostMailPanel';
import { TasksPanel } from './TasksPanel';

export { CalendarPanel, GhostMailPanel, TasksPanel };

// The suite's tools take the suite's props; these panels need none of them.
export function TasksTool(_props: OfficeToolProps) {
  return <TasksPanel />;
}

export function CalendarTool(_props: OfficeToolProps) {
  return <CalendarPanel />;
}

export function MailTool(_props: OfficeToolProps) {
  return <GhostMailPanel />;
}
