import { useRef, useState, type ChangeEvent } from 'react';
import { Modal } from '../dialogs/Modal';
import type { CustomAgent } from '../root/defaults';
import { TAX_PREP_DISCLAIMER, isTaxPrepAgent } from '../chat/pipeline';
import { localTimeOfDay } from '../time';
import { downloadFile } from './office/download';
import { useToast } from './office/useToast';
import {
  AGENT_RULES_KEY,
  AGENT_RUNS_KEY,
  AGENT_SCHEDULES_KEY,
  DEFAULT_RULES,
  GRILL_QUESTIONS,
  ROBUST_CHOICES,
  SCHEDULES,
  SCHEDULE_LABELS,
  agentBundle,
  applyGrill,
  briefRun,
  bundleFileName,
  cardSchedule,
  filterPresets,
  importBundle,
  withImported,
  installPreset,
  isPresetInstalled,
  limitText,
  promptPreview,
  readAllRules,
  readRuns,
  readSchedules,
  statusLabel,
  withRun,
  writeRawJson,
  type AgentRules,
  type Schedule,
} from './agents/agentLogic';
import { CURATED_AGENT_PRESETS, PRESET_CATEGORIES, type AgentPreset } from './agents/presets';
import { useProgressiveCount } from './useProgressiveCount';
import './viewsD.css';

export { CURATED_AGENT_PRESETS, TAX_PREP_DISCLAIMER, isTaxPrepAgent };

type Setter<T> = (value: T | ((old: T) => T)) => void;

export interface AgentBuilderProps {
  customAgents: CustomAgent[];
  setCustomAgents: Setter<CustomAgent[]>;
  newAgentName: string;
  setNewAgentName: (v: string) => void;
  newAgentPrompt: string;
  setNewAgentPrompt: Setter<string>;
  newAgentSchedule: string;
  setNewAgentSchedule: (v: string) => void;
  newAgentLimitMode: string;
  setNewAgentLimitMode: (v: string) => void;
  newAgentLimitValue: string;
  setNewAgentLimitValue: (v: string) => void;
  handleSaveAgent: () => void;
  toggleAgentStatus: (id: string) => void;
  topUpAgentTime: (id: string) => void;
  onOpenWorkflowAutomator?: () => void;
}

const TOAST_MS = 3500;
const RUN_TOAST_MS = 5000;
// Agent cards are heavy (a select, five buttons, a switch): the few in view first, then more per frame.
const FIRST_AGENT_CARDS = 6;
const AGENT_CARDS_PER_FRAME = 24;

interface EditForm extends AgentRules {
  name: string;
  systemPrompt: string;
  schedule: Schedule;
}

const RULE_SWITCHES: [keyof AgentRules, string][] = [
  ['prioritizeTags', 'Prioritize & tag matching messages'],
  ['draftReplyQueue', 'Draft reply & queue for human approval'],
  ['postToBrief', 'Include highlights in Daily Brief'],
  ['autoArchiveLowPriority', 'Flag low-priority clutter for archive'],
];

