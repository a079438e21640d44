// The morning summary: greeting, four cards, a fixed synthesis, headlines, the first tasks with a
// quick add, the latest agent runs and a way into the chat. Its live data are the task list (the
// store's, else the stored copy), the unread mail figure and the agent runs.
import { useCallback, useEffect, useLayoutEffect, useState, type CSSProperties, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { invokeOrPreviewBare } from '../bridge/invoke';
import { checked } from '../storage/shapes';
import { SovereignStorage } from '../storage/sovereignStorage';
import { useTransient } from '../useTransientFlag';
import {
  BRIEF_AGENT_RUNS,
  BRIEF_PREFS_KEY,
  BRIEF_TASK_ROWS,
  briefDemoTasks,
  dateLine,
  defaultPrefs,
  DEPTHS,
  greeting,
  messagesWord,
  prefsShape,
  SOURCES,
  storedAgentRuns,
  storedUnread,
  type AgentRun,
  type BriefDepth,
  type BriefPrefs,
} from './brief/dailyBrief';
import { BRIEF_TASKS_KEY, taskListShape, type TaskItem } from './vavuvUviz/tasks';
import { useTaskList } from './vavuvUviz/useTaskList';
import { card, kicker, muted, notice, row } from './viewStyles';

const BANNER_MS = 3000;

const HEADLINES = [
  ['Solana', '1h ago', 'Solana DeFi Volume Reaches Yearly High', 'Mainnet DEX volume surged 32% driven by low-fee decentralized compute settlement.'],
  ['AI Safety', '3h ago', 'New Adversarial VAE Defenses Adopted by Digital Artists', 'Creators using Nightshade and Glaze report 99.4% effectiveness against scrapers.'],
  ['P2P Grid', '5h ago', 'Kademlia Mesh Upgrades to Zero-Knowledge Protocol', 'DHT peer discovery latency dropped below 22ms across European and North American relays.'],
] as const;

const SYNTHESIS =
  'Overnight, your local worker node contributed 14.2 GFLOPs to computational biology clusters on the Quorvane grid, folding 3 candidate peptide bindings for public health research. The Solana Anchor Escrow credited your session balance with 1.250 $YORN.';

export interface DailyBriefViewProps {
  onNavigateTab?: (tab: string) => void;
}

function Card({ label, value, caption, highlight, onOpen }: { label: string; value: string; caption: string; highlight?: boolean; onOpen?: () => void }) {
  const body: ReactNode = (
    <>
      <span style={kicker}>{label}</span>
      <span className="stat-value tabular-nums" style={{ fontSize: '1.5rem', fontWeight: 700, color: highlight ? 'var(--accent-text)' : 'var(--text-heading)' }}>
        {value}
      </span>
      <span style={muted}>{caption}</span>
    </>
  );
  const style: CSSProperties = { ...card, display: 'flex', flexDirection: 'column', gap: 6, textAlign: 'left' };
  return onOpen ? (
    <button type="button" className="dash-card card" style={{ ...style, cursor: 'pointer', font: 'inherit', color: 'inherit' }} onClick={onOpen}>
      {body}
    </button>
  ) : (
    <div className="dash-card card" style={style}>
      {body}
    </div>
  );
}

export function DailyBriefView({ onNavigateTab }: DailyBriefViewProps) {
  const [now, setNow] = useState(() => new Date());
  const [unread, setUnread] = useState(1);
  const { tasks, latest, show: showTasks, store: storeTasks, toggle: flip } = useTaskList();
  const [runs, setRuns] = useState<AgentRun[]>([]);
  const [quick, setQuick] = useState('');
  const [banner, setBanner] = useTransient<string>(BANNER_MS);
  const [prefsOpen, setPrefsOpen] = useState(false);
  const [prefs, setPrefs] = useState<BriefPrefs>(() => SovereignStorage.readChecked(BRIEF_PREFS_KEY, prefsShape, defaultPrefs()));

  const load = useCallback(async (isLive: () => boolean = () => true) => {
    setNow(new Date());
    setUnread((current) => storedUnread(current));
    setRuns(storedAgentRuns().slice(0, BRIEF_AGENT_RUNS));
    let list: TaskItem[] = [];
    try {
      list = checked(await invokeOrPreviewBare<unknown>('fetch_tasks'), taskListShape, []);
    } catch {
      // The stored list below stands in for the store.
    }
    if (!isLive()) return;
    // Drawn at once: the first paint after the answer already holds the tasks.
    const shown = list.length ? list : SovereignStorage.readChecked(BRIEF_TASKS_KEY, taskListShape, briefDemoTasks());
    flushSync(() => showTasks(shown));
  }, [showTasks]);

  // Loaded before the first paint, so the store's answer can be in the next frame rather than one later.
  useLayoutEffect(() => {
    let live = true;
    void load(() => live);
    return () => {
      live = false;
    };
  }, [load]);

  // The preferences in force are stored when the view first shows and after every change.
  useEffect(() => {
    SovereignStorage.write(BRIEF_PREFS_KEY, prefs);
  }, [prefs]);

  const toggle = (task: TaskItem) => {
    flip(task).catch(() => undefined);
  };

  const addQuick = () => {
    const text = quick.trim();
    if (!text) return;
    storeTasks([{ id: Date.now(), text, completed: false }, ...latest.current]);
    setQuick('');
    invokeOrPreviewBare('add_task_cmd', { text }).catch(() => undefined);
  };

  const open = onNavigateTab;
  const pending = tasks.filter((t) => !t.completed).length;
  const done = tasks.length - pending;

  return (
    <div className="dashboard-view">
      <header style={{ ...row, justifyContent: 'space-between', alignItems: 'flex-start' }}>
        <div>
          <div style={{ ...row, ...kicker }}>
            <span>Daily Brief</span>
            <span>•</span>
            <span>{dateLine(now)}</span>
          </div>
          <h1 className="dashboard-title view-title">{greeting(now.getHours())}</h1>
          <p className="builder-desc view-subtitle">Your daily summary across node earnings, priority tasks, and encrypted mail.</p>
        </div>
        <div style={row}>
          <button type="button" aria-expanded={prefsOpen} onClick={() => setPrefsOpen((v) => !v)}>
            ✏️ Edit Priorities
          </button>
          <button
            type="button"
            onClick={() =>
              void load().then(() => setBanner('Daily Brief synced with local tasks, Vavuv Uviz, and node status.'))
            }
          >
            Refresh
          </button>
        </div>
      </header>

      {prefsOpen && (
        <section className="dash-card" style={{ ...card, display: 'flex', flexDirection: 'column', gap: 12 }} aria-label="Customize Daily Brief Priorities">
          <div style={{ ...row, justifyContent: 'space-between' }}>
            <h2 style={{ fontSize: '1.05rem' }}>Customize Daily Brief Priorities</h2>
            <button type="button" aria-label="Close" onClick={() => setPrefsOpen(false)}>
              ✕
            </button>
          </div>
          <label className="field">
            <span>What should your Daily Brief prioritize?</span>
            <input
              type="text"
              placeholder="e.g. Client replies, invoices, calendar meetings, pull requests"
              value={prefs.prioritiesText}
              onChange={(e) => setPrefs({ ...prefs, prioritiesText: e.target.value })}
            />
          </label>
          <div style={row}>
            <span style={muted}>Include:</span>
            {SOURCES.map((s) => (
              <label key={s.id} style={{ ...row, gap: 4, fontSize: 13 }}>
                <input
                  type="checkbox"
                  checked={prefs.sources[s.id]}
                  onChange={(e) => setPrefs({ ...prefs, sources: { ...prefs.sources, [s.id]: e.target.checked } })}
                />
                {s.label}
              </label>
            ))}
          </div>
          <select aria-label="Brief depth" value={prefs.depth} onChange={(e) => setPrefs({ ...prefs, depth: e.target.value as BriefDepth })}>
            {DEPTHS.map((d) => (
              <option key={d} value={d}>
                Brief: {d[0].toUpperCase() + d.slice(1)}
              </option>
            ))}
          </select>
        </section>
      )}

      <section className="dashboard-cards" aria-label="Summary" style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(210px, 1fr))', gap: 14 }}>
        <Card label="Overnight Compute" value="+1.250 $YORN" caption="42 Tasks Verified" onOpen={open && (() => open('dashboard'))} />
        <Card label="Action Items" value={`${pending} Pending`} caption={`${done} Completed`} onOpen={open && (() => open('tasks'))} />
        <Card label="Vavuv Uviz" value={`${unread} New`} caption="Encrypted P2P Inbox" highlight={unread > 0} onOpen={open && (() => open('mail'))} />
        <Card label="Grid Health" value="100% Secure" caption="Honeypot Zero Breaches" />
      </section>

      <div style={{ display: 'grid', gridTemplateColumns: 'minmax(0, 1.6fr) minmax(0, 1fr)', gap: 18, alignItems: 'start' }}>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 18, minWidth: 0 }}>
          <section className="dash-card" style={{ ...card, display: 'flex', flexDirection: 'column', gap: 10 }} aria-label="AI Morning Synthesis">
            <h2 style={{ fontSize: '1.05rem' }}>AI Morning Synthesis</h2>
            <p style={{ ...muted, overflowWrap: 'anywhere' }}>
              <strong>Active Focus ({prefs.depth}):</strong> {prefs.prioritiesText}
            </p>
            <p style={{ lineHeight: 1.6 }}>{SYNTHESIS}</p>
            <h3 style={{ fontSize: '0.95rem' }}>Recommendation for Today</h3>
            <p style={{ lineHeight: 1.6 }}>
              Review the newly indexed protocol whitepaper in your Knowledge Library or triage your {unread} unread Vavuv Uviz {messagesWord(unread)}.
            </p>
            {open && (
              <div style={row}>
                <button type="button" className="save-agent-btn" onClick={() => open('knowledge')}>
                  Open Knowledge Library
                </button>
                <button type="button" className="submit-btn primary-btn" onClick={() => open('mail')}>
                  Open Vavuv Uviz ({unread})
                </button>
              </div>
            )}
          </section>

          <section className="dash-card" style={card} aria-label="Network & Tech Headlines">
            <h2 style={{ fontSize: '1.05rem', marginBottom: 10 }}>Network &amp; Tech Headlines</h2>
            <ul style={{ listStyle: 'none', padding: 0, margin: 0, display: 'flex', flexDirection: 'column', gap: 12 }}>
              {HEADLINES.map(([tag, age, title, text]) => (
                <li key={title}>
                  <div style={{ ...row, fontSize: 12 }}>
                    <span style={kicker}>{tag}</span>
                    <span style={muted}>{age}</span>
                  </div>
                  <strong>{title}</strong>
                  <p style={muted}>{text}</p>
                </li>
              ))}
            </ul>
          </section>
        </div>

        <div style={{ display: 'flex', flexDirection: 'column', gap: 18, minWidth: 0 }}>
          <section className="dash-card" style={{ ...card, display: 'flex', flexDirection: 'column', gap: 10 }} aria-label="Today's Priority Tasks">
            <div style={{ ...row, justifyContent: 'space-between' }}>
              <h2 style={{ fontSize: '1.05rem' }}>Today&apos;s Priority Tasks</h2>
              {open && (
                <button type="button" onClick={() => open('tasks')}>
                  View all →
                </button>
              )}
            </div>
            <div style={{ ...row, flexWrap: 'nowrap' }}>
              <input
                type="text"
                aria-label="Quick task"
                placeholder="Add a quick task..."
                value={quick}
                style={{ flex: 1, minWidth: 0 }}
                onChange={(e) => setQuick(e.target.value)}
                onKeyDown={(e) => e.key === 'Enter' && addQuick()}
              />
              <button type="button" className="submit-btn primary-btn" onClick={addQuick}>
                Add
              </button>
            </div>
            <ul style={{ listStyle: 'none', padding: 0, margin: 0, display: 'flex', flexDirection: 'column', gap: 6 }}>
              {tasks.slice(0, BRIEF_TASK_ROWS).map((task) => (
                <li key={task.id} style={{ ...row, flexWrap: 'nowrap', cursor: 'pointer' }} onClick={() => toggle(task)}>
                  <input type="checkbox" aria-label={task.text} checked={task.completed} readOnly tabIndex={-1} />
                  <span
                    role="button"
                    tabIndex={0}
                    onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && toggle(task)}
                    style={{
                      overflowWrap: 'anywhere',
                      textDecoration: task.completed ? 'line-through' : 'none',
                      color: task.completed ? 'var(--text-dim)' : 'var(--text-main)',
                    }}
                  >
                    {task.text}
                  </span>
                </li>
              ))}
            </ul>
          </section>

          {runs.length > 0 && (
            <section className="dash-card" style={card} aria-label="Agent Drafts & Runs">
              <h2 style={{ fontSize: '1.05rem', marginBottom: 10 }}>📋 Agent Drafts &amp; Runs</h2>
              <ul style={{ listStyle: 'none', padding: 0, margin: 0, display: 'flex', flexDirection: 'column', gap: 10 }}>
                {runs.map((run, i) => (
                  <li key={`${run.id}-${i}`}>
                    <div style={{ ...row, justifyContent: 'space-between' }}>
                      <strong style={{ overflowWrap: 'anywhere' }}>{run.agentName}</strong>
                      <span style={muted}>{run.timestamp}</span>
                    </div>
                    <p style={{ ...muted, overflowWrap: 'anywhere' }}>{run.summary}</p>
                  </li>
                ))}
              </ul>
            </section>
          )}

          <section className="dash-card" style={{ ...card, display: 'flex', flexDirection: 'column', gap: 10 }} aria-label="Chat with Quorvane AI">
            <h2 style={{ fontSize: '1.05rem' }}>Chat with Quorvane AI</h2>
            <p style={muted}>Have questions about your morning brief or need help executing tasks? Your private local assistant is ready.</p>
            {open && (
              <button type="button" className="submit-btn primary-btn" onClick={() => open('chat')}>
                Start Conversation →
              </button>
            )}
          </section>
        </div>
      </div>

      {banner && (
        <div role="status" style={notice}>
          {banner}
        </div>
      )}
    </div>
  );
}
