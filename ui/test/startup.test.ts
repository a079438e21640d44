import { beforeEach, describe, expect, it } from 'vitest';
import type { SystemAiStatus } from '../src/bridge/records';
import { usableCloudProviders, withCloudEntries } from '../src/cloud/usableProviders';
import { DEFAULT_MODELS, INITIAL_LOG_LINE } from '../src/root/defaults';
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

describe('cloud entries', () => {
  const providers = [
    { provider: 'openai', label: 'OpenAI (GPT-4o)', defaultModel: 'gpt-4o-mini', apiKey: 'sk-1', enabled: true },
    { provider: 'groq', label: 'Groq', defaultModel: 'llama', apiKey: '   ', enabled: true },
    { provider: 'anthropic', label: 'Anthropic', defaultModel: 'claude', apiKey: 'k', enabled: false },
  ];

  it('offers only enabled providers with a key', () => {
    storage.setItem('quorvane_byo_cloud_keys', JSON.stringify(providers));
    const usable = usableCloudProviders();
    expect(usable.map((p) => p.provider)).toEqual(['openai']);
    const models = withCloudEntries([...DEFAULT_MODELS, { id: 'cloud-old', label: 'old' }], usable);
    expect(models.map((m) => m.label)).toEqual(['Quorvane (quorvane-v1 Local)', 'Quorvane P2P Router', '☁️ OpenAI (GPT-4o) (gpt-4o-mini)']);
  });

  it('leaves the list alone without usable providers', () => {
    expect(withCloudEntries(DEFAULT_MODELS, usableCloudProviders())).toBe(DEFAULT_MODELS);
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
