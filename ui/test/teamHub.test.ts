import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_TEAM_BRAIN_CONFIG, readTeamBrainConfig, saveTeamBrainConfig, TEAM_BRAIN_CHANGED_EVENT } from '../src/team/config';
import { fetchTeamSnapshot, queryTeamBrain, syncTeamBrain, teamHubBase, testTeamHub } from '../src/team/hubClient';
import { installStorage, type MemoryStorage } from './fakeStorage';

// A loopback hub whose answer each test sets; every request is recorded with its body.
type Seen = { method: string; url: string; pin: string | undefined; body: string };
let reply: (req: IncomingMessage, res: ServerResponse) => void;
let seen: Seen[];
let server: Server;
let base: string;

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      seen.push({ method: req.method ?? '', url: req.url ?? '', pin: req.headers['x-team-pin'] as string | undefined, body });
      reply(req, res);
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

let storage: MemoryStorage;
let events: { type: string; detail: unknown }[];
beforeEach(() => {
  storage = installStorage();
  seen = [];
  events = [];
  vi.stubGlobal('window', { dispatchEvent: (e: CustomEvent) => (events.push({ type: e.type, detail: e.detail }), true) });
});
afterEach(() => vi.unstubAllGlobals());

function json(status: number, body: unknown, statusText?: string) {
  return (_req: IncomingMessage, res: ServerResponse) => {
    res.writeHead(status, statusText, { 'Content-Type': 'application/json' }).end(typeof body === 'string' ? body : JSON.stringify(body));
  };
}

function store(config: Record<string, unknown>) {
  storage.setItem('quorvane_quorvane_team_brain_v1', JSON.stringify(config));
}

const port = () => Number(new URL(base).port);

describe('configuration', () => {
  it('answers the defaults when nothing usable is stored', () => {
    expect(readTeamBrainConfig()).toEqual(DEFAULT_TEAM_BRAIN_CONFIG);
    store({ role: 'boss' });
    expect(readTeamBrainConfig()).toEqual(DEFAULT_TEAM_BRAIN_CONFIG);
    storage.setItem('quorvane_quorvane_team_brain_v1', '[1,2]');
    expect(readTeamBrainConfig().role).toBe('solo');
  });

  it('gives a stored record back without filling missing fields', () => {
    store({ role: 'hub', teamName: 'Ops' });
    expect(readTeamBrainConfig()).toEqual({ role: 'hub', teamName: 'Ops' });
  });

  it('saves under the doubled prefix and announces every save', () => {
    const config = { ...DEFAULT_TEAM_BRAIN_CONFIG, role: 'hub' as const };
    saveTeamBrainConfig(config);
    saveTeamBrainConfig(config);
    expect(JSON.parse(storage.getItem('quorvane_quorvane_team_brain_v1')!)).toEqual(config);
    expect(storage.keys()).toContain('quorvane_quorvane_team_brain_v1_last_saved');
    expect(events).toEqual([
      { type: TEAM_BRAIN_CHANGED_EVENT, detail: config },
      { type: TEAM_BRAIN_CHANGED_EVENT, detail: config },
    ]);
  });
});

describe('hub base address', () => {
  it.each([
    [{ role: 'hub', hubPort: 9001 }, 'http://127.0.0.1:9001'],
    [{ role: 'hub', hubPort: 0 }, 'http://127.0.0.1:8095'],
    [{ role: 'hub' }, 'http://127.0.0.1:8095'],
    [{ role: 'satellite', hubUrl: '  http://10.0.0.5:8095// ' }, 'http://10.0.0.5:8095'],
    [{ role: 'satellite', hubUrl: 'http://10.0.0.5:8095/' }, 'http://10.0.0.5:8095'],
    [{ role: 'satellite' }, ''],
    [{ role: 'solo', hubUrl: 'http://h:1' }, 'http://h:1'],
  ] as const)('%j -> %s', (config, expected) => expect(teamHubBase(config)).toBe(expected));
});

