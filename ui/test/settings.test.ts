import { afterEach, describe, expect, it, vi } from 'vitest';
import { filterShortcuts, KEYBOARD_SHORTCUTS } from '../src/dialogs/shortcuts';
import { generateHubPin, hubPinProblem, readHubPort } from '../src/team/hubPin';
import { backupFileName, backupText, buildBackup, readBackup, type BackupValues } from '../src/views/settings/backup';
import { filterGuide } from '../src/views/settings/guide';
import { formatBytes } from '../src/views/settings/modelHub/formatBytes';
import { hubRepositoryUrl, hubResultFrom, hubSearchText, searchModelHub } from '../src/views/settings/modelHub/hubSearch';
import { estimateMemoryFit } from '../src/views/settings/modelHub/memoryFit';
import { PullStreamParser, progressFromLine } from '../src/views/settings/modelHub/pullStream';
import { isCuratedActive, isCuratedInstalled } from '../src/views/settings/modelHub/curated';
import { hardwareLine, isModelActive } from '../src/views/settings/ModelsTab';
import { lifetimeText, newPairingPin } from '../src/views/settings/MultiDeviceSyncDialog';
import type { HostTelemetry, ModelInfo, SystemAiStatus } from '../src/bridge/records';

afterEach(() => vi.unstubAllGlobals());

describe('formatBytes', () => {
  it.each([
    [0, 1, '0 Bytes'],
    [-5, 1, '0 Bytes'],
    [Number.NaN, 1, '0 Bytes'],
    [0.5, 1, '0.5 Bytes'],
    [1023, 1, '1023 Bytes'],
    [1536, 1, '1.5 KB'],
    [2048, 1, '2 KB'],
    [5_033_164_800, 1, '4.7 GB'],
    [1536, -2, '2 KB'],
    [1_610_612_736, 2, '1.5 GB'],
    [1024 ** 4 * 3, 1, '3 TB'],
    // Beyond the last unit the count stays in TB instead of running off the unit list.
    [1024 ** 5 * 2, 1, '2048 TB'],
    [Number.MAX_VALUE, 0, `${parseFloat((Number.MAX_VALUE / 1024 ** 4).toFixed(0))} TB`],
  ])('%s bytes with %s decimals -> %s', (bytes, decimals, text) => {
    expect(formatBytes(bytes, decimals)).toBe(text);
  });
});

const TELEMETRY = (over: Partial<HostTelemetry> = {}): HostTelemetry => ({
  cpu_cores: 8,
  total_memory_mb: 16384,
  available_memory_mb: 8192,
  gpu_name: 'Test GPU',
  gpu_vram_mb: 12288,
  gpu_free_vram_mb: 8192,
  recommended_backend: 'CPU',
  is_integrated_gpu: true,
  ...over,
});

describe('estimateMemoryFit', () => {
  it('without telemetry says it is still checking', () => {
    expect(estimateMemoryFit(5e9, null)).toMatchObject({ status: 'hybrid-spill', badge: 'Checking Hardware...', color: '#94a3b8' });
  });

  it.each([
    // The worked example: W ≈ 4,692 MB, KV ≈ 536 MB, Need = 5,578 MB on a 16 GB machine with an integrated GPU.
    ['unified RAM fit', 4_920_000_000, TELEMETRY(), 'hybrid-spill', '🟡 Unified RAM Fit', 'Total 5.4 GB (4.6G weights + 536MB KV@q8_0)'],
    ['tight memory', 4_920_000_000, TELEMETRY({ available_memory_mb: 6000 }), 'heavy-swap', '🟠 Tight Memory / Slow', 'Close apps (~5.4 GB req, 5.9 GB free)'],
    ['exceeds RAM even with a big GPU', 16_000_000_000, TELEMETRY({ is_integrated_gpu: false, gpu_vram_mb: 81920, gpu_free_vram_mb: 81920 }), 'too-large', '🔴 Exceeds RAM', undefined],
    ['discrete GPU fit', 4_920_000_000, TELEMETRY({ is_integrated_gpu: false, gpu_free_vram_mb: 0, gpu_vram_mb: 8192 }), 'vram-optimal', '🟢 Full VRAM Fit', 'Fits in Test GPU VRAM (5.4 GB incl. 536MB KV@q8_0)'],
    ['discrete GPU too small spills', 4_920_000_000, TELEMETRY({ is_integrated_gpu: false, gpu_free_vram_mb: 4096 }), 'hybrid-spill', '🟡 GPU + RAM Spill', undefined],
  ])('%s', (_name, size, telemetry, status, badge, detail) => {
    const fit = estimateMemoryFit(size, telemetry);
    expect(fit.status).toBe(status);
    expect(fit.badge).toBe(badge);
    if (detail) expect(fit.detail).toBe(detail);
  });

  it.each([
    ['f16', 1072],
    ['q8_0', 536],
    ['q4_0', 268],
    ['anything', 268],
  ])('KV cache precision %s costs %s MB at 8k context', (precision, kv) => {
    expect(estimateMemoryFit(4_920_000_000, TELEMETRY(), 8192, precision).detail).toContain(`${kv}MB KV@${precision}`);
  });
});

