// RozeVazavi: the office and creator suite. One frame in three modes, the tool strip, the file-action
// bar, maximise and pop-out, and one status toast; the tools themselves come from the registry.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { onStorageFull, STORAGE_FULL_TEXT } from '../storage/storageFull';
import { FILE_ACTION_EVENT, type FileAction, type FileActionDetail, type OfficeFileHooks } from './office/toolContract';
import { CREATOR_SHIELD_TOOL, isOfficeToolId, OFFICE_TOOLS, officeTool, WORKFLOW_AUTOMATOR_TOOL } from './office/toolRegistry';
import { ToolHost } from './office/ToolHost';
import { useToast } from './office/useToast';

export type StudioMode = 'office' | 'apps' | 'workflows';

export interface AppStudioViewProps {
  mode: StudioMode | string;
  initialTool?: string;
  /** Told the tool chosen in the strip, so that what names the view (the crumb) follows it. */
  onToolChange?: (tool: string) => void;
}

const DEFAULT_TOOL = 'document-editor';
const POPUP_FEATURES = 'width=1360,height=880,menubar=no,toolbar=no,location=no,status=no';
const UNIVERSAL_INPUT_ID = 'rozevazavi-universal-open-input';
const STORAGE_FULL_TOAST_MS = 5000;

const HEADINGS: Record<'apps' | 'workflows', { kicker: string; title: string; line: string }> = {
  workflows: {
    kicker: 'Agents & Automation',
    title: 'Workflows & Automations',
    line: 'Automate local agent triggers, file triage, and approval-gated background actions.',
  },
  apps: {
    kicker: 'Media Provenance & Security',
    title: 'Rorozar Odirer',
    line: 'Protect original artwork and media with local Glaze, Nightshade, and C2PA shielding.',
  },
};

/** The tool a mode shows when the mode or the requested tool changes. */
export function toolForMode(mode: string, initialTool: string | undefined, current: string): string {
  if (mode === 'workflows') return WORKFLOW_AUTOMATOR_TOOL.id;
  if (mode === 'apps') return CREATOR_SHIELD_TOOL.id;
  if (initialTool && isOfficeToolId(initialTool)) return initialTool;
  return isOfficeToolId(current) ? current : DEFAULT_TOOL;
}

function initialToolFor(mode: string, initialTool: string | undefined): string {
  if (mode === 'apps') return CREATOR_SHIELD_TOOL.id;
  if (mode === 'workflows') return WORKFLOW_AUTOMATOR_TOOL.id;
  return initialTool || DEFAULT_TOOL;
}

function stripButtonStyle(active: boolean): CSSProperties {
  return active
    ? {
        height: 34,
        padding: '0 14px',
        background: 'var(--primary-accent)',
        color: '#fff',
        border: '1px solid var(--primary-accent)',
        boxShadow: '0 0 12px var(--primary-accent-glow)',
        borderRadius: 8,
      }
    : { height: 34, padding: '0 14px', background: 'transparent', color: 'var(--text-muted)', border: '1px solid transparent', borderRadius: 8 };
}

const barButton: CSSProperties = { height: 34, padding: '0 12px', borderRadius: 8, fontSize: '0.82rem' };