describe('testTeamHub', () => {
  it('reads the health record with the typed PIN, trimmed', async () => {
    reply = json(200, { running: true, port: 1, lan_url: 'x', team_name: 'Ops', docs_count: 2, tasks_count: 1 });
    expect(await testTeamHub(` ${base}/ `, ' PIN-1 ')).toEqual({ ok: true, team_name: 'Ops', docs_count: 2, tasks_count: 1 });
    expect(seen[0]).toMatchObject({ method: 'GET', url: '/team/health', pin: 'PIN-1' });
  });

  it.each([
    ['a refused PIN', json(401, { error: 'invalid_team_pin' }, 'Unauthorized'), 'HTTP 401 (Unauthorized)'],
    ['a body that is HTML', json(200, '<html><b>hub</b></html>'), /is not valid JSON/],
    ['a body of the wrong shape', json(200, '[1]'), 'Unable to reach Office Brain Hub'],
  ])('%s', async (_name, answer, error) => {
    reply = answer;
    const result = await testTeamHub(base, 'p');
    expect(result.ok).toBe(false);
    expect((result as { error: string }).error).toMatch(error);
  });

  it('a hub that is not there gives the failure message', async () => {
    const result = await testTeamHub('http://127.0.0.1:1', 'p');
    expect(result).toEqual({ ok: false, error: 'fetch failed' });
  });
});

describe('sync and snapshot', () => {
  beforeEach(() => store({ role: 'hub', hubPort: port(), teamPin: ' PIN-2 ', shareKnowledge: true }));

  it('publishes to the own hub with the stored PIN', async () => {
    reply = json(200, { docs_count: 3, ok: true, tasks_count: 0, updated_at: 't' });
    const docs = [{ id: '1', name: 'a', content: 'c', author: 'me', updated_at: 't' }];
    expect(await syncTeamBrain({ docs })).toEqual({ ok: true, docs_count: 3, tasks_count: 0 });
    expect(seen[0]).toMatchObject({ method: 'POST', url: '/team/sync', pin: 'PIN-2', body: JSON.stringify({ docs }) });
  });

  it.each([
    [json(401, { error: 'invalid_team_pin' }, 'Unauthorized'), { ok: false, error: 'HTTP 401' }],
    [json(400, { error: 'invalid_json' }), { ok: false, error: 'HTTP 400' }],
    [json(200, 'not json'), { ok: false, error: expect.stringMatching(/JSON/) }],
  ])('a failing sync answers %#', async (answer, expected) => {
    reply = answer;
    expect(await syncTeamBrain({ docs: [] })).toEqual(expected);
  });

  it('keeps the shared lists, dropping entries of the wrong shape', async () => {
    reply = json(200, {
      team_name: 'Ops',
      docs: [{ id: '1', name: '<b>x</b>', content: 'c', author: 'a', updated_at: 't' }, { id: 2 }],
      updated_at: 't',
    });
    expect(await fetchTeamSnapshot()).toEqual({
      ok: true,
      team_name: 'Ops',
      docs: [{ id: '1', name: '<b>x</b>', content: 'c', author: 'a', updated_at: 't' }],
      tasks: [],
    });
    expect(seen[0]).toMatchObject({ method: 'GET', url: '/team/snapshot', pin: 'PIN-2' });
  });

  it('a satellite without a reachable hub answers the failure', async () => {
    store({ role: 'satellite', hubUrl: 'http://127.0.0.1:1' });
    expect(await fetchTeamSnapshot()).toEqual({ ok: false, error: 'fetch failed' });
  });
});

describe('queryTeamBrain', () => {
  it.each([
    ['nothing stored (solo)', null],
    ['sharing off', { role: 'hub', shareKnowledge: false }],
    ['a satellite without a hub address', { role: 'satellite', hubUrl: ' ', shareKnowledge: true }],
  ])('%s sends nothing', async (_name, config) => {
    if (config) store(config);
    expect(await queryTeamBrain('budget')).toEqual([]);
    expect(seen).toEqual([]);
  });

  it('answers the matches as they came, minus malformed ones', async () => {
    store({ role: 'hub', hubPort: port(), teamPin: 'P', shareKnowledge: true });
    const match = { author: 'a', excerpt: 'e', id: '1', name: 'n', score: 2 };
    reply = json(200, { matches: [match, { id: 1 }] });
    expect(await queryTeamBrain('budget plan')).toEqual([match]);
    expect(seen[0]).toMatchObject({ method: 'POST', url: '/team/rag', pin: 'P', body: '{"query":"budget plan"}' });
  });

  it.each([
    ['a refusal', json(401, { error: 'invalid_team_pin' })],
    ['no matches array', json(200, { matches: 'x' })],
    ['a non-JSON body', json(200, '<html>')],
    // Never answers: the lookup gives up at its limit, and no answer is left due after the test.
    ['a hub slower than the limit', () => undefined],
  ])('%s gives no matches', async (_name, answer) => {
    store({ role: 'hub', hubPort: port(), shareKnowledge: true });
    reply = answer;
    expect(await queryTeamBrain('budget')).toEqual([]);
  });
});