describe('Ollama pull stream', () => {
  const bytes = (text: string) => new TextEncoder().encode(text);

  it('parses a JSON line split across chunks once, whole, and drops an unfinished last line', () => {
    const parser = new PullStreamParser();
    const seen = [
      ...parser.push(bytes('{"status":"pulling manifest"}\n{"status":"downloading","compl')),
      ...parser.push(bytes('eted":50,"total":200,"digest":"sha256:ab"}\n')),
      ...parser.push(bytes('not json\n\n{"status":"success"}')),
    ];
    expect(seen).toEqual([
      { status: 'pulling manifest', completed: 0, total: 0, percent: 0 },
      { status: 'downloading', completed: 50, total: 200, percent: 25, digest: 'sha256:ab' },
    ]);
    expect(parser.pending).toBe('{"status":"success"}');
  });

  it('keeps a multi-byte character cut between chunks', () => {
    const parser = new PullStreamParser();
    const line = bytes('{"status":"Téléchargement ⚡"}\n');
    const cut = line.indexOf(0xe2) + 1; // inside the three bytes of ⚡
    expect([...parser.push(line.slice(0, cut)), ...parser.push(line.slice(cut))]).toEqual([
      { status: 'Téléchargement ⚡', completed: 0, total: 0, percent: 0 },
    ]);
  });

  it.each([
    ['{"completed":5,"total":3}', { status: 'Downloading...', completed: 5, total: 3, percent: 100 }],
    ['{"completed":5,"total":0}', { status: 'Downloading...', completed: 5, total: 0, percent: 0 }],
    ['{"completed":"5","total":-3,"status":7}', { status: 'Downloading...', completed: 0, total: 0, percent: 0 }],
    ['[1,2]', null],
    ['   ', null],
    ['{"status":', null],
  ])('line %s', (line, expected) => {
    expect(progressFromLine(line)).toEqual(expected);
  });
});

describe('model hub search', () => {
  it('sends "instruct" plus the task for an empty query', () => {
    expect(hubSearchText('  ', 'code')).toBe('instruct code');
    expect(hubSearchText(' qwen ', 'all')).toBe('qwen');
  });

  it.each([
    [{ id: 'org/model', downloads: 12, likes: 3, tags: ['gguf', 1, 'a', 'b', 'c', 'd', 'e'] }, { id: 'org/model', author: 'org', downloads: 12, likes: 3, tags: ['gguf', 'a', 'b', 'c', 'd'] }],
    [{ modelId: 'solo', downloads: 'many', likes: null, tags: 'gguf' }, { id: 'solo', author: 'community', downloads: 0, likes: 0, tags: [] }],
    [null, { id: 'unknown', author: 'community', downloads: 0, likes: 0, tags: [] }],
    ['garbage', { id: 'unknown', author: 'community', downloads: 0, likes: 0, tags: [] }],
  ])('maps %j', (entry, expected) => {
    expect(hubResultFrom(entry)).toEqual(expected);
  });

  it.each([
    ['not JSON', { ok: true, status: 200, json: async () => JSON.parse('<html>') }, 'Hugging Face API answered something that is not JSON'],
    ['an object', { ok: true, status: 200, json: async () => ({ error: 'x' }) }, 'Hugging Face API answered something that is not a list of models'],
    ['a failing status', { ok: false, status: 503, json: async () => [] }, 'Hugging Face API returned 503'],
  ])('refuses %s', async (_name, answer, message) => {
    vi.stubGlobal('fetch', vi.fn(async () => answer));
    await expect(searchModelHub('q')).rejects.toThrow(message);
  });

  it('asks the search path with the fixed query keys', async () => {
    const fetch = vi.fn(async (_url: string) => ({ ok: true, status: 200, json: async () => [{ id: 'a/b' }] }));
    vi.stubGlobal('fetch', fetch);
    expect(await searchModelHub('llama 3', 'chat')).toHaveLength(1);
    expect(fetch.mock.calls[0][0]).toBe('https://huggingface.co/api/models?filter=gguf&search=llama%203%20chat&sort=downloads&direction=-1&limit=10');
  });

  it('encodes each segment of a repository link', () => {
    expect(hubRepositoryUrl('org/name')).toBe('https://huggingface.co/org/name');
    expect(hubRepositoryUrl('../../evil?x=1')).toBe('https://huggingface.co/..%2F..%2Fevil%3Fx%3D1'.replace('%2F', '/').replace('%2F', '/'));
  });
});

