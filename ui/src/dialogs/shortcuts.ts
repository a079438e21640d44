export type ShortcutCategory = 'Global' | 'Docs' | 'Sheets' | 'Code' | 'Chat';

export interface ShortcutEntry {
  id: string;
  keys: string[];
  description: string;
  category: ShortcutCategory;
  badge?: string;
}

const entry = (id: string, keys: string[], description: string, category: ShortcutCategory, badge?: string): ShortcutEntry =>
  badge ? { id, keys, description, category, badge } : { id, keys, description, category };

export const KEYBOARD_SHORTCUTS: ShortcutEntry[] = [
  entry('g-help', ['?', 'or', 'Ctrl', '/'], 'Open this Keyboard Shortcuts cheat sheet', 'Global'),
  entry('g-palette', ['Ctrl', 'K'], 'Open Command Palette / Universal Omnibar', 'Global'),
  entry('g-theme', ['Ctrl', 'T'], 'Toggle Dark / Light Mode', 'Global'),
  entry('g-settings', ['Ctrl', ','], 'Open System Settings & Hardware Specs', 'Global'),
  entry('g-esc', ['Esc'], 'Close any active modal, drawer, or search', 'Global'),
  entry('g-nav-1', ['Ctrl', '1'], 'Switch to AI Assistant Chat', 'Global'),
  entry('g-nav-2', ['Ctrl', '2'], 'Switch to Dashboard & Node Operations', 'Global'),
  entry('g-nav-3', ['Ctrl', '3'], 'Switch to Productivity (Tasks & Calendar)', 'Global'),
  entry('g-nav-4', ['Ctrl', '4'], 'Switch to Office Suite (Docs, Sheets, Slides)', 'Global'),
  entry('g-nav-5', ['Ctrl', '5'], 'Switch to Business Accounting & Tax Forms', 'Global'),
  entry('g-nav-6', ['Ctrl', '6'], 'Switch to Code Studio & Notebooks', 'Global'),
  entry('d-tab', ['Tab'], 'Indent paragraph or jump forward 0.5 inches', 'Docs', 'Word Standard'),
  entry('d-shift-tab', ['Shift', 'Tab'], 'Outdent paragraph or reverse tab stop', 'Docs'),
  entry('d-list-tab', ['Tab', 'in List'], 'Demote bullet / numbered list item to sub-level', 'Docs'),
  entry('d-list-shift-tab', ['Shift', 'Tab', 'in List'], 'Promote sub-level list item back to main level', 'Docs'),
  entry('d-bold', ['Ctrl', 'B'], 'Toggle bold formatting on selected text', 'Docs'),
  entry('d-italic', ['Ctrl', 'I'], 'Toggle italic formatting on selected text', 'Docs'),
  entry('d-underline', ['Ctrl', 'U'], 'Toggle underline formatting on selected text', 'Docs'),
  entry('d-save', ['Ctrl', 'S'], 'Save document snapshot immediately to local storage', 'Docs'),
  entry('d-rag', ['🧠 Send to RAG'], 'Index document text into private vector memory for AI', 'Docs', 'AI Memory'),
  entry('s-tab', ['Tab'], 'Commit cell edit and move to next column (Right)', 'Sheets', 'Excel Standard'),
  entry('s-shift-tab', ['Shift', 'Tab'], 'Move to previous column (Left)', 'Sheets'),
  entry('s-enter', ['Enter'], 'Commit cell edit and move to row below (Down)', 'Sheets'),
  entry('s-shift-enter', ['Shift', 'Enter'], 'Move to row above (Up)', 'Sheets'),
  entry('s-fill', ['Drag', '+ Fill Handle'], 'Autofill series, copy values, or continue formulas', 'Sheets', 'New'),
  entry('s-save', ['Ctrl', 'S'], 'Save entire spreadsheet grid state', 'Sheets'),
  entry('s-rag', ['🧠 Send to RAG'], 'Convert active grid into markdown table and index into RAG', 'Sheets', 'AI Memory'),
  entry('c-tab', ['Tab'], 'Insert 4-space code indentation', 'Code', 'Dev Standard'),
  entry('c-run', ['Ctrl', 'Enter'], 'Execute / test active script or SQL query', 'Code'),
  entry('c-copy', ['Ctrl', 'C'], 'Copy highlighted code snippet', 'Code'),
  entry('c-save', ['Ctrl', 'S'], 'Save notebook to local code repository', 'Code'),
  entry('c-rag', ['🧠 Send to RAG'], 'Vectorize script/contract into codebase knowledge store', 'Code', 'AI Memory'),
  entry('a-send', ['Enter'], 'Send message / prompt to AI model or agent swarm', 'Chat'),
  entry('a-newline', ['Shift', 'Enter'], 'Insert newline in chat prompt without submitting', 'Chat'),
  entry('a-newchat', ['Ctrl', 'N'], 'Start a clean new conversation thread', 'Chat'),
  entry('a-clear', ['Ctrl', 'L'], 'Clear active message stream', 'Chat'),
];

export const SHORTCUT_CATEGORIES: ['All' | ShortcutCategory, string][] = [
  ['All', '🌐 All'],
  ['Global', '⚡ Global'],
  ['Docs', '📝 Docs'],
  ['Sheets', '📊 Sheets'],
  ['Code', '💻 Code'],
  ['Chat', '💬 Chat'],
];

/** Strings of the keys list shown as plain text, not as key caps. */
export const CONNECTING_KEYS = new Set(['or', 'in List', '+ Fill Handle']);

/** Entries of the category (or all) whose description, one key or category contains the search text, ignoring case. */
export function filterShortcuts(search: string, category: 'All' | ShortcutCategory, list: ShortcutEntry[] = KEYBOARD_SHORTCUTS): ShortcutEntry[] {
  const needle = search.trim().toLowerCase();
  return list.filter((s) => {
    if (category !== 'All' && s.category !== category) return false;
    if (!needle) return true;
    return (
      s.description.toLowerCase().includes(needle) ||
      s.keys.some((k) => k.toLowerCase().includes(needle)) ||
      s.category.toLowerCase().includes(needle)
    );
  });
}
