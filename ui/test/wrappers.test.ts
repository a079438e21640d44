import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invokeOrPreview, invokeOrPreviewBare, listenOrNoop } from '../src/bridge/invoke';
import {
  createRagWorkspace,
  getApiServerStatus,
  getRuntimeMemoryConfig,
  listRagWorkspaces,
  rankLibraryDocs,
  setRuntimeMemoryConfig,
  workspaceIdFromName,
} from '../src/bridge/services';
import { DEFAULT_RAG_WORKSPACES, estimateTokens } from '../src/bridge/defaults';
import { INTERNAL_BRIDGE_GLOBAL, isNativeShell, PUBLIC_API_GLOBAL } from '../src/shell';
import { installStorage, type MemoryStorage } from './fakeStorage';

type Call = { cmd: string; args: unknown };

function installShell(globalName: string, answer: (cmd: string) => Promise<unknown>) {
  const calls: Call[] = [];
  const bridge = {
    invoke: (cmd: string, args?: unknown) => {
      calls.push({ cmd, args });
      return answer(cmd);
    },
    listen: vi.fn(async () => () => {}),
  };
  vi.stubGlobal('window', { [globalName]: bridge });
  return { calls, bridge };
}

let storage: MemoryStorage;
beforeEach(() => {
  storage = installStorage();
});
afterEach(() => vi.unstubAllGlobals());

describe('shell detection', () => {
  it.each([
    [{}, false],
    [{ [INTERNAL_BRIDGE_GLOBAL]: {} }, true],
    [{ [PUBLIC_API_GLOBAL]: {} }, true],
  ])('window %j is native: %s', (win, native) => {
    vi.stubGlobal('window', win);
    expect(isNativeShell()).toBe(native);
  });

  it('is false without a window at all', () => {
    expect(isNativeShell()).toBe(false);
  });
});

describe('outside the shell', () => {
  it.each([
    [invokeOrPreview, 'Browser preview mode: fetch_tasks'],
    [invokeOrPreviewBare, 'Browser preview mode'],
  ])('rejects at once with the preview text', async (wrapper, text) => {
    await expect(wrapper('fetch_tasks')).rejects.toThrow(new Error(text));
  });

  it('subscriptions do nothing', async () => {
    const unsubscribe = await listenOrNoop('node-event', () => {});
    expect(unsubscribe()).toBeUndefined();
  });

  it('falls back to stored data or the built-in defaults', async () => {
    expect(await getRuntimeMemoryConfig()).toEqual({ idle_unload_minutes: 5, kv_cache_precision: 'q8_0', context_size: 8192, gpu_layers: -1 });
    const cfg = { idle_unload_minutes: 0, kv_cache_precision: 'f16', context_size: 16384, gpu_layers: 20 };
    expect(await setRuntimeMemoryConfig(cfg)).toEqual(cfg);
    expect((await getRuntimeMemoryConfig()).context_size).toBe(16384);
    expect(await listRagWorkspaces()).toEqual(DEFAULT_RAG_WORKSPACES);
    expect(await getApiServerStatus()).toMatchObject({ running: false, port: 1234, endpoint_url: 'http://127.0.0.1:1234/v1' });
  });

  it('keeps a workspace it could not create in the stored list', async () => {
    const record = await createRagWorkspace('  Tax & Legal 2024!! ', 'papers');
    expect(record).toEqual({ id: 'tax-legal-2024', name: '  Tax & Legal 2024!! ', description: 'papers', doc_count: 0 });
    expect(JSON.parse(storage.getItem('quorvane_rag_workspaces')!).map((w: { id: string }) => w.id)).toEqual([
      'default',
      'coding',
      'private-docs',
      'tax-legal-2024',
    ]);
  });
});

describe('inside the shell', () => {
  it.each([INTERNAL_BRIDGE_GLOBAL, PUBLIC_API_GLOBAL])('passes command, arguments and answer through %s', async (name) => {
    const { calls } = installShell(name, async () => ({ ok: 1 }));
    await expect(invokeOrPreview('upsert_chat_thread_cmd', { id: 'a', title: 't', createdAt: 'c' })).resolves.toEqual({ ok: 1 });
    expect(calls).toEqual([{ cmd: 'upsert_chat_thread_cmd', args: { id: 'a', title: 't', createdAt: 'c' } }]);
  });

  it('passes the rejection text through unchanged', async () => {
    installShell(INTERNAL_BRIDGE_GLOBAL, () => Promise.reject('Command fetch_taskz not found'));
    await expect(invokeOrPreview('fetch_taskz')).rejects.toBe('Command fetch_taskz not found');
  });

  it('sends the runtime settings under the command keys', async () => {
    const { calls } = installShell(INTERNAL_BRIDGE_GLOBAL, async () => ({ normalised: true }));
    const cfg = { idle_unload_minutes: 3, kv_cache_precision: 'fp16', context_size: 4096, gpu_layers: -1 };
    expect(await setRuntimeMemoryConfig(cfg)).toEqual({ normalised: true });
    expect(calls[0]).toEqual({ cmd: 'set_runtime_memory_config_cmd', args: { idleMinutes: 3, kvPrecision: 'fp16', ctxSize: 4096, gpuLayers: -1 } });
    expect(JSON.parse(storage.getItem('quorvane_runtime_memory_cfg')!)).toEqual(cfg);
  });

  it('falls back when the backend rejects, too', async () => {
    installShell(INTERNAL_BRIDGE_GLOBAL, () => Promise.reject('database is locked'));
    expect(await listRagWorkspaces()).toEqual(DEFAULT_RAG_WORKSPACES);
  });

  it('hands subscriptions to the shell', async () => {
    const { bridge } = installShell(INTERNAL_BRIDGE_GLOBAL, async () => null);
    const handler = () => {};
    await listenOrNoop('node-event', handler);
    expect(bridge.listen).toHaveBeenCalledWith('node-event', handler);
  });
});

describe('workspace ids', () => {
  it.each([
    ['  Tax & Legal 2024!! ', 'tax-legal-2024'],
    ['Research', 'research'],
    ['--a--b--', 'a-b'],
    ['!!!', 'ws-1700000000000'],
  ])('%j becomes %s', (name, id) => {
    expect(workspaceIdFromName(name, 1700000000000)).toBe(id);
  });
});

describe('local ranking', () => {
  const docs = [
    { id: 1, name: 'q3 quarterly report', summary: 'numbers' },
    { id: 2, name: 'holiday plan', summary: '' },
    { id: 3, name: 'coding notes', summary: 'quarterly', workspace_id: 'coding' },
  ];

  it('scores by the share of terms found, stable for ties', () => {
    const hits = rankLibraryDocs(docs, 'default', 'Quarterly REPORT', 4);
    expect(hits.map((h) => [h.doc_name, h.score])).toEqual([
      ['q3 quarterly report', 1],
      ['holiday plan', 0],
    ]);
    expect(hits[1]).toMatchObject({ chunk_id: 2, chunk_index: 0, content: 'holiday plan', workspace_id: 'default' });
  });

  it('gives every document 0.25 when no term is longer than two characters', () => {
    expect(rankLibraryDocs(docs, 'default', 'an of it', 4).map((h) => h.score)).toEqual([0.25, 0.25]);
  });

  it('counts a document without a workspace as "default" only', () => {
    expect(rankLibraryDocs(docs, 'coding', 'quarterly', 4).map((h) => h.doc_id)).toEqual([3]);
  });
});

it.each([
  ['', 0],
  ['123456789', 3],
  ['1234', 1],
])('estimateTokens(%j) is %i', (text, tokens) => {
  expect(estimateTokens(text)).toBe(tokens);
});
