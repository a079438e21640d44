// The office suite's tools: one row per tool id, each loading its own module on first use.
//
// Contract for a tool module:
// - It exports one component taking `OfficeToolProps`. `showToast` is the suite's single status toast;
//   `setFileHooks` lets a tool that handles the bar's New, Open or Save itself take them over while it
//   is mounted (the suite calls the hook instead of sending the "rozevazavi-file-action" event; it still
//   shows "Started new <tool> workspace" after New). Tools without hooks hear the bar through that window
//   event ({tool, action, name, content}) if they care.
// - A row with `keepMounted` stays mounted (hidden) after its first use while the suite lives, so its
//   unsaved view state survives tool switches; it gets `active: false` while hidden and must not react
//   to page-wide keys then.
// - A row with `openByEvent` gets the bar's Open as the event without a file (it opens its own picker);
//   other tools without an open hook get the universal text-file input.
// A tool is added by writing its module and adding its row here.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';

export type FileAction = 'new' | 'open' | 'save';
export type OfficeFileHooks = Partial<Record<FileAction, () => void>>;

/** What the suite hands every tool. */
export interface OfficeToolProps {
  /** Shows the suite's status toast ("✨" is added by the suite) and clears it after `ms`. */
  showToast: (message: string, ms: number) => void;
  /** Takes over the bar's actions for this tool while mounted; null gives them back. */
  setFileHooks?: (hooks: OfficeFileHooks | null) => void;
  /** False while a kept-mounted tool is hidden behind another one. */
  active?: boolean;
}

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

/** The page-wide event through which the bar reaches tools without their own file handling. */
export const FILE_ACTION_EVENT = 'rozevazavi-file-action';

export interface FileActionDetail {
  tool: string;
  action: FileAction;
  name?: string;
  content?: string;
}