export function AppStudioView({ mode, initialTool, onToolChange }: AppStudioViewProps) {
  const [tool, setTool] = useState(() => initialToolFor(mode, initialTool));
  const [maximised, setMaximised] = useState(false);
  const [toast, showToast] = useToast();
  const [visited, setVisited] = useState<string[]>([]);
  const hooks = useRef(new Map<string, OfficeFileHooks>());
  const openInput = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    setTool((current) => toolForMode(mode, initialTool, current));
  }, [mode, initialTool]);

  // Kept-mounted tools stay once shown.
  useEffect(() => {
    if (officeTool(tool)?.keepMounted) setVisited((v) => (v.includes(tool) ? v : [...v, tool]));
  }, [tool]);

  useEffect(() => onStorageFull(() => showToast(STORAGE_FULL_TEXT, STORAGE_FULL_TOAST_MS)), [showToast]);

  useEffect(() => {
    if (!maximised) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setMaximised(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [maximised]);

  // One bound registration function per tool id, stable across renders.
  const hookSetters = useMemo(() => new Map<string, (h: OfficeFileHooks | null) => void>(), []);
  const setFileHooksFor = useCallback(
    (id: string) => {
      let setter = hookSetters.get(id);
      if (!setter) {
        setter = (h) => {
          if (h) hooks.current.set(id, h);
          else hooks.current.delete(id);
        };
        hookSetters.set(id, setter);
      }
      return setter;
    },
    [hookSetters],
  );

  const sendFileAction = (detail: FileActionDetail) => {
    window.dispatchEvent(new CustomEvent<FileActionDetail>(FILE_ACTION_EVENT, { detail }));
  };

  const fileAction = (action: FileAction) => {
    const own = hooks.current.get(tool)?.[action];
    if (action === 'new') {
      if (own) own();
      else sendFileAction({ tool, action });
      showToast(`Started new ${tool} workspace`, 2500);
    } else if (action === 'open') {
      if (own) own();
      else if (officeTool(tool)?.openByEvent) sendFileAction({ tool, action });
      else openInput.current?.click();
    } else if (own) {
      own();
    } else {
      sendFileAction({ tool, action });
      showToast(`Saved ${tool} snapshot locally`, 2500);
    }
  };

  const onUniversalFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    if (!file) return;
    const content = await file.text();
    sendFileAction({ tool, action: 'open', name: file.name, content });
    showToast(`Opened "${file.name}" in ${tool}`, 2800);
    input.value = '';
  };

  const popOut = () => {
    const url = new URL(window.location.href);
    url.searchParams.set('popout', tool);
    window.open(url.toString(), `quorvane_${tool}_${Date.now()}`, POPUP_FEATURES);
  };

  const renderTool = (id: string, shown: boolean): ReactNode => {
    const entry = officeTool(id);
    if (!entry) return null;
    return (
      <div key={id} data-tool={id} style={shown ? undefined : { display: 'none' }}>
        <ToolHost tool={entry} props={{ showToast, setFileHooks: setFileHooksFor(id), active: shown }} />
      </div>
    );
  };

  const current = officeTool(tool);
  // One keyed list, so a kept tool is never remounted when another one is shown.
  const mounted = current && !visited.includes(tool) ? [...visited, tool] : visited;
  const frameStyle: CSSProperties = maximised
    ? { position: 'fixed', inset: 0, zIndex: 9990, background: 'var(--bg-main)', padding: '18px 24px', overflowY: 'auto' }
    : { maxWidth: 1440, margin: '0 auto', padding: '24px 32px', width: '100%' };

  return (
    <div className="dashboard-view" style={{ ...frameStyle, gap: 16 }}>
      {mode === 'office' ? (
        <header style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
          <div>
            <h1 className="view-title">RozeVazavi</h1>
            <p className="view-subtitle">Local documents, spreadsheets, tasks, encrypted mail, and private browser.</p>
          </div>
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 10, alignItems: 'center', justifyContent: 'space-between' }}>
            <nav
              aria-label="Office tools"
              style={{
                display: 'flex',
                flexWrap: 'wrap',
                gap: 4,
                padding: 4,
                background: 'var(--bg-input)',
                border: '1px solid var(--border-light)',
                borderRadius: 10,
              }}
            >
              {OFFICE_TOOLS.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  aria-pressed={t.id === tool}
                  style={stripButtonStyle(t.id === tool)}
                  onClick={() => {
                    setTool(t.id);
                    onToolChange?.(t.id);
                  }}
                >
                  {t.label}
                </button>
              ))}
            </nav>
            <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
              <input
                id={UNIVERSAL_INPUT_ID}
                ref={openInput}
                type="file"
                accept=".txt,.md,.csv,.json,.html"
                hidden
                onChange={(e) => void onUniversalFile(e.currentTarget)}
              />
              <button type="button" style={barButton} title="Create new item in active app" onClick={() => fileAction('new')}>
                📄 New
              </button>
              <button type="button" style={barButton} title="Open local file into active app" onClick={() => fileAction('open')}>
                📂 Open
              </button>
              <button type="button" style={barButton} title="Save active app state" onClick={() => fileAction('save')}>
                💾 Save
              </button>
              {maximised ? (
                <button type="button" style={barButton} title="Restore view (Esc)" onClick={() => setMaximised(false)}>
                  🗗 Restore (Esc)
                </button>
              ) : (
                <button type="button" style={barButton} title="Maximize active app" onClick={() => setMaximised(true)}>
                  ⛶ Maximize
                </button>
              )}
              <button type="button" style={barButton} title="Open active app in a standalone window" onClick={popOut}>
                ↗ Pop Out
              </button>
            </div>
          </div>
        </header>
      ) : (
        <header>
          <div style={{ color: 'var(--primary-accent)', fontSize: '0.75rem', fontWeight: 700, letterSpacing: '0.08em', textTransform: 'uppercase' }}>
            {HEADINGS[mode === 'apps' ? 'apps' : 'workflows'].kicker}
          </div>
          <h1 className="view-title">{HEADINGS[mode === 'apps' ? 'apps' : 'workflows'].title}</h1>
          <p className="view-subtitle">{HEADINGS[mode === 'apps' ? 'apps' : 'workflows'].line}</p>
        </header>
      )}
      <section aria-label="Active app" style={{ minWidth: 0 }}>
        {mounted.map((id) => renderTool(id, id === tool))}
      </section>
      {toast !== null && (
        <div
          role="status"
          style={{
            position: 'fixed',
            right: 24,
            bottom: 24,
            zIndex: 9999,
            background: 'var(--bg-surface)',
            border: '1px solid var(--primary-accent)',
            boxShadow: '0 10px 30px rgba(0, 0, 0, 0.25)',
            borderRadius: 10,
            padding: '10px 16px',
            color: 'var(--text-main)',
            maxWidth: 420,
          }}
        >
          ✨ {toast}
        </div>
      )}
    </div>
  );
}
