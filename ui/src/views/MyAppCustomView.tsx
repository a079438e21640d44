// My Apps: the gallery of the user's custom apps, their editor, and one app's page: a framed web
// page, a simulated agent, or a private notes page. The list belongs to the root; this view edits it
// through the root's handlers.
import { useEffect, useMemo, useState, type CSSProperties } from 'react';
import { copyText } from '../clipboard';
import type { CustomApp } from '../nav/appGroups';
import { readRawText } from '../storage/rawJson';
import { setItemOrReport } from '../storage/storageFull';
import { cutGraphemes } from '../text/length';
import { useTransient } from '../useTransientFlag';
import {
  AGENT_DEFAULT_INSTRUCTIONS,
  AGENT_RUN_MS,
  agentOutput,
  APP_TYPES,
  appShape,
  characterCount,
  createdApp,
  createFields,
  defaultAppAddress,
  editedApp,
  editFields,
  externalAddress,
  FRAME_ALLOW,
  FRAME_SANDBOX,
  frameAddress,
  GALLERY_FILTERS,
  galleryApps,
  initialNotes,
  notesKey,
  wordCount,
  type AppType,
  type EditorFields,
  type GalleryFilter,
} from './apps/customApps';
import { badge, card, choice, muted, row } from './viewStyles';

const COPIED_MS = 2000;
/** An app's icon holds at most this many characters as people see them. */
const ICON_LENGTH = 4;

export interface MyAppCustomViewProps {
  app?: CustomApp | null;
  allApps?: CustomApp[];
  onSelectApp?: (id: string) => void;
  onAddApp?: (app: CustomApp) => void;
  onEditApp?: (app: CustomApp) => void;
  onDeleteApp?: (id: string) => void;
  onOpenCreateModal?: () => void;
}

type Editor = { mode: 'create' } | { mode: 'edit'; app: CustomApp };

const pageKey = (a: CustomApp) => JSON.stringify([a.id, a.name, a.type, a.url, a.systemPrompt, a.notes]);

function AppEditor({ editor, onSave, onClose }: { editor: Editor; onSave: (fields: EditorFields) => void; onClose: () => void }) {
  const [f, setF] = useState<EditorFields>(() => (editor.mode === 'edit' ? editFields(editor.app) : createFields()));
  const set = (patch: Partial<EditorFields>) => setF((current) => ({ ...current, ...patch }));
  const creating = editor.mode === 'create';
  return (
    <div className="modal-overlay" onClick={onClose}>
      <form
        className="modal-panel"
        role="dialog"
        aria-label={creating ? 'Create Custom App' : 'Edit Custom App'}
        onClick={(e) => e.stopPropagation()}
        onSubmit={(e) => {
          e.preventDefault();
          onSave(f);
        }}
      >
        <h2>{creating ? 'Create Custom App' : 'Edit Custom App'}</h2>
        <label className="field">
          <span>App Name</span>
          <input type="text" required placeholder="e.g., GitHub PRs, TradingView, Tax Notes" value={f.name} onChange={(e) => set({ name: e.target.value })} />
        </label>
        <div className="field-row">
          <label className="field" style={{ width: 90 }}>
            <span>Icon</span>
            <input type="text" value={f.icon} onChange={(e) => set({ icon: cutGraphemes(e.target.value, ICON_LENGTH) })} />
          </label>
          <label className="field" style={{ flex: 1 }}>
            <span>App Type</span>
            <select value={f.type} onChange={(e) => set({ type: e.target.value as AppType })}>
              {APP_TYPES.map((t) => (
                <option key={t.value} value={t.value}>
                  {t.label}
                </option>
              ))}
            </select>
          </label>
        </div>
        <label className="field">
          <span>Category</span>
          <input type="text" placeholder="e.g., Finance, Dev, Research" value={f.category} onChange={(e) => set({ category: e.target.value })} />
        </label>
        {f.type === 'web' && (
          <label className="field">
            <span>URL</span>
            <input type="url" required placeholder="https://www.example.com" value={f.url} onChange={(e) => set({ url: e.target.value })} />
          </label>
        )}
        {f.type === 'agent' && (
          <label className="field">
            <span>Agent System Instructions</span>
            <textarea
              rows={4}
              placeholder="Describe how this agent should behave and respond..."
              value={f.systemPrompt}
              onChange={(e) => set({ systemPrompt: e.target.value })}
            />
          </label>
        )}
        <label className="field">
          <span>Short Description (optional)</span>
          <input type="text" placeholder="What do you use this app for?" value={f.description} onChange={(e) => set({ description: e.target.value })} />
        </label>
        <div className="modal-actions">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="primary-btn">
            {creating ? 'Create App' : 'Save Changes'}
          </button>
        </div>
      </form>
    </div>
  );
}