describe('curated models and the catalogue', () => {
  it('counts a model whose model field starts with the tag as installed', () => {
    expect(isCuratedInstalled('llama3:8b', [{ name: 'x', model: 'llama3:8b-instruct' }])).toBe(true);
    expect(isCuratedInstalled('mistral:7b', [{ name: 'mistral:7b:latest', model: 'other' }])).toBe(true);
    expect(isCuratedInstalled('phi4:14b', [{ name: 'phi4', model: 'phi4' }])).toBe(false);
    expect(isCuratedActive('glm4:9b', 'glm4:9b:latest')).toBe(true);
  });

  it('marks an Ollama catalogue row active by the Ollama model tag', () => {
    const row = { id: 'ollama-qwen3', name: 'Ollama: qwen3:8b', source: 'ollama', is_installed: false, is_active: false } as ModelInfo;
    const status = { active_model_id: 'quorvane-v1-core-q4' } as SystemAiStatus;
    expect(isModelActive(row, status, 'qwen3')).toBe(true);
    expect(isModelActive(row, status, 'llama3')).toBe(false);
    expect(isModelActive({ ...row, id: 'quorvane-v1-core-q4', source: 'llama_cpp' }, status, 'qwen3')).toBe(true);
  });

  it('describes the hardware in GB with one decimal', () => {
    expect(hardwareLine(null)).toBe('Detecting GPU VRAM & system RAM...');
    expect(hardwareLine(TELEMETRY())).toBe('Test GPU (12.0 GB Unified VRAM) · 8.0 / 16.0 GB System RAM · 8 Threads');
    expect(hardwareLine(TELEMETRY({ is_integrated_gpu: false }))).toContain('(12.0 GB VRAM)');
  });
});

const VALUES: BackupValues = {
  nodeName: 'Node A',
  perfProfile: 'turbo',
  defaultAuthMethod: 'pin',
  godModeEnabled: false,
  allowedPaths: '~/Projects',
  ollamaEndpoint: 'http://127.0.0.1:11434',
  ollamaModelTag: 'qwen3',
  coldVaultAddress: 'Vault111',
  bridgeRequirePin: true,
  bridgeAllowRag: false,
  maxCpuLimit: 80,
  idleTimeout: 30,
  autoRedactPii: false,
  autoStakeYorn: true,
  theme: 'light',
};

describe('settings backup', () => {
  it('writes the sixteen keys in order and reads every value back', () => {
    const text = backupText(buildBackup(VALUES, new Date('2026-01-02T03:04:05.000Z')));
    expect(Object.keys(JSON.parse(text))).toEqual(['timestamp', ...Object.keys(VALUES)]);
    expect(text.split('\n')[1]).toBe('  "timestamp": "2026-01-02T03:04:05.000Z",');
    expect(readBackup(text)).toEqual({ values: VALUES, rejected: [], secrets: [], unknown: [] });
    expect(backupFileName(1700000000000)).toBe('quorvane_node_backup_1700000000000.json');
  });

  it.each(['not json', '{bad', '[1,2]', '42', 'null', '"text"'])('refuses %j as a backup', (text) => {
    expect(readBackup(text)).toBeNull();
  });

  it('applies only well-typed fields and names what it left out', () => {
    const restored = readBackup(
      JSON.stringify({
        theme: 'light',
        maxCpuLimit: '80',
        idleTimeout: 500,
        perfProfile: 'ludicrous',
        godModeEnabled: 'yes',
        nodeName: 'Kept',
        ollamaEndpoint: 'http://user:secret@127.0.0.1:11434',
        apiKey: 'sk-abc',
        teamPin: '123456',
        openai_api_key: 'sk-x',
        favouriteColour: 'teal',
      }),
    );
    expect(restored?.values).toEqual({ theme: 'light', nodeName: 'Kept' });
    expect(restored?.rejected.sort()).toEqual(['godModeEnabled', 'idleTimeout', 'maxCpuLimit', 'ollamaEndpoint', 'perfProfile']);
    expect(restored?.secrets.sort()).toEqual(['apiKey', 'openai_api_key', 'teamPin']);
    expect(restored?.unknown).toEqual(['favouriteColour']);
  });
});

