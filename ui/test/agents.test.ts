import { beforeEach, describe, expect, it } from 'vitest';
import type { CustomAgent } from '../src/root/defaults';
import { DEFAULT_AGENTS } from '../src/root/defaults';
import {
  AGENT_RULES_KEY,
  AGENT_RUNS_KEY,
  AGENT_SCHEDULES_KEY,
  GRILL_QUESTIONS,
  ROBUST_CHOICES,
  applyGrill,
  briefRun,
  cardSchedule,
  filterPresets,
  importBundle,
  installPreset,
  isPresetInstalled,
  promptPreview,
  readAllRules,
  readRuns,
  readSchedules,
  statusLabel,
  withImported,
  withRun,
  type AgentRun,
} from '../src/views/agents/agentLogic';
import { CURATED_AGENT_PRESETS } from '../src/views/agents/presets';
import { TAX_PREP_DISCLAIMER, isTaxPrepAgent } from '../src/chat/pipeline';
import { installStorage, type MemoryStorage } from './fakeStorage';

const preset = (id: string) => CURATED_AGENT_PRESETS.find((p) => p.id === id)!;
const agent = (over: Partial<CustomAgent>): CustomAgent => ({
  id: 'agent-1',
  name: 'Agent',
  systemPrompt: '',
  active: true,
  status: 'idle',
  limitMode: 'time',
  limitValue: 60,
  timeRemaining: 60,
  ...over,
});

describe('marketplace', () => {
  it('holds fifteen presets with unique ids, three of them tax agents', () => {
    expect(CURATED_AGENT_PRESETS).toHaveLength(15);
    expect(new Set(CURATED_AGENT_PRESETS.map((p) => p.id)).size).toBe(15);
    expect(CURATED_AGENT_PRESETS.filter((p) => isTaxPrepAgent(p)).map((p) => p.id)).toEqual(['tax-prep-organizer', 'expense-tax-auditor']);
    expect(preset('tax-prep-organizer').systemPrompt).toMatch(
      /Always conclude with: "Informational draft only — Quorvane AI is not a licensed CPA .* Verify every figure before filing\."$/,
    );
  });

  it.each([
    ['All', '', 15],
    ['Finance', '', 3],
    ['Privacy & Ops', '', 2],
    ['All', 'MERMAID', 1],
    ['Engineering', 'sql', 1],
    ['Research', 'sql', 0],
    ['All', 'zzz', 0],
  ])('category %s, search %j shows %i', (category, search, count) => {
    expect(filterPresets(CURATED_AGENT_PRESETS, category, search)).toHaveLength(count);
  });

  it.each([
    ['the same id', agent({ id: 'sql-data-analyst' }), true],
    ['a name containing the preset name', agent({ name: 'My SQL & Spreadsheet Data Analyst copy' }), true],
    ['another name', agent({ name: 'SQL Analyst' }), false],
  ])('counts as installed with %s', (_, a, installed) => {
    expect(isPresetInstalled(preset('sql-data-analyst'), [a])).toBe(installed);
  });

  it('installs a copy first with icon and limits, and refuses an agent of the same id or exact name', () => {
    const p = preset('system-log-monitor');
    const list = installPreset(DEFAULT_AGENTS, p)!;
    expect(list[0]).toEqual({
      id: 'system-log-monitor',
      name: '🖥️ System Log Sentinel & Alert Summarizer',
      systemPrompt: p.systemPrompt,
      active: true,
      status: 'idle',
      limitMode: 'cpu',
      limitValue: 25,
      timeRemaining: 25,
    });
    expect(list.slice(1)).toEqual(DEFAULT_AGENTS);
    expect(installPreset(list, p)).toBeNull();
    expect(installPreset([agent({ name: p.name })], p)).toBeNull();
    // The builder's defaults carry the preset's id: installing it again is refused.
    expect(installPreset(DEFAULT_AGENTS, preset('local-rag-librarian'))).toBeNull();
  });

  it('labels status and cuts the prompt preview at 85 characters, emoji whole', () => {
    expect(statusLabel('running')).toBe('RUNNING');
    expect(statusLabel('on_hold_now')).toBe('ON HOLD_NOW');
    expect(promptPreview('short')).toBe('short...');
    expect(promptPreview('🛡️'.repeat(90))).toBe(`${'🛡️'.repeat(85)}...`);
  });
});

