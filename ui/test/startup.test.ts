import { beforeEach, describe, expect, it } from 'vitest';
import type { SystemAiStatus } from '../src/bridge/records';
import { localEngine, readEngineState, type LocalEngineState } from '../src/chat/localEngineStart';
import { INITIAL_LOG_LINE } from '../src/root/defaults';
import { answeredLabel } from '../src/chat/modelEntries';
import { chosenIn, modelsFromStatus, withHeartbeat, withNodeEvent, withSyncedModels } from '../src/root/startupRules';
import { DEFAULT_TEAM_BRAIN_CONFIG, ownHubPort, readTeamBrainConfig } from '../src/team/config';
import { installStorage, type MemoryStorage } from './fakeStorage';

let storage: MemoryStorage;
beforeEach(() => {
  storage = installStorage();
});

const model = (id: string, name: string, installed: boolean) => ({ id, name, source: 'llama_cpp', is_installed: installed, is_active: false });

describe('model list from the backend', () => {
  const LOCAL = (name: string) => ({ id: 'quorvane-local', label: `Quorvane (quorvane-v1 Local • ${name})`, local: true });
  const ROUTER = { id: 'quorvane-swarm', label: 'Quorvane P2P Router' };
  const status = (active: string, ...models: ReturnType<typeof model>[]) => ({ active_model_id: active, models }) as unknown as SystemAiStatus;

  it('leads with the active installed model, then every other installed one, and ends with the router', () => {
    const cases: [string, SystemAiStatus, unknown[]][] = [
      ['no installed model is active: the first one', status('a', model('a', 'Alpha', false), model('b', 'Beta', true), model('c', 'Gamma', true)),
        [LOCAL('Beta'), { id: 'c', label: 'Gamma', local: true }, ROUTER]],
      ['the active one, wherever it is listed', status('c', model('a', 'Alpha', true), model('b', 'Beta', false), model('c', 'Gamma', true)),
        [LOCAL('Gamma'), { id: 'a', label: 'Alpha', local: true }, ROUTER]],
    ];
    for (const [what, given, expected] of cases) expect(modelsFromStatus(given), what).toEqual(expected);
  });

  it('keeps the list when nothing is installed', () => {
    expect(modelsFromStatus({ models: [model('a', 'Alpha', false)] } as unknown as SystemAiStatus)).toBeNull();
  });

  it('a new answer replaces the installed models and keeps the entries the page added, in their order', () => {
    const before = [LOCAL('Alpha'), { id: 'b', label: 'Beta', local: true }, ROUTER,
      { id: 'cloud-openai', label: '☁️ OpenAI (GPT-4o) (gpt-4o-mini)' }, { id: 'custom-17', label: 'My label' }];
    const synced = modelsFromStatus(status('b', model('a', 'Alpha', true), model('b', 'Beta', true)))!;
    const after = withSyncedModels(before, synced);
    expect(after).toEqual([LOCAL('Beta'), { id: 'a', label: 'Alpha', local: true }, ROUTER, before[3], before[4]]);
    // The entry of the model that became active is gone: its choice moves to the local entry.
    expect(['b', 'a', 'custom-17', 'cloud-gone'].map((id) => chosenIn(after, id))).toEqual(['quorvane-local', 'a', 'custom-17', 'quorvane-local']);
  });
});

describe('the label of a reply from the local engine', () => {
  const models = [
    { id: 'quorvane-local', label: 'Quorvane (quorvane-v1 Local • tiny-llama)', local: true },
    { id: 'custom-tiny-llama-b.gguf', label: 'tiny-llama-b', local: true },
    { id: 'quorvane-swarm', label: 'Quorvane P2P Router' },
    { id: 'custom-17', label: 'My label' },
  ];
  const cases: [string, string, string | null, string][] = [
    ['the local entry names the model that served', 'quorvane-local', 'tiny-llama-b', 'Quorvane (quorvane-v1 Local • tiny-llama-b)'],
    ['so does an installed model\'s entry', 'custom-tiny-llama-b.gguf', 'tiny-llama', 'Quorvane (quorvane-v1 Local • tiny-llama)'],
    ['unknown engine: the entry\'s label', 'quorvane-local', null, 'Quorvane (quorvane-v1 Local • tiny-llama)'],
    ['the router keeps its label', 'quorvane-swarm', 'tiny-llama-b', 'Quorvane P2P Router'],
    ['a custom label stays', 'custom-17', 'tiny-llama-b', 'My label'],
    ['an id not listed', 'gone', 'tiny-llama-b', 'gone'],
  ];
  it.each(cases)('%s', (_, id, serving, label) => {
    expect(answeredLabel(models, id, serving)).toBe(label);
  });
});

