// The page-wide keyboard shortcuts, as a pure decision on one key-down.

export type GlobalKeyAction =
  | { type: 'toggle-palette' }
  | { type: 'open-palette' }
  | { type: 'toggle-shortcuts' }
  | { type: 'toggle-settings' }
  | { type: 'toggle-theme' }
  | { type: 'go'; tab: string };

export interface KeyInput {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

const NUMBER_TABS: Record<string, string> = {
  '1': 'chat',
  '2': 'dashboard',
  '3': 'productivity',
  '4': 'office',
  '5': 'agents',
  '6': 'coding',
};

export function globalKeyAction(e: KeyInput, inTextField: boolean): GlobalKeyAction | null {
  const ctrl = e.ctrlKey || e.metaKey;
  const key = e.key.toLowerCase();
  if (ctrl && key === 'k') return { type: 'toggle-palette' };
  if (ctrl && e.shiftKey && e.code === 'Space') return { type: 'open-palette' };
  if (ctrl && e.key === '/') return { type: 'toggle-shortcuts' };
  if (!inTextField && (e.key === '?' || (e.shiftKey && e.key === '/'))) return { type: 'toggle-shortcuts' };
  if (ctrl && e.key === ',') return { type: 'toggle-settings' };
  if (ctrl && key === 't' && !inTextField) return { type: 'toggle-theme' };
  if (ctrl && !e.shiftKey && !e.altKey && !inTextField && NUMBER_TABS[e.key]) {
    return { type: 'go', tab: NUMBER_TABS[e.key] };
  }
  return null;
}

/** Whether the focus is in a field that takes typing. */
export function isTextField(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  return (
    el.tagName === 'INPUT' ||
    el.tagName === 'TEXTAREA' ||
    el.isContentEditable === true ||
    el.getAttribute?.('role') === 'textbox'
  );
}