export function AgentBuilderView(props: AgentBuilderProps) {
  const agents = props.customAgents;
  const [mode, setMode] = useState<'presets' | 'custom'>('presets');
  const [category, setCategory] = useState<string>('All');
  const [search, setSearch] = useState('');
  const [toast, showToast] = useToast();
  const [warning, setWarning] = useState<string | null>(null);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [form, setForm] = useState<EditForm | null>(null);
  const [grillOpen, setGrillOpen] = useState(false);
  const [question, setQuestion] = useState(0);
  const [choices, setChoices] = useState<number[]>([...ROBUST_CHOICES]);
  const [lastScore, setLastScore] = useState<number | null>(null);
  const [schedules, setSchedules] = useState(readSchedules);
  const importInput = useRef<HTMLInputElement>(null);
  const shownAgents = useProgressiveCount(mode === 'custom' ? agents.length : 0, FIRST_AGENT_CARDS, AGENT_CARDS_PER_FRAME);

  const raiseTaxWarning = () => setWarning(`⚠️ ${TAX_PREP_DISCLAIMER}`);

  const install = (preset: AgentPreset) => {
    const next = installPreset(agents, preset);
    if (!next) {
      showToast(`"${preset.name}" is already installed in your active agents!`, TOAST_MS);
      return;
    }
    props.setCustomAgents(next);
    if (isTaxPrepAgent(preset)) raiseTaxWarning();
    showToast(`Installed "${preset.name}" successfully! Available in chat & background mining.`, TOAST_MS);
  };

  const exportBundle = () => {
    const now = new Date();
    downloadFile(bundleFileName(now.getTime()), 'application/json', [agentBundle(agents, now)]);
    showToast('Exported agent bundle as JSON.', TOAST_MS);
  };

  const importFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    const result = importBundle(await file.text(), agents);
    if (result.kind === 'alert') {
      window.alert(result.message);
      return;
    }
    props.setCustomAgents((current) => withImported(current, result.added));
    showToast(`Imported ${result.count} agents successfully!`, TOAST_MS);
  };

  const applyInterview = () => {
    const result = applyGrill(props.newAgentPrompt, choices);
    if (result.prompt !== props.newAgentPrompt) props.setNewAgentPrompt(result.prompt);
    setLastScore(result.score);
    setGrillOpen(false);
    showToast(result.toast, TOAST_MS);
  };

  const changeSchedule = (agent: CustomAgent, value: Schedule) => {
    const next = { ...readSchedules(), [agent.id]: value };
    if (!writeRawJson(AGENT_SCHEDULES_KEY, next)) return;
    setSchedules(next);
    showToast(`Schedule for "${agent.name}" set to ${value}`, TOAST_MS);
  };

  const start = (agent: CustomAgent) => {
    if (agent.status !== 'running' && isTaxPrepAgent(agent)) raiseTaxWarning();
    props.toggleAgentStatus(agent.id);
  };

  const runToBrief = (agent: CustomAgent) => {
    const now = new Date();
    const { run, toast: text, tax } = briefRun(agent, `run-${now.getTime()}`, localTimeOfDay(now));
    if (!writeRawJson(AGENT_RUNS_KEY, withRun(readRuns(), run))) return;
    if (tax) raiseTaxWarning();
    showToast(text, RUN_TOAST_MS);
  };

  const toggleEdit = (agent: CustomAgent) => {
    if (editingId === agent.id) {
      setEditingId(null);
      return;
    }
    const rules = readAllRules()[agent.id] ?? DEFAULT_RULES;
    setForm({ name: agent.name, systemPrompt: agent.systemPrompt, schedule: cardSchedule(agent, schedules), ...rules });
    setEditingId(agent.id);
  };

  const saveEdit = (agent: CustomAgent) => {
    if (!form) return;
    const name = form.name.trim() || agent.name;
    props.setCustomAgents((list) =>
      list.map((a) => (a.id === agent.id ? { ...a, name, systemPrompt: form.systemPrompt, schedule: form.schedule } : a)),
    );
    const { priorityKeywords, prioritizeTags, draftReplyQueue, postToBrief, autoArchiveLowPriority } = form;
    writeRawJson(AGENT_RULES_KEY, {
      ...readAllRules(),
      [agent.id]: { priorityKeywords, prioritizeTags, draftReplyQueue, postToBrief, autoArchiveLowPriority },
    });
    setEditingId(null);
    showToast(`✓ Saved updated rules & priority options for "${name}".`, TOAST_MS);
  };

  const presets = filterPresets(CURATED_AGENT_PRESETS, category, search);
  const q = GRILL_QUESTIONS[question];

  return (
    <div className="dashboard-view agent-builder">
      <header className="vd-header">
        <div>
          <h1 className="view-title">Agent Marketplace &amp; Studio</h1>
          <p className="view-subtitle">
            Deploy local-first autonomous agents for RAG indexing, RozeVazavi workflows, code review, Dira Vodivu digests, and
            privacy-first operations.
          </p>
        </div>
        <div className="vd-actions">
          <div className="vd-segmented" role="group" aria-label="Mode">
            <button type="button" className={mode === 'presets' ? 'active' : ''} onClick={() => setMode('presets')}>
              Marketplace
            </button>
            <button type="button" className={mode === 'custom' ? 'active' : ''} onClick={() => setMode('custom')}>
              Agent Builder ({agents.length})
            </button>
          </div>
          <button type="button" onClick={exportBundle}>Export</button>
          <button type="button" onClick={() => importInput.current?.click()}>Import</button>
          <input ref={importInput} type="file" accept=".json" hidden aria-label="Import agent bundle" onChange={(e) => void importFile(e)} />
          {props.onOpenWorkflowAutomator && (
            <button type="button" onClick={props.onOpenWorkflowAutomator}>Automations</button>
          )}
        </div>
      </header>

      {warning && (
        <div className="vd-warning" role="alert">
          <span>{warning}</span>
          <button type="button" aria-label="Dismiss warning" onClick={() => setWarning(null)}>✕</button>
        </div>
      )}

      {mode === 'presets' ? (
        <section aria-label="Marketplace">
          <div className="vd-toolbar">
            {PRESET_CATEGORIES.map((c) => (
              <button key={c} type="button" className={`vd-chip${category === c ? ' active' : ''}`} onClick={() => setCategory(c)}>
                {c}
              </button>
            ))}
            <div className="vd-search">
              <input type="search" placeholder="Search Marketplace..." value={search} onChange={(e) => setSearch(e.target.value)} />
              {search && (
                <button type="button" aria-label="Clear search" onClick={() => setSearch('')}>✕</button>
              )}
            </div>
          </div>
          <div className="card-grid">
            {presets.map((p) => (
              <article key={p.id} className="card" aria-label={p.name}>
                <div className="card-category">{p.category} • {p.badge}</div>
                <div className="card-title"><span aria-hidden="true">{p.icon}</span>{p.name}</div>
                <p className="card-subtitle">{p.description}</p>
                <dl className="vd-facts">
                  <dt>Schedule:</dt><dd>{p.defaultSchedule}</dd>
                  <dt>Resource Limit:</dt><dd>{limitText(p.limitMode, p.limitValue)}</dd>
                </dl>
                {isPresetInstalled(p, agents) ? (
                  <div className="vd-installed">✓ Installed &amp; Active in Swarm</div>
                ) : (
                  <button type="button" className="primary-btn" onClick={() => install(p)}>Install Agent</button>
                )}
              </article>
            ))}
          </div>
        </section>
      ) : (
        <section aria-label="Agent Builder" className="vd-builder">
          <form
            className="vd-panel"
            aria-label="Create Custom AI Agent"
            onSubmit={(e) => {
              e.preventDefault();
              props.handleSaveAgent();
            }}
          >
            <h2>Create Custom AI Agent</h2>
            <label className="field">
              <span>Agent Name</span>
              <input value={props.newAgentName} placeholder="e.g. Legal Research Bot" onChange={(e) => props.setNewAgentName(e.target.value)} />
            </label>
            <label className="field">
              <span>System Prompt (Instructions)</span>
              <textarea
                rows={4}
                value={props.newAgentPrompt}
                placeholder="You are an expert legal researcher..."
                onChange={(e) => props.setNewAgentPrompt(e.target.value)}
              />
            </label>
            <div className="vd-row">
              <label className="field">
                <span>Schedule Options</span>
                <select value={props.newAgentSchedule} onChange={(e) => props.setNewAgentSchedule(e.target.value)}>
                  <option value="Automatically">Automatically (Continuous)</option>
                  <option value="Once per day">Once per day (Cron)</option>
                  <option value="User Directed">User Directed (Manual)</option>
                </select>
              </label>
              <label className="field">
                <span>Local Resource Limit</span>
                <select value={props.newAgentLimitMode} onChange={(e) => props.setNewAgentLimitMode(e.target.value)}>
                  <option value="time">Time Limited (Minutes)</option>
                  <option value="cpu">CPU Bounded (%)</option>
                </select>
              </label>
              <label className="field">
                <span>Limit Value</span>
                <input type="number" value={props.newAgentLimitValue} onChange={(e) => props.setNewAgentLimitValue(e.target.value)} />
              </label>
            </div>
            <div className="vd-row">
              <button
                type="button"
                onClick={() => {
                  setQuestion(0);
                  setGrillOpen(true);
                }}
              >
                🎯 Grill Me (Edge Audit){lastScore !== null ? ` ${lastScore}%` : ''}
              </button>
              <button type="submit" className="primary-btn">Save Agent</button>
            </div>
          </form>

          <h2>Your Local Auto-Agents ({agents.length})</h2>
          <div className="vd-agent-list">
            {agents.slice(0, shownAgents).map((agent) => {
              const timed = agent.limitMode === 'time';
              const spent = timed && agent.timeRemaining <= 0;
              return (
                <article key={agent.id} className="card vd-agent-card" aria-label={agent.name}>
                  <div className="vd-row vd-spread">
                    <div className="card-title">{agent.name}</div>
                    <span className={`vd-status ${agent.status}`}>{statusLabel(agent.status)}</span>
                  </div>
                  <p className="card-subtitle">{promptPreview(agent.systemPrompt)}</p>
                  <dl className="vd-facts">
                    <dt>Resource Constraint:</dt>
                    <dd>{timed ? `${agent.limitValue} Mins` : `${agent.limitValue}% CPU`}</dd>
                    {timed && (
                      <>
                        <dt>Time Remaining:</dt>
                        <dd>{agent.timeRemaining.toFixed(1)} Mins</dd>
                      </>
                    )}
                  </dl>
                  <label className="vd-inline">
                    <span>Schedule:</span>
                    <select value={cardSchedule(agent, schedules)} onChange={(e) => changeSchedule(agent, e.target.value as Schedule)}>
                      {SCHEDULES.map((s) => (
                        <option key={s} value={s}>{SCHEDULE_LABELS[s]}</option>
                      ))}
                    </select>
                  </label>
                  <div className="vd-row vd-wrap">
                    <button type="button" className="primary-btn" disabled={spent} onClick={() => start(agent)}>
                      {agent.status === 'running' ? 'Halt Compute' : 'Start Agent'}
                    </button>
                    <button type="button" title="Run once and post a draft summary to Daily Brief" onClick={() => runToBrief(agent)}>
                      ▶ Run → Brief
                    </button>
                    {timed && (
                      <button type="button" title="Reset Time Allocation" onClick={() => props.topUpAgentTime(agent.id)}>Reset Time</button>
                    )}
                    <button type="button" onClick={() => toggleEdit(agent)}>✏️ Edit</button>
                    <label className="switch" title="Toggle Chat Persona Visibility">
                      <input
                        type="checkbox"
                        aria-label={`Chat persona ${agent.name}`}
                        checked={agent.active}
                        onChange={() =>
                          props.setCustomAgents((list) => list.map((a) => (a.id === agent.id ? { ...a, active: !a.active } : a)))
                        }
                      />
                      <span className="slider" />
                    </label>
                  </div>
                  {editingId === agent.id && form && (
                    <div className="vd-edit" role="group" aria-label="Edit Running Agent Rules & Approval Options">
                      <h3>Edit Running Agent Rules &amp; Approval Options</h3>
                      <label className="field">
                        <span>Agent Name</span>
                        <input value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
                      </label>
                      <label className="field">
                        <span>Schedule</span>
                        <select value={form.schedule} onChange={(e) => setForm({ ...form, schedule: e.target.value as Schedule })}>
                          <option value="manual">Manual</option>
                          <option value="hourly">Hourly</option>
                          <option value="daily">Daily (8:00 AM)</option>
                        </select>
                      </label>
                      <label className="field">
                        <span>Priority Rules / Messages to Prioritize (comma-separated senders, subjects, or topics)</span>
                        <input
                          value={form.priorityKeywords}
                          placeholder="e.g. boss@company.com, invoices, contract renewals, server alerts"
                          onChange={(e) => setForm({ ...form, priorityKeywords: e.target.value })}
                        />
                      </label>
                      {RULE_SWITCHES.map(([key, label]) => (
                        <label key={key} className="vd-inline">
                          <input type="checkbox" checked={form[key] as boolean} onChange={(e) => setForm({ ...form, [key]: e.target.checked })} />
                          <span>{label}</span>
                        </label>
                      ))}
                      <label className="field">
                        <span>Instructions (System Prompt)</span>
                        <textarea rows={3} value={form.systemPrompt} onChange={(e) => setForm({ ...form, systemPrompt: e.target.value })} />
                      </label>
                      <div className="vd-row">
                        <button type="button" onClick={() => setEditingId(null)}>Cancel</button>
                        <button type="button" className="primary-btn" onClick={() => saveEdit(agent)}>Save Changes</button>
                      </div>
                    </div>
                  )}
                </article>
              );
            })}
          </div>
        </section>
      )}

      {grillOpen && (
        <Modal label="Grill Me — Edge-Case Architecture Interview" onClose={() => setGrillOpen(false)} wide>
          <div className="vd-row vd-spread">
            <h2>Grill Me — Edge-Case Architecture Interview</h2>
            <button type="button" aria-label="Close" onClick={() => setGrillOpen(false)}>✕</button>
          </div>
          <p className="modal-lead">
            Question {question + 1} of {GRILL_QUESTIONS.length} • Stress-testing agent reliability before swarm deployment
          </p>
          <h3>{q.question}</h3>
          <p className="modal-lead">{q.explanation}</p>
          <div className="vd-options" role="radiogroup" aria-label={q.question}>
            {q.options.map((option, i) => (
              <button
                key={option.label}
                type="button"
                role="radio"
                aria-checked={choices[question] === i}
                className={`vd-option${choices[question] === i ? ' active' : ''}`}
                onClick={() => setChoices((c) => c.map((v, k) => (k === question ? i : v)))}
              >
                <span>{option.label}</span>
                <span className="vd-score">{option.score}% Robust</span>
              </button>
            ))}
          </div>
          <div className="modal-actions">
            <button type="button" disabled={question === 0} onClick={() => setQuestion((n) => n - 1)}>← Back</button>
            {question < GRILL_QUESTIONS.length - 1 ? (
              <button type="button" className="primary-btn" onClick={() => setQuestion((n) => n + 1)}>Next Question →</button>
            ) : (
              <button type="button" className="primary-btn" onClick={applyInterview}>Auto-Harden &amp; Apply Patches</button>
            )}
          </div>
        </Modal>
      )}

      {toast && (
        <div className="vd-toast" role="status">{toast}</div>
      )}
    </div>
  );
}