describe('keyboard shortcuts search', () => {
  const ids = (search: string, category: Parameters<typeof filterShortcuts>[1] = 'All') => filterShortcuts(search, category).map((s) => s.id);
  it.each([
    ['ctrl s', []],
    ['save', ['d-save', 's-save', 'c-save']],
    ['in list', ['d-list-tab', 'd-list-shift-tab']],
    ['  FILL handle ', ['s-fill']],
  ])('%j finds %j', (search, expected) => {
    expect(ids(search)).toEqual(expected);
  });

  it('filters by category, and by category name in the search', () => {
    expect(ids('', 'Chat')).toEqual(['a-send', 'a-newline', 'a-newchat', 'a-clear']);
    expect(ids('sheets')).toEqual(['g-nav-4', ...KEYBOARD_SHORTCUTS.filter((s) => s.category === 'Sheets').map((s) => s.id)]);
    expect(ids('tab', 'Code')).toEqual(['c-tab']);
  });
});

describe('guide search', () => {
  it('matches title or id, ignoring case', () => {
    expect(filterGuide('TAX').map((s) => s.id)).toEqual(['auto-agents-tax']);
    expect(filterGuide('bridge').map((s) => s.id)).toEqual(['home-bridge-security']);
    expect(filterGuide('')).toHaveLength(9);
  });
});

describe('team hub PIN and port', () => {
  it.each([
    ['', 'Set a Team Access PIN'],
    ['   ', 'Set a Team Access PIN'],
    ['WOLK-PRAM', 'shipped default PIN'],
    ['12ab56', 'digits only'],
    ['PIN-1', 'digits only'],
    ['12345', '6 to 12 digits'],
    ['1234567890123', '6 to 12 digits'],
  ])('refuses %j', (pin, problem) => {
    expect(hubPinProblem(pin)).toContain(problem);
  });

  it('accepts six to twelve digits', () => {
    expect(hubPinProblem('482913')).toBeNull();
    expect(hubPinProblem(' 123456789012 ')).toBeNull();
  });

  it('generates eight digits without modulo bias', () => {
    const bytes = [255, 250, 3, 7, 12, 200, 249, 0, 1, 99];
    let i = 0;
    const pin = generateHubPin((b) => {
      b[0] = bytes[i++];
      return b;
    });
    expect(pin).toBe('37209019');
    expect(hubPinProblem(generateHubPin())).toBeNull();
  });

  it.each([
    ['', { ok: true, port: 8095 }],
    ['0', { ok: true, port: 8095 }],
    [' 9000 ', { ok: true, port: 9000 }],
    ['65535', { ok: true, port: 65535 }],
    ['80a', { ok: false, error: 'The LAN Port may hold digits only.' }],
    ['-1', { ok: false, error: 'The LAN Port may hold digits only.' }],
    ['65536', { ok: false, error: 'The LAN Port must be a number from 1 to 65535.' }],
    ['00000', { ok: false, error: 'The LAN Port must be a number from 1 to 65535.' }],
  ])('port field %j', (field, expected) => {
    expect(readHubPort(field, 8095)).toEqual(expected);
  });
});

describe('multi-device sync preview', () => {
  it('makes a PIN of three digits, a dash and three digits, and counts down as minutes and seconds', () => {
    expect(newPairingPin(() => 0)).toBe('100-000');
    expect(newPairingPin(() => 0.999999999)).toBe('999-999');
    expect(lifetimeText(300)).toBe('5:00');
    expect(lifetimeText(61)).toBe('1:01');
    expect(lifetimeText(0)).toBe('0:00');
  });
});