describe('Grill Me', () => {
  const weak = GRILL_QUESTIONS.map(() => 0);

  it('all robust options append the four patches once and score 100%', () => {
    const first = applyGrill('You are a bot.', ROBUST_CHOICES);
    expect(first.score).toBe(100);
    expect(first.toast).toBe('🎯 Grill Me complete! Injected architectural guardrails (100% Robustness).');
    expect(first.prompt.match(/\n\n\[/g)).toHaveLength(4);
    expect(first.prompt).toMatch(/^You are a bot\.\n\n\[RESILIENCE INVARIANT\]/);
    const second = applyGrill(first.prompt, ROBUST_CHOICES);
    expect(second).toEqual({ prompt: first.prompt, score: 100, toast: '🎯 Grill Me complete! Agent verified at 100% Robustness.' });
  });

  it.each([
    ['all weak', weak, 30, 0],
    ['only the last robust', [0, 0, 0, 1], 49, 1],
    ['robust but thermal', [1, 0, 1, 1], 83, 3],
  ])('%s scores %i%% and adds %i patches', (_, choices, score, patches) => {
    const result = applyGrill('', choices);
    expect(result.score).toBe(score);
    expect(result.prompt.split('\n\n').length - 1).toBe(patches);
  });

  it('finds a patch already present without its leading line breaks', () => {
    const patch = GRILL_QUESTIONS[0].options[1].patch!.trim();
    const result = applyGrill(`Prompt ${patch}`, [1, 0, 0, 0]);
    expect(result.prompt).toBe(`Prompt ${patch}`);
    expect(result.toast).toMatch(/verified at 49%/);
  });
});

describe('stored rules, schedules and runs', () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = installStorage();
  });

  it.each([
    ['missing', null, {}],
    ['not JSON', '{oops', {}],
    ['a list', '[]', {}],
    ['mixed entries', JSON.stringify({ a: 'daily', b: 'weekly', c: 3 }), { a: 'daily' }],
  ])('schedules: %s', (_, text, expected) => {
    if (text !== null) storage.setItem(AGENT_SCHEDULES_KEY, text);
    expect(readSchedules()).toEqual(expected);
  });

  it('rules: fields of the wrong type take their defaults, a non-object entry is dropped', () => {
    storage.setItem(AGENT_RULES_KEY, JSON.stringify({ a: { priorityKeywords: 7, prioritizeTags: false }, b: 'x' }));
    expect(readAllRules()).toEqual({
      a: { priorityKeywords: 'VIP clients, invoices, urgent', prioritizeTags: false, draftReplyQueue: false, postToBrief: true, autoArchiveLowPriority: false },
    });
  });

  it('runs: bad elements are dropped; a new run goes first and the list keeps ten', () => {
    const run = (i: number): AgentRun => ({ id: `run-${i}`, agentName: 'A', timestamp: '09:00', summary: 's' });
    storage.setItem(AGENT_RUNS_KEY, JSON.stringify([run(1), { id: 2 }, 'x', run(3)]));
    expect(readRuns().map((r) => r.id)).toEqual(['run-1', 'run-3']);
    const ten = Array.from({ length: 10 }, (_, i) => run(i));
    const eleven = withRun(ten, run(99));
    expect(eleven).toHaveLength(10);
    expect(eleven[0].id).toBe('run-99');
    expect(eleven.at(-1)!.id).toBe('run-8');
  });

  it('a card shows the stored schedule, else a known schedule of its own, else manual', () => {
    expect(cardSchedule(agent({ id: 'x', schedule: 'daily' }), { x: 'hourly' })).toBe('hourly');
    expect(cardSchedule(agent({ schedule: 'daily' }), {})).toBe('daily');
    expect(cardSchedule(agent({ schedule: 'Automatically' }), {})).toBe('manual');
    expect(cardSchedule(agent({}), {})).toBe('manual');
  });

  it('a brief run of a tax agent carries the disclaimer', () => {
    expect(briefRun(agent({ id: 'expense-tax-auditor', name: 'Receipts' }), 'run-1', '09:00')).toEqual({
      run: { id: 'run-1', agentName: 'Receipts', timestamp: '09:00', summary: `Generated draft tax prep summary for "Receipts". (${TAX_PREP_DISCLAIMER})` },
      toast: `✓ Ran "Receipts" → Daily Brief. ${TAX_PREP_DISCLAIMER}`,
      tax: true,
    });
    expect(briefRun(agent({ name: 'Plain' }), 'run-2', '09:00').run.summary).toBe('Generated draft action plan for "Plain" (ready for your review).');
  });
});

describe('agent bundle import', () => {
  const existing = [agent({ id: 'keep' })];

  it('keeps agents with a text id and name, fills the rest, skips known ids, and counts every entry', () => {
    const file = {
      agents: [
        { id: 'a', name: 'Alpha', systemPrompt: 'do things', limitMode: 'cpu', limitValue: 30, status: 'running', active: false, schedule: 'daily' },
        { id: 'b', name: 'Beta', systemPrompt: { nested: true }, limitValue: 'ten', timeRemaining: null },
        { id: 'keep', name: 'Duplicate' },
        { id: 3, name: 'Numeric id' },
        { id: 'c' },
        null,
        'text',
        { id: 'a', name: 'Alpha again' },
        { id: 'd', name: '<img src=x onerror=alert(1)>', systemPrompt: 42, active: 'yes', status: 'exploded', limitMode: 'gpu' },
      ],
    };
    const result = importBundle(JSON.stringify(file), existing);
    expect(result.kind).toBe('imported');
    if (result.kind !== 'imported') return;
    expect(result.count).toBe(9);
    expect(result.added).toEqual([
      { id: 'a', name: 'Alpha', systemPrompt: 'do things', active: false, status: 'running', limitMode: 'cpu', limitValue: 30, timeRemaining: 30, schedule: 'daily' },
      { id: 'b', name: 'Beta', systemPrompt: '{"nested":true}', active: true, status: 'idle', limitMode: 'time', limitValue: 60, timeRemaining: 60 },
      { id: 'd', name: '<img src=x onerror=alert(1)>', systemPrompt: '42', active: true, status: 'idle', limitMode: 'time', limitValue: 60, timeRemaining: 60 },
    ]);
    expect(withImported(existing, result.added).map((a) => a.id)).toEqual(['a', 'b', 'd', 'keep']);
  });

  it.each([
    ['{not json', /^Failed to parse JSON bundle: /],
    ['{"agents": {}}', /^Invalid agent bundle format: missing "agents" array\.$/],
    ['[1, 2]', /^Invalid agent bundle format/],
    ['null', /^Invalid agent bundle format/],
  ])('refuses %j with an alert', (text, message) => {
    const result = importBundle(text, existing);
    expect(result.kind).toBe('alert');
    if (result.kind === 'alert') expect(result.message).toMatch(message);
  });

  it('a bundle of known agents adds none but reports their number', () => {
    const result = importBundle(JSON.stringify({ agents: existing }), existing);
    expect(result).toEqual({ kind: 'imported', added: [], count: 1 });
  });
});
