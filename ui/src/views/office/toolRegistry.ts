// The office suite's tools: one row per tool id, each loading its own module on first use. The suite
// (AppStudioView) routes by these ids; a tool is added by writing its module and adding its row here.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';

/** What the suite hands every tool. */
export interface OfficeToolProps {
  /** Shows the suite's status toast ("✨" is added by the suite) and clears it after `ms`. */
  showToast: (message: string, ms: number) => void;
}

export interface OfficeTool {
  id: string;
  /** The label of its button in the office strip (office tools only). */
  label: string;
  component: LazyExoticComponent<ComponentType<OfficeToolProps>>;
}

function tool(id: string, label: string, load: () => Promise<ComponentType<OfficeToolProps>>): OfficeTool {
  return { id, label, component: lazy(() => load().then((component) => ({ default: component }))) };
}

/** The eleven office tools, in the order and with the labels of the office strip. */
export const OFFICE_TOOLS: readonly OfficeTool[] = [
  tool('tasks', 'Tasks', () => import('../vavuvUviz/VavuvUviz').then((m) => m.TasksTool)),
  tool('calendar', 'Calendar', () => import('../vavuvUviz/VavuvUviz').then((m) => m.CalendarTool)),
  tool('mail', 'Mail', () => import('../vavuvUviz/VavuvUviz').then((m) => m.MailTool)),
  tool('document-editor', 'Docs', () => import('./tools/DocumentEditorTool').then((m) => m.DocumentEditorTool)),
  tool('spreadsheet', 'Sheets', () => import('./tools/SpreadsheetTool').then((m) => m.SpreadsheetTool)),
  tool('diagram-maker', 'Diagram', () => import('./tools/DiagramTool').then((m) => m.DiagramTool)),
  tool('pdf-viewer', 'PDF', () => import('./tools/PdfStudioTool').then((m) => m.PdfStudioTool)),
  tool('teams', 'Teams', () => import('./tools/TeamChatTool').then((m) => m.TeamChatTool)),
  tool('slide-decks', 'Slides', () => import('./tools/SlideDecksTool').then((m) => m.SlideDecksTool)),
  tool('database', 'Database', () => import('./tools/DatabaseTool').then((m) => m.DatabaseTool)),
  tool('browser', 'Browser', () => import('./tools/PrivateBrowserTool').then((m) => m.PrivateBrowserTool)),
];

/** The two tools offered outside the office strip: one per non-office mode. */
export const CREATOR_SHIELD_TOOL = tool('creator-shield', 'Rorozar Odirer', () =>
  import('./tools/CreatorShieldTool').then((m) => m.CreatorShieldTool),
);
export const WORKFLOW_AUTOMATOR_TOOL = tool('workflow-automator', 'Workflows', () =>
  import('./tools/WorkflowAutomatorTool').then((m) => m.WorkflowAutomatorTool),
);

const ALL_TOOLS = new Map([...OFFICE_TOOLS, CREATOR_SHIELD_TOOL, WORKFLOW_AUTOMATOR_TOOL].map((t) => [t.id, t]));

/** The tool with that id, or undefined (the suite then shows its frame without a tool body). */
export function officeTool(id: string): OfficeTool | undefined {
  return ALL_TOOLS.get(id);
}

export function isOfficeToolId(id: string): boolean {
  return OFFICE_TOOLS.some((t) => t.id === id);
}
