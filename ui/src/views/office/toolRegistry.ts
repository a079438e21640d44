// The office suite's tools: one row per tool id, each loading its own module on first use.
//
// What a tool module gets from the suite is in ./toolContract.
// A tool is added by writing its module and adding its row here.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { OfficeToolProps } from './toolContract';

export interface OfficeTool {
  id: string;
  /** The label of its button in the office strip (office tools only). */
  label: string;
  component: LazyExoticComponent<ComponentType<OfficeToolProps>>;
  /** Loads the module once; the suite renders from it without a Suspense round trip. */
  load: () => Promise<ComponentType<OfficeToolProps>>;
  keepMounted?: boolean;
  openByEvent?: boolean;
}

type RowOptions = Pick<OfficeTool, 'keepMounted' | 'openByEvent'>;

function tool(
  id: string,
  label: string,
  load: () => Promise<ComponentType<OfficeToolProps>>,
  options: RowOptions = {},
): OfficeTool {
  let loading: Promise<ComponentType<OfficeToolProps>> | null = null;
  const once = () => (loading ??= load().catch((error) => {
    loading = null;
    throw error;
  }));
  return { id, label, load: once, component: lazy(() => once().then((component) => ({ default: component }))), ...options };
}

const KEEP: RowOptions = { keepMounted: true };

/** The eleven office tools, in the order and with the labels of the office strip. */
export const OFFICE_TOOLS: readonly OfficeTool[] = [
  tool('tasks', 'Tasks', () => import('../vavuvUviz/VavuvUviz').then((m) => m.TasksTool)),
  tool('calendar', 'Calendar', () => import('../vavuvUviz/VavuvUviz').then((m) => m.CalendarTool)),
  tool('mail', 'Mail', () => import('../vavuvUviz/VavuvUviz').then((m) => m.MailTool)),
  tool('document-editor', 'Docs', () => import('./tools/DocumentEditorTool').then((m) => m.DocumentEditorTool), KEEP),
  tool('spreadsheet', 'Sheets', () => import('./tools/SpreadsheetTool').then((m) => m.SpreadsheetTool), KEEP),
  tool('diagram-maker', 'Diagram', () => import('./tools/DiagramTool').then((m) => m.DiagramTool)),
  tool('pdf-viewer', 'PDF', () => import('./tools/PdfStudioTool').then((m) => m.PdfStudioTool), { openByEvent: true }),
  tool('teams', 'Teams', () => import('./tools/TeamChatTool').then((m) => m.TeamChatTool)),
  tool('slide-decks', 'Slides', () => import('./tools/SlideDecksTool').then((m) => m.SlideDecksTool), KEEP),
  tool('database', 'Database', () => import('./tools/DatabaseTool').then((m) => m.DatabaseTool)),
  tool('browser', 'Browser', () => import('./tools/PrivateBrowserTool').then((m) => m.PrivateBrowserTool)),
];

/** The two tools offered outside the office strip: one per non-office mode. */
export const CREATOR_SHIELD_TOOL = tool('creator-shield', 'Rorozar Odirer', () =>
  import('./tools/CreatorShieldTool').then((m) => m.CreatorShieldTool),
);
export const WORKFLOW_AUTOMATOR_TOOL = tool(
  'workflow-automator',
  'Workflows',
  () => import('./tools/WorkflowAutomatorTool').then((m) => m.WorkflowAutomatorTool),
  KEEP,
);

const ALL_TOOLS = new Map([...OFFICE_TOOLS, CREATOR_SHIELD_TOOL, WORKFLOW_AUTOMATOR_TOOL].map((t) => [t.id, t]));

/** The tool with that id, or undefined (the suite then shows its frame without a tool body). */
export function officeTool(id: string): OfficeTool | undefined {
  return ALL_TOOLS.get(id);
}

export function isOfficeToolId(id: string): boolean {
  return OFFICE_TOOLS.some((t) => t.id === id);
}