function WebPage({ app }: { app: CustomApp }) {
  const [address, setAddress] = useState(() => app.url || defaultAppAddress());
  const [reloads, setReloads] = useState(0);
  const [copied, setCopied] = useTransient<boolean>(COPIED_MS);
  const check = frameAddress(address, window.location.origin);
  const external = externalAddress(address);
  const openExternal = () => {
    if (external) window.open(external, '_blank', 'noopener,noreferrer');
  };
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 10, flex: 1, minHeight: 0 }}>
      <div style={{ ...row, flexWrap: 'nowrap' }}>
        <input
          type="url"
          aria-label="App address"
          value={address}
          style={{ flex: 1, minWidth: 0 }}
          onChange={(e) => setAddress(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && setReloads((n) => n + 1)}
        />
        <button type="button" title="Reload Frame" onClick={() => setReloads((n) => n + 1)}>
          Reload
        </button>
        <button type="button" onClick={() => void copyText(address).then((ok) => ok && setCopied(true))}>
          {copied ? 'Copied' : 'Copy Link'}
        </button>
        <button type="button" title="Open in External Default Browser" disabled={!external} onClick={openExternal}>
          Open External ↗
        </button>
      </div>
      {check.ok ? (
        <iframe
          key={reloads}
          title={app.name}
          src={check.href}
          sandbox={FRAME_SANDBOX}
          allow={FRAME_ALLOW}
          style={{ flex: 1, minHeight: 480, width: '100%', border: '1px solid var(--border-light)', borderRadius: 10, background: '#fff' }}
        />
      ) : (
        <div role="note" style={{ ...card, minHeight: 200, display: 'grid', placeItems: 'center', textAlign: 'center', color: 'var(--warning-text)' }}>
          ⚠️ {check.reason}
        </div>
      )}
      <div style={{ ...row, justifyContent: 'space-between' }}>
        <span style={muted}>Isolated sandbox frame. Cookies and local cache are separated.</span>
        <button type="button" disabled={!external} onClick={openExternal}>
          Blocked by X-Frame-Options? Open External Window ↗
        </button>
      </div>
    </div>
  );
}

function AgentPage({ app }: { app: CustomApp }) {
  const [prompt, setPrompt] = useState('');
  const [output, setOutput] = useState('');
  const [running, setRunning] = useState(false);
  const [copied, setCopied] = useTransient<boolean>(COPIED_MS);

  useEffect(() => {
    if (!running) return;
    const asked = prompt;
    const timer = setTimeout(() => {
      setOutput(agentOutput(app.name, asked, app.systemPrompt));
      setRunning(false);
    }, AGENT_RUN_MS);
    return () => clearTimeout(timer);
    // The prompt is read when the run starts; typing during the run does not restart it.
  }, [running]);

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 14 }}>
      <section style={card}>
        <h3 style={{ fontSize: '0.95rem', marginBottom: 6 }}>Agent System Instructions</h3>
        <p style={{ ...muted, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>{app.systemPrompt || AGENT_DEFAULT_INSTRUCTIONS}</p>
      </section>
      <form
        style={{ ...card, display: 'flex', flexDirection: 'column', gap: 8 }}
        onSubmit={(e) => {
          e.preventDefault();
          if (prompt.trim() && !running) setRunning(true);
        }}
      >
        <label className="field">
          <span>Task Prompt / Query</span>
          <textarea rows={4} placeholder="Ask your custom agent a question or assign a task..." value={prompt} onChange={(e) => setPrompt(e.target.value)} />
        </label>
        <button type="submit" className="primary-btn" disabled={running || !prompt.trim()} style={{ alignSelf: 'flex-start' }}>
          {running ? 'Running...' : 'Run Agent'}
        </button>
      </form>
      {output && (
        <section style={{ ...card, display: 'flex', flexDirection: 'column', gap: 8 }} aria-label="Output Response">
          <div style={{ ...row, justifyContent: 'space-between' }}>
            <h3 style={{ fontSize: '0.95rem' }}>Output Response</h3>
            <button type="button" onClick={() => void copyText(output).then((ok) => ok && setCopied(true))}>
              {copied ? 'Copied' : 'Copy Output'}
            </button>
          </div>
          <pre style={{ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', margin: 0, fontFamily: 'var(--font-mono)', fontSize: 13 }}>{output}</pre>
        </section>
      )}
    </div>
  );
}

function NotesPage({ app }: { app: CustomApp }) {
  const [notes, setNotes] = useState(() => initialNotes(app, readRawText(notesKey(app.id))));
  const [saved, setSaved] = useState(false);
  const [copied, setCopied] = useTransient<boolean>(COPIED_MS);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8, flex: 1, minHeight: 0 }}>
      <div style={{ ...row, justifyContent: 'space-between' }}>
        <span style={muted} aria-label="Notes figures">
          Word Count: {wordCount(notes)} • Characters: {characterCount(notes)}
          {saved && ' • Saved locally'}
        </span>
        <button type="button" onClick={() => void copyText(notes).then((ok) => ok && setCopied(true))}>
          {copied ? 'Copied' : 'Copy Notes'}
        </button>
      </div>
      <textarea
        aria-label="Notes"
        value={notes}
        style={{ flex: 1, minHeight: 420, width: '100%', fontFamily: 'var(--font-mono)', lineHeight: 1.6, resize: 'vertical' }}
        onChange={(e) => {
          setNotes(e.target.value);
          setSaved(setItemOrReport(notesKey(app.id), e.target.value));
        }}
      />
    </div>
  );
}

