export interface AppGroup {
  id: string;
  label: string;
  icon: string;
  description: string;
}

export const APP_GROUPS: AppGroup[] = [
  { id: 'agents', label: 'Agents & MCP', icon: '🤖', description: 'Agent Builder, MCP & Cloud Keys, Marketplace, and Workflow Automator' },
  { id: 'coding', label: 'Coding', icon: '💻', description: 'Notebooks, Code Runner, API Tester, Code Diff & Audit' },
  { id: 'office', label: 'RozeVazavi', icon: '📄', description: 'VireZoda, ZuraDezazu, ZivoVIR, RovoRuduv, RezuZuzoz, VaviZarazaro, ZeviZuzizUrod' },
  { id: 'graphics', label: 'Rorozar Odirer', icon: '🛡️', description: 'Proof of Created Data (PoCD) & Dataset Poisoning Defense' },
  { id: 'my-apps', label: 'My Apps', icon: '⭐', description: 'Custom user web apps, developer tools, and tailored agent workflows' },
];

export const DEFAULT_APPS_ORDER = ['my-apps', 'agents', 'coding', 'office', 'graphics'];
export const APPS_ORDER_KEY = 'apps_order';

/** The groups to show for a stored order: the default for an empty list, unknown ids dropped. */
export function shownAppGroups(order: unknown): AppGroup[] {
  const ids = Array.isArray(order) && order.length ? order : DEFAULT_APPS_ORDER;
  return ids.flatMap((id) => APP_GROUPS.filter((group) => group.id === id));
}

/** The order after moving the group at `index` one place up (-1) or down (+1). */
export function moveGroup(order: string[], index: number, step: -1 | 1): string[] {
  const target = index + step;
  if (index < 0 || index >= order.length || target < 0 || target >= order.length) return order;
  const next = [...order];
  [next[index], next[target]] = [next[target], next[index]];
  return next;
}

// Groups hidden in the focused workspace mode.
export const FOCUSED_HIDDEN_GROUPS = ['my-apps', 'agents', 'graphics', 'coding'];

export interface LauncherSuite {
  id: string;
  title: string;
  subtitle: string;
  category: string;
  tab: string;
  sub?: string;
}

export const LAUNCHER_SUITES: LauncherSuite[] = [
  { id: 'office', title: 'RozeVazavi', subtitle: 'Documents, Spreadsheets, Slides, PDF Viewer, Tasks & Mail', category: 'Productivity', tab: 'office', sub: 'document-editor' },
  { id: 'agents', title: 'Agent Builder', subtitle: 'Create, configure, and run autonomous local AI agents', category: 'Automation', tab: 'agents', sub: 'builder' },
  { id: 'workflows', title: 'Automations', subtitle: 'Create automatic rules for tasks, earnings, and alerts', category: 'Automation', tab: 'coding', sub: 'workflow-automator' },
  { id: 'mcp', title: 'Integrations (MCP)', subtitle: 'Connect local Model Context Protocol servers & API keys', category: 'Automation', tab: 'mcp' },
  { id: 'coding', title: 'Coding', subtitle: 'Interactive notebooks, code sandbox, and terminal tools', category: 'Developer', tab: 'coding', sub: 'notebook' },
  { id: 'graphics', title: 'Rorozar Odirer', subtitle: 'Local image/video studio with provenance watermarking', category: 'Media', tab: 'graphics', sub: 'creator-shield' },
];

export interface CustomApp {
  id: string;
  createdAt: string;
  name: string;
  icon: string;
  category: string;
  description?: string;
  type: 'web' | 'agent' | 'doc';
  url?: string;
  systemPrompt?: string;
  notes?: string;
  accentColor?: string;
}

export const CUSTOM_APPS_KEY = 'custom_user_apps';
