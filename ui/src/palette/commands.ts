// The command palette's rows: fixed jumps and actions, filtered by the typed query, and a last row
// that hands the query to the chat as a question.

export interface PaletteHandlers {
  onSelectTab: (tab: string) => void;
  onNewChat: () => void;
  onClearHistory: () => void;
  onToggleTheme: () => void;
  onOpenShortcuts: () => void;
  onQuickPrompt?: (text: string) => void;
}

export interface PaletteCommand {
  id: string;
  label: string;
  category: 'Navigation' | 'Actions';
  icon: string;
  hint?: string;
  /** A tab to go to, or an action of the handlers. */
  tab?: string;
  action?: 'shortcuts' | 'theme' | 'newchat' | 'clear';
}

export interface PaletteRow {
  id: string;
  label: string;
  category: string;
  icon: string;
  hint?: string;
  run: () => void;
}

const nav = (id: string, label: string, icon: string, tab: string, hint?: string): PaletteCommand => ({
  id,
  label,
  category: 'Navigation',
  icon,
  tab,
  ...(hint ? { hint } : {}),
});

export const PALETTE_COMMANDS: PaletteCommand[] = [
  nav('nav-chat', 'Go to AI Chat', '💬', 'chat', 'Ctrl+1'),
  nav('nav-brief', 'Go to Daily Brief', '☀️', 'daily-brief'),
  nav('nav-library', 'Go to Knowledge', '📚', 'rag'),
  nav('nav-drive', 'Go to Veziv Erodu', '🗄️', 'drive'),
  nav('nav-agent', 'Go to Agent Studio & Marketplace', '🤖', 'agents'),
  nav('nav-mcp', 'Go to Integrations (MCP)', '🔌', 'mcp'),
  nav('nav-code', 'Go to Coding', '💻', 'coding'),
  nav('nav-office', 'Go to RozeVazavi (Docs, Sheets, Slides, PDF)', '📄', 'office'),
  nav('nav-tasks', 'Go to RozeVazavi: Tasks', '✓', 'tasks'),
  nav('nav-calendar', 'Go to RozeVazavi: Calendar', '📅', 'calendar'),
  nav('nav-mail', 'Go to RozeVazavi: Vavuv Uviz', '📬', 'mail'),
  nav('nav-shield', 'Go to Rorozar Odirer', '🛡️', 'graphics'),
  nav('nav-my-apps', 'Go to My Apps', '⭐', 'my-apps'),
  nav('nav-dashboard', 'Go to Node Status & Performance', '⚡', 'status', 'Ctrl+2'),
  nav('nav-rewards', 'Go to Earnings', '💰', 'rewards'),
  nav('nav-vote', 'Go to Governance', '🗳️', 'vote'),
  nav('nav-bridge', 'Go to Mobile Bridge', '📱', 'bridge'),
  nav('nav-settings', 'Open Settings & Models', '⚙️', 'settings', 'Ctrl+,'),
  { id: 'action-shortcuts', label: 'Show Keyboard Shortcuts (?)', category: 'Actions', icon: '⌨️', hint: '?', action: 'shortcuts' },
  { id: 'action-theme', label: 'Toggle Light / Dark Mode', category: 'Actions', icon: '🌓', action: 'theme' },
  { id: 'action-newchat', label: 'Start New Chat', category: 'Actions', icon: '➕', hint: 'Ctrl+N', action: 'newchat' },
  { id: 'action-clear', label: 'Clear Current Chat History', category: 'Actions', icon: '🗑️', action: 'clear' },
];

function runnerOf(command: PaletteCommand, h: PaletteHandlers): () => void {
  if (command.tab) return () => h.onSelectTab(command.tab as string);
  switch (command.action) {
    case 'shortcuts':
      return h.onOpenShortcuts;
    case 'theme':
      return h.onToggleTheme;
    case 'newchat':
      return h.onNewChat;
    default:
      return h.onClearHistory;
  }
}

/** The rows for a query (matched as typed, case-insensitively, against label or category). */
export function paletteRows(query: string, handlers: PaletteHandlers): PaletteRow[] {
  const q = query.toLowerCase();
  const rows: PaletteRow[] = PALETTE_COMMANDS.filter(
    (c) => c.label.toLowerCase().includes(q) || c.category.toLowerCase().includes(q),
  ).map((c) => ({ id: c.id, label: c.label, category: c.category, icon: c.icon, hint: c.hint, run: runnerOf(c, handlers) }));
  const asked = query.trim();
  const quick = handlers.onQuickPrompt;
  if (asked && quick) {
    rows.push({
      id: 'quick-ask-ai',
      label: `Ask Quorvane AI: "${asked}"`,
      category: 'Actions',
      icon: '✨',
      hint: 'Enter',
      run: () => quick(asked),
    });
  }
  return rows;
}