function Gallery({
  apps,
  onSelectApp,
  onDeleteApp,
  onCreate,
  onEdit,
}: {
  apps: CustomApp[];
  onSelectApp?: (id: string) => void;
  onDeleteApp?: (id: string) => void;
  onCreate: () => void;
  onEdit: (app: CustomApp) => void;
}) {
  const [filter, setFilter] = useState<GalleryFilter>('all');
  const [search, setSearch] = useState('');
  const shown = useMemo(() => galleryApps(apps, filter, search), [apps, filter, search]);
  const count = (f: GalleryFilter) => (f === 'all' ? apps.length : apps.filter((a) => a.type === f).length);

  return (
    <>
      <header style={{ ...row, justifyContent: 'space-between' }}>
        <div>
          <h1 className="view-title">My Apps</h1>
          <p className="view-subtitle">Pin your favorite web tools, custom agents, and private note workspaces.</p>
        </div>
        <button type="button" className="primary-btn" onClick={onCreate}>
          Create App
        </button>
      </header>
      {apps.length === 0 ? (
        <section style={{ ...card, textAlign: 'center', display: 'flex', flexDirection: 'column', gap: 10, alignItems: 'center', padding: 40 }}>
          <h2 style={{ fontSize: '1.2rem' }}>No Custom Apps Yet</h2>
          <p style={muted}>Pin your favorite web apps (Notion, GitHub, TradingView), custom AI agents, or private note workspaces.</p>
          <button type="button" className="primary-btn" onClick={onCreate}>
            + Create Your First App
          </button>
        </section>
      ) : (
        <>
          <div style={{ ...row, justifyContent: 'space-between' }}>
            <div style={row} role="group" aria-label="App filter">
              {GALLERY_FILTERS.map((f) => (
                <button key={f.id} type="button" aria-pressed={filter === f.id} style={choice(filter === f.id)} onClick={() => setFilter(f.id)}>
                  {f.label} ({count(f.id)})
                </button>
              ))}
            </div>
            <input type="search" aria-label="Search my apps" placeholder="Search my apps..." value={search} onChange={(e) => setSearch(e.target.value)} />
          </div>
          {shown.length === 0 ? (
            <p style={{ ...muted, textAlign: 'center', padding: 24 }}>No apps match your current filter.</p>
          ) : (
            <div className="card-grid">
              {shown.map((a) => (
                <div
                  key={a.id}
                  role="button"
                  tabIndex={0}
                  aria-label={a.name}
                  className="card"
                  style={{ cursor: 'pointer', display: 'flex', flexDirection: 'column', gap: 8 }}
                  onClick={() => onSelectApp?.(a.id)}
                  onKeyDown={(e) => e.key === 'Enter' && e.target === e.currentTarget && onSelectApp?.(a.id)}
                >
                  <div style={{ ...row, justifyContent: 'space-between', flexWrap: 'nowrap' }}>
                    <span style={{ ...row, flexWrap: 'nowrap', minWidth: 0 }}>
                      <span style={{ fontSize: 22 }} aria-hidden="true">
                        {a.icon || '⚡'}
                      </span>
                      <span style={{ minWidth: 0 }}>
                        <strong style={{ display: 'block', overflowWrap: 'anywhere' }}>{a.name}</strong>
                        <span className="card-category">{a.category || a.type}</span>
                      </span>
                    </span>
                    <span style={{ ...row, flexWrap: 'nowrap', gap: 4 }}>
                      <button
                        type="button"
                        title="Edit App"
                        onClick={(e) => {
                          e.stopPropagation();
                          onEdit(a);
                        }}
                      >
                        Edit
                      </button>
                      <button
                        type="button"
                        title="Delete App"
                        aria-label={`Delete ${a.name}`}
                        onClick={(e) => {
                          e.stopPropagation();
                          onDeleteApp?.(a.id);
                        }}
                      >
                        ✕
                      </button>
                    </span>
                  </div>
                  <p style={{ ...muted, overflowWrap: 'anywhere' }}>{a.description || a.url || 'Custom workspace'}</p>
                  <div style={{ ...row, justifyContent: 'space-between', fontSize: 12 }}>
                    <span style={muted}>Type: {a.type}</span>
                    <span style={{ color: 'var(--accent-text)', fontWeight: 700 }}>Open →</span>
                  </div>
                </div>
              ))}
            </div>
          )}
        </>
      )}
    </>
  );
}

