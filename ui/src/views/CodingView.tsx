import { useEffect, useState } from 'react';
import { useToast } from './office/useToast';
import { NotebookTool } from './coding/NotebookTool';
import { RunnerTool } from './coding/RunnerTool';
import { ApiTesterTool, DiffAuditTool } from './coding/SimulatedTools';
import './viewsD.css';

const TOOLS = [
  { id: 'notebook', label: 'Notebooks', line: 'Notebooks: Write, explain, and test code side-by-side with your local AI assistant.' },
  { id: 'runner', label: 'Runner', line: 'Runner: Execute TypeScript, Python, or Rust snippets safely in a local sandbox.' },
  { id: 'contract-tester', label: 'API Tester', line: 'API Tester: Send local REST/JSON-RPC requests and inspect headers & payloads.' },
  { id: 'diff-inspector', label: 'Diff Audit', line: 'Diff Audit: Compare before/after code diffs and run a local security & bug check.' },
] as const;

const TOAST_MS = 3000;

export function CodingView({ initialTool }: { initialTool?: string }) {
  const [tool, setTool] = useState(initialTool || 'notebook');
  // A tool stays mounted once opened, so its unsaved state (the conversation, a run) survives a tab switch.
  const [visited, setVisited] = useState<ReadonlySet<string>>(() => new Set([tool]));
  if (!visited.has(tool)) setVisited(new Set([...visited, tool]));
  const [toast, setToast] = useToast();
  const showToast = (message: string) => setToast(message, TOAST_MS);

  useEffect(() => {
    if (initialTool) setTool(initialTool);
  }, [initialTool]);

  return (
    <div className="dashboard-view coding-view">
      <header>
        <h1 className="view-title">Coding</h1>
        {TOOLS.map((t) => (
          <p key={t.id} className="view-subtitle">{t.line}</p>
        ))}
      </header>
      <div className="vd-tabs" role="tablist" aria-label="Coding tools">
        {TOOLS.map((t) => (
          <button key={t.id} type="button" role="tab" aria-selected={tool === t.id} className={tool === t.id ? 'active' : ''} onClick={() => setTool(t.id)}>
            {t.label}
          </button>
        ))}
      </div>
      {TOOLS.map(({ id }) =>
        visited.has(id) ? (
          <div key={id} hidden={tool !== id}>
            {id === 'notebook' && <NotebookTool showToast={showToast} />}
            {id === 'runner' && <RunnerTool />}
            {id === 'contract-tester' && <ApiTesterTool />}
            {id === 'diff-inspector' && <DiffAuditTool showToast={showToast} />}
          </div>
        ) : null,
      )}
      {toast && <div className="vd-toast" role="status">{toast}</div>}
    </div>
  );
}
