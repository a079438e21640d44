import { useState } from 'react';
import { SovereignStorage } from '../../../storage/sovereignStorage';
import { useStoredFields } from '../storedFields';
import type { OfficeToolProps } from '../toolContract';
import {
  ACTIONS,
  READY_LOG,
  SEED_WORKFLOWS,
  TRIGGERS,
  WORKFLOWS_KEY,
  dryRunLog,
  newRule,
  newStep,
  stepCount,
  workflowsShape,
  type ActionCode,
  type TriggerCode,
  type WorkflowRule,
  type WorkflowStep,
} from '../workflows';
import { useProgressiveCount } from '../../useProgressiveCount';
import '../../viewsD.css';

// A screenful of rule cards first, then more per frame.
const FIRST_CARDS = 10;
const CARDS_PER_FRAME = 30;

export function WorkflowAutomatorTool(_props: OfficeToolProps) {
  const [rules, setRules] = useState<WorkflowRule[]>(() => SovereignStorage.readChecked(WORKFLOWS_KEY, workflowsShape, [...SEED_WORKFLOWS]));
  const [selectedId, setSelectedId] = useState('wf-1');
  const [log, setLog] = useState(READY_LOG);
  const shownCards = useProgressiveCount(rules.length, FIRST_CARDS, CARDS_PER_FRAME);
  useStoredFields({ [WORKFLOWS_KEY]: rules });

  const shown = rules.find((r) => r.id === selectedId) ?? rules[0];
  const edit = (changes: Partial<WorkflowRule>) => setRules((list) => list.map((r) => (r.id === shown.id ? { ...r, ...changes } : r)));
  const editStep = (id: string, changes: Partial<WorkflowStep>) =>
    edit({ steps: shown.steps.map((s) => (s.id === id ? { ...s, ...changes } : s)) });

  const add = () => {
    const rule = newRule(rules, Date.now());
    setRules((list) => [...list, rule]);
    setSelectedId(rule.id);
  };

  const remove = (id: string) => {
    const rest = rules.filter((r) => r.id !== id);
    setRules(rest);
    if (id === shown?.id && rest.length) setSelectedId(rest[0].id);
  };

  return (
    <div style={{ display: 'grid', gridTemplateColumns: 'minmax(240px, 300px) 1fr', gap: 16, alignItems: 'start' }}>
      <section aria-label="Workflows" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        <div className="vd-row vd-spread">
          <h2 style={{ fontSize: '1rem' }}>Workflows ({rules.length})</h2>
          <button type="button" onClick={add}>+ Add</button>
        </div>
        {rules.length === 0 && (
          <p className="empty-note">
            No workflows yet. Click <strong>+ Add</strong> to create one.
          </p>
        )}
        {rules.slice(0, shownCards).map((rule) => (
          <div key={rule.id} className={`vd-list-card${rule.id === shown?.id ? ' active' : ''}`}>
            <button type="button" className="vd-card-select" aria-pressed={rule.id === shown?.id} onClick={() => setSelectedId(rule.id)}>
              <span style={{ display: 'block', fontWeight: 600 }}>{rule.name}</span>
              <span style={{ display: 'block', fontSize: 12, color: 'var(--text-dim)' }}>
                {stepCount(rule.steps.length)}
                {' • '}
                {rule.enabled ? 'Active' : 'Paused'}
              </span>
            </button>
            <button
              type="button"
              title="Delete workflow"
              aria-label={`Delete workflow ${rule.name}`}
              onClick={() => remove(rule.id)}
            >
              ✕
            </button>
          </div>
        ))}
      </section>

      {shown && (
        <section aria-label="Workflow editor" className="vd-panel">
          <div className="vd-row vd-wrap">
            <input aria-label="Workflow name" style={{ flex: 1, minWidth: 200 }} value={shown.name} onChange={(e) => edit({ name: e.target.value })} />
            <button type="button" aria-pressed={shown.enabled} onClick={() => edit({ enabled: !shown.enabled })}>
              {shown.enabled ? '● Active' : '⏸ Paused'}
            </button>
            <button type="button" className="primary-btn" onClick={() => setLog(dryRunLog(shown, new Date().toLocaleTimeString()))}>
              ▶ Run Test
            </button>
          </div>
          <label className="field">
            <span className="vd-section-title">1. TRIGGER (WHEN THIS HAPPENS)</span>
            <select aria-label="Trigger" value={shown.trigger} onChange={(e) => edit({ trigger: e.target.value as TriggerCode })}>
              {TRIGGERS.map(([code, label]) => <option key={code} value={code}>{label}</option>)}
            </select>
          </label>
          <label className="field">
            <span className="vd-section-title">2. FILTER / CONDITION</span>
            <input
              aria-label="Condition"
              value={shown.condition}
              placeholder="e.g. Sender is VIP or Battery > 40%"
              onChange={(e) => edit({ condition: e.target.value })}
            />
          </label>
          <div className="vd-row vd-spread">
            <span className="vd-section-title">3. Action Steps ({shown.steps.length})</span>
            <button type="button" onClick={() => edit({ steps: [...shown.steps, newStep(shown.steps, Date.now())] })}>+ Add Step</button>
          </div>
          {shown.steps.map((step, i) => (
            <div key={step.id} className="vd-step" role="group" aria-label={`Step ${i + 1}`}>
              <span className="vd-mono">#{i + 1}</span>
              <select aria-label="Action" value={step.action} onChange={(e) => editStep(step.id, { action: e.target.value as ActionCode })}>
                {ACTIONS.map(([code, label]) => <option key={code} value={code}>{label}</option>)}
              </select>
              <input
                aria-label="Step note"
                value={step.note}
                placeholder="Step details (e.g. reply tone or destination folder)..."
                onChange={(e) => editStep(step.id, { note: e.target.value })}
              />
              <button type="button" title="Remove step" onClick={() => edit({ steps: shown.steps.filter((s) => s.id !== step.id) })}>
                ✕
              </button>
            </div>
          ))}
          <pre className="vd-log" aria-label="Test log">{log}</pre>
        </section>
      )}
    </div>
  );
}