export function MyAppCustomView({ app, allApps, onSelectApp, onAddApp, onEditApp, onDeleteApp, onOpenCreateModal }: MyAppCustomViewProps) {
  const apps = useMemo(() => (Array.isArray(allApps) ? allApps.filter((a) => appShape(a) !== undefined) : []), [allApps]);
  const [editor, setEditor] = useState<Editor | null>(null);
  const [fullscreen, setFullscreen] = useState(false);
  const shownApp = app && appShape(app) ? app : null;

  const save = (fields: EditorFields) => {
    if (!editor) return;
    if (editor.mode === 'create') {
      const created = createdApp(fields, new Date());
      if (!created) return;
      if (onAddApp) onAddApp(created);
      else onOpenCreateModal?.();
    } else {
      const edited = editedApp(editor.app, fields);
      if (!edited) return;
      onEditApp?.(edited);
    }
    setEditor(null);
  };

  const frame: CSSProperties = fullscreen
    ? { position: 'fixed', inset: 0, zIndex: 99999, background: 'var(--bg-main)', padding: '18px 24px', overflowY: 'auto' }
    : {};

  return (
    <div className="dashboard-view" style={{ minHeight: '100%', ...frame }}>
      {!shownApp ? (
        <Gallery
          apps={apps}
          onSelectApp={onSelectApp}
          onDeleteApp={onDeleteApp}
          onCreate={() => setEditor({ mode: 'create' })}
          onEdit={(a) => setEditor({ mode: 'edit', app: a })}
        />
      ) : (
        <>
          <header style={{ ...row, justifyContent: 'space-between' }}>
            <div style={{ ...row, minWidth: 0 }}>
              <button type="button" onClick={() => onSelectApp?.('')}>
                ← All Apps
              </button>
              <span style={{ fontSize: 24 }} aria-hidden="true">
                {shownApp.icon || '⚡'}
              </span>
              <div style={{ minWidth: 0 }}>
                <div style={row}>
                  <h1 style={{ fontSize: '1.3rem', overflowWrap: 'anywhere' }}>{shownApp.name}</h1>
                  <span style={badge('var(--accent-text)')}>{shownApp.category || shownApp.type}</span>
                </div>
                {shownApp.description && <p style={{ ...muted, overflowWrap: 'anywhere' }}>{shownApp.description}</p>}
              </div>
            </div>
            <div style={row}>
              <button type="button" title="Edit App Details" onClick={() => setEditor({ mode: 'edit', app: shownApp })}>
                Edit
              </button>
              <button type="button" onClick={() => setFullscreen((v) => !v)}>
                {fullscreen ? 'Exit Fullscreen' : 'Fullscreen'}
              </button>
            </div>
          </header>
          {/* A new app, or a changed one, starts its page afresh. */}
          {shownApp.type === 'web' && <WebPage key={pageKey(shownApp)} app={shownApp} />}
          {shownApp.type === 'agent' && <AgentPage key={pageKey(shownApp)} app={shownApp} />}
          {shownApp.type === 'doc' && <NotesPage key={pageKey(shownApp)} app={shownApp} />}
        </>
      )}
      {editor && <AppEditor editor={editor} onSave={save} onClose={() => setEditor(null)} />}
    </div>
  );
}
