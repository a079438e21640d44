import type { NavState } from './tabs';

export interface Crumb {
  label: string;
  target?: string;
}

const PRODUCTIVITY_NAMES: Record<string, string> = {
  tasks: 'RezuZuzoz',
  calendar: 'VaviZarazaro',
  mail: 'ZeviZuzizUrod',
  drive: 'Veziv Erodu',
};

const OFFICE_NAMES: Record<string, string> = {
  'document-editor': 'VireZoda',
  spreadsheet: 'ZuraDezazu',
  'slide-decks': 'RudaDoradu',
  'diagram-maker': 'Diagram',
  'pdf-viewer': 'ZivoVIR',
  database: 'Database',
  teams: 'RovoRuduv',
  tasks: 'RezuZuzoz',
  calendar: 'VaviZarazaro',
  mail: 'ZeviZuzizUrod',
  browser: 'Browser',
};

const CODING_NAMES: Record<string, string> = {
  notebook: 'Notebooks',
  runner: 'Runner',
  'contract-tester': 'API Tester',
  'diff-inspector': 'Diff Audit',
};

function withSub(crumbs: Crumb[], name: string | undefined): Crumb[] {
  return name ? [...crumbs, { label: name }] : crumbs;
}

export function breadcrumbsFor(nav: NavState, customAppTitle?: string): Crumb[] {
  switch (nav.activeTab) {
    case 'chat':
      return [{ label: 'Chats', target: 'chat' }, { label: 'Active Session' }];
    case 'daily-brief':
      return [{ label: 'Chats', target: 'chat' }, { label: 'Daily Brief' }];
    case 'chat-history':
      return [{ label: 'Chats', target: 'chat' }, { label: 'Chat History' }];
    case 'apps':
      return [{ label: 'Apps' }, { label: 'Launcher' }];
    case 'my-app':
    case 'my-apps':
      return withSub([{ label: 'Apps' }, { label: 'My Apps', target: 'my-apps' }], customAppTitle);
    case 'productivity':
      return withSub([{ label: 'Apps' }, { label: 'RozeVazavi', target: 'office' }], PRODUCTIVITY_NAMES[nav.productivitySubTab]);
    case 'mcp':
      return [{ label: 'Apps' }, { label: 'Agents', target: 'agents' }, { label: 'Integrations (MCP)' }];
    case 'office':
      return withSub([{ label: 'Apps' }, { label: 'RozeVazavi', target: 'office' }], OFFICE_NAMES[nav.officeSubTool]);
    case 'graphics':
      return [{ label: 'Apps' }, { label: 'Rorozar Odirer', target: 'graphics' }];
    case 'coding':
    case 'code':
      if (nav.codingSubTool === 'workflow-automator') {
        return [{ label: 'Apps' }, { label: 'Agents', target: 'agents' }, { label: 'Workflows' }];
      }
      return [
        { label: 'Apps' },
        { label: 'Coding', target: 'coding' },
        { label: CODING_NAMES[nav.codingSubTool] ?? nav.codingSubTool },
      ];
    case 'agent':
    case 'agents':
      return [{ label: 'Apps' }, { label: 'Agents', target: 'agents' }, { label: 'Agent Builder & Marketplace' }];
    case 'rag':
      return [{ label: 'Memory' }, { label: 'Knowledge' }];
    case 'drive':
      return [{ label: 'Memory' }, { label: 'Veziv Erodu' }];
    case 'status':
    case 'dashboard':
      return [{ label: 'Node & Rewards' }, { label: 'Node Status' }];
    case 'rewards':
      return [{ label: 'Node & Rewards' }, { label: 'Earnings' }];
    case 'vote':
      return [{ label: 'Node & Rewards' }, { label: 'Governance' }];
    case 'bridge':
      return [{ label: 'Node & Rewards' }, { label: 'Mobile Bridge' }];
    case 'settings':
      return [{ label: 'App Management' }, { label: 'Settings & User Guide' }];
    default:
      return [{ label: 'Quorvane OS' }, { label: nav.activeTab }];
  }
}

/** The fixed status texts on the right of the header. */
export function headerStatusItems(tab: string): string[] {
  if (tab === 'office') return ['● Live Auto-Save', '3,164 words', '19,654 chars', 'UTF-8'];
  if (tab === 'coding') return ['● Rust Toolchain', 'Anchor IDL v0.32', '0 Errors'];
  return ['● Mesh Connected', '100% Local Ready'];
}
