// The productivity tabs: tasks, calendar, mail and the vault under one strip, with maximise and a
// pop-out into a window of its own.
import { useEffect, useState, type CSSProperties } from 'react';
import { lazyView } from '../nav/lazyView';
import { CalendarPanel, GhostMailPanel, TasksPanel } from './vavuvUviz/VavuvUviz';
import { choice, kicker, row } from './viewStyles';

export const PRODUCTIVITY_TABS = [
  { id: 'tasks', label: '✓ RezuZuzoz' },
  { id: 'calendar', label: '📅 VaviZarazaro' },
  { id: 'mail', label: '📬 ZeviZuzizUrod' },
  { id: 'drive', label: '🗄️ Drive & Vault' },
] as const;
export type ProductivityTab = (typeof PRODUCTIVITY_TABS)[number]['id'];

// The vault tab's module comes after the first tab is up, so it does not hold up the view's first render.
const SovereignDriveView = lazyView(() => import('./SovereignDriveView').then((m) => m.SovereignDriveView));

const POPUP_FEATURES = 'width=1360,height=880,menubar=no,toolbar=no,location=no,status=no';

export interface ProductivityViewProps {
  initialTab?: string;
  onTabChange?: (tab: string) => void;
}

const tabOf = (id: string | undefined): ProductivityTab => PRODUCTIVITY_TABS.find((t) => t.id === id)?.id ?? 'tasks';

/** The address of a pop-out window for a tab; the vault has none of its own, so it opens the tasks. */
export function popoutAddress(current: string, tab: ProductivityTab): string {
  const url = new URL(current);
  url.searchParams.set('popout', tab === 'drive' ? 'tasks' : tab);
  return url.toString();
}

export function ProductivityView({ initialTab = 'tasks', onTabChange }: ProductivityViewProps) {
  const [tab, setTab] = useState<ProductivityTab>(() => tabOf(initialTab));
  const [maximised, setMaximised] = useState(false);

  useEffect(() => setTab(tabOf(initialTab)), [initialTab]);

  // Fetched once the first frame is painted.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => SovereignDriveView.preload().catch(() => undefined), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);

  useEffect(() => {
    if (!maximised) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setMaximised(false);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [maximised]);

  const choose = (next: ProductivityTab) => {
    setTab(next);
    onTabChange?.(next);
  };

  const popOut = () => window.open(popoutAddress(window.location.href, tab), `quorvane_${tab}_${Date.now()}`, POPUP_FEATURES);

  const frame: CSSProperties = maximised
    ? { position: 'fixed', inset: 0, zIndex: 9990, background: 'var(--bg-main)', padding: '18px 24px', overflowY: 'auto' }
    : { padding: '24px 32px' };

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 18, ...frame }}>
      <header style={{ ...row, justifyContent: 'space-between' }}>
        <div>
          <div style={{ ...row, ...kicker }}>
            <span>📄 RozeVazavi Workspace</span>
            <span>•</span>
            <span>Tasks, Calendar &amp; Encrypted Mail</span>
          </div>
          <h1 style={{ fontSize: '1.6rem', fontWeight: 700, color: 'var(--text-heading)' }}>RozeVazavi Suite</h1>
        </div>
        <div style={row}>
          {maximised ? (
            <button type="button" title="Restore view (Esc)" onClick={() => setMaximised(false)}>
              🗗 Restore (Esc)
            </button>
          ) : (
            <button type="button" title="Maximize active app" onClick={() => setMaximised(true)}>
              ⛶ Maximize
            </button>
          )}
          <button type="button" title="Open in standalone window" onClick={popOut}>
            ↗ Pop Out
          </button>
        </div>
      </header>
      <nav aria-label="Productivity tabs" style={row}>
        {PRODUCTIVITY_TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            aria-pressed={tab === t.id}
            style={{ width: 140, height: 40, ...choice(tab === t.id) }}
            onClick={() => choose(t.id)}
          >
            {t.label}
          </button>
        ))}
      </nav>
      <section aria-label="Productivity app" style={{ minWidth: 0 }}>
        {tab === 'tasks' && <TasksPanel />}
        {tab === 'calendar' && <CalendarPanel />}
        {tab === 'mail' && <GhostMailPanel />}
        {tab === 'drive' && <SovereignDriveView />}
      </section>
    </div>
  );
}
