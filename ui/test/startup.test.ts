import { beforeEach, describe, expect, it } from 'vitest';
import type { SystemAiStatus } from '../src/bridge/records';
import { modelToStart } from '../src/chat/localEngineStart';
import { INITIAL_LOG_LINE } from '../src/root/defaults';
import { modelsFromStatus, withHeartbeat, withNodeEvent } from '../src/root/startupRules';
import { DEFAULT_TEAM_BRAIN_CONFIG, ownHubPort, readTeamBrainConfig } from '../src/team/config';
import { installStorage, type MemoryStorage } from './fakeStorage';

let storage: MemoryStorage;
beforeEach(() => {
  storage = installStorage();
});

const model = (id: string, name: string, installed: boolean) => ({ id, name, source: 'llama_cpp', is_installed: installed, is_active: false });

describe('model list from the backend', () => {
  it('leads with the first installed model and ends with the router', () => {
    const status = { models: [model('a', 'Alpha', false), model('b', 'Beta', true), model('c', 'Gamma', true)] } as unknown as SystemAiStatus;
    expect(modelsFromStatus(status)).toEqual([
      { id: 'quorvane-local', label: 'Quorvane (quorvane-v1 Local • Beta)' },
      { id: 'c', label: 'Gamma' },
      { id: 'quorvane-swarm', label: 'Quorvane P2P Router' },
    ]);
  });

  it('keeps the list when nothing is installed', () => {
    expect(modelsFromStatus({ models: [model('a', 'Alpha', false)] } as unknown as SystemAiStatus)).toBeNull();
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

describe('the local engine started at launch', () => {
  const gguf = { ...model('tiny', 'Tiny', true), is_active: true };
  const base = { llama_server_installed: true, llama_server_running: false, active_model_id: 'tiny', models: [gguf] };
  const cases: [string, Partial<SystemAiStatus> | null, string | null][] = [
    ['the installed active GGUF model, the program installed and idle', {}, 'tiny'],
    ['no status', null, null],
    ['the program missing', { llama_server_installed: false }, null],
    ['llama-server already running', { llama_server_running: true }, null],
    ['the active model not installed', { models: [{ ...gguf, is_installed: false }] }, null],
    ['the active model is an Ollama model', { models: [{ ...gguf, source: 'ollama' }] }, null],
    ['another model active', { active_model_id: 'other' }, null],
  ];
  it.each(cases)('%s', (_, change, expected) => {
    const status = change === null ? null : ({ ...base, ...change } as unknown as SystemAiStatus);
    expect(modelToStart(status)?.id ?? null).toBe(expected);
  });
});