describe('node log', () => {
  it('seventy node events leave 61 lines, the newest last', () => {
    let logs = [INITIAL_LOG_LINE];
    for (let i = 1; i <= 70; i++) logs = withNodeEvent(logs, `event ${i}`);
    expect(logs).toHaveLength(61);
    expect(logs[60]).toBe('[P2P SWARM] event 70');
  });

  it('a heartbeat keeps 41 lines', () => {
    const logs = withHeartbeat(Array.from({ length: 50 }, (_, i) => `l${i}`), 12, false);
    expect(logs).toHaveLength(41);
    expect(logs[40]).toBe('[VELTRIM] Mesh heartbeat OK (12 verified network evals; Standby Mode).');
  });
});

describe('team configuration', () => {
  it('defaults to solo and reads the doubly prefixed key', () => {
    expect(readTeamBrainConfig().role).toBe('solo');
    storage.setItem('quorvane_quorvane_team_brain_v1', JSON.stringify({ ...DEFAULT_TEAM_BRAIN_CONFIG, role: 'hub', hubPort: 0 }));
    const config = readTeamBrainConfig();
    expect(config.role).toBe('hub');
    expect(ownHubPort(config)).toBe(8095);
    expect(ownHubPort({ hubPort: 9100 })).toBe(9100);
  });
});

describe('the local engine on demand', () => {
  const state = (name: LocalEngineState['state'], error: string | null = null): LocalEngineState => ({
    state: name,
    model_id: 'custom-tiny.gguf',
    model_name: 'tiny',
    error,
  });
  const NOTICE = '**[Local Engine]** llama-server could not be started with tiny: exited (exit status 1).';

  it('reads only the answers it knows', () => {
    expect(readEngineState({ state: 'starting', model_id: 'm', model_name: 'M', error: null })).toEqual({
      state: 'starting', model_id: 'm', model_name: 'M', error: null,
    });
    for (const bad of [null, 'ready', {}, { state: 'loading' }, { state: 7 }]) expect(readEngineState(bad)).toBeNull();
  });

  // Each case: the answers of the turns one after the other, and the notices told.
  const cases: [string, (LocalEngineState | null)[], (string | null)[]][] = [
    ['a failure is told once while the backend keeps answering it', [state('failed', 'exited (exit status 1).'), state('failed', 'exited (exit status 1).')], [NOTICE, null]],
    ['told again after the engine served in between', [state('failed', 'exited (exit status 1).'), state('ready'), state('failed', 'exited (exit status 1).')], [NOTICE, null, NOTICE]],
    ['another cause is told', [state('failed', 'exited (exit status 1).'), state('failed', 'exited (exit status 2).')], [NOTICE, NOTICE.replace('status 1', 'status 2')]],
    ['nothing for a ready engine, no engine, or no answer', [state('ready'), state('none'), null], [null, null, null]],
  ];
  it.each(cases)('%s', async (_, answers, notices) => {
    let next = 0;
    const engine = localEngine(async () => answers[next++]);
    const told = [];
    for (let i = 0; i < answers.length; i++) told.push((await engine.beforeTurn(new AbortController().signal, () => undefined)).notice);
    expect(told).toEqual(notices);
  });

  it('names the model the engine serves once it is ready, after a start it waited for too', async () => {
    const cases: [(LocalEngineState | null)[], string | null][] = [
      [[state('ready')], 'tiny'],
      [[state('starting'), state('ready')], 'tiny'],
      [[state('starting'), state('failed', 'exited (exit status 1).')], null],
      [[state('none')], null],
      [[null], null],
    ];
    for (const [answers, serving] of cases) {
      let next = 0;
      const engine = localEngine(async () => answers[next++]);
      expect((await engine.beforeTurn(new AbortController().signal, () => undefined)).servingModel).toBe(serving);
    }
  });

  it('shows why a turn waits while a start is under way, and what it came to', async () => {
    const asked: boolean[] = [];
    const shown: (string | null)[] = [];
    const engine = localEngine(async (wait) => {
      asked.push(wait);
      return wait ? state('failed', 'exited (exit status 1).') : state('starting');
    });
    expect(await engine.beforeTurn(new AbortController().signal, (text) => shown.push(text))).toEqual({ notice: NOTICE, servingModel: null });
    expect(asked).toEqual([false, true]);
    expect(shown).toEqual(['⏳ Starting the local engine (llama-server with tiny)...', null]);
  });
});
