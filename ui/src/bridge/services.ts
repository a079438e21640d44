import { SovereignStorage } from '../storage/sovereignStorage';
import { ID_PREFIXES, makeId } from '../ids';
import { invokeOrPreview } from './invoke';
import {
  DEFAULT_RAG_WORKSPACES,
  DEFAULT_RUNTIME_MEMORY_CONFIG,
  PREVIEW_API_SERVER_STATUS,
} from './defaults';
import type { ApiServerStatus, RagSearchHit, RagWorkspace, RuntimeMemoryConfig, WebSearchResult } from './records';
import { pageWebSearch } from './webSearch';
import { readLibraryDocs, type LibraryDoc } from '../knowledge/libraryDocs';

const RUNTIME_CFG_KEY = 'runtime_memory_cfg';
const RAG_WORKSPACES_KEY = 'rag_workspaces';

export async function getRuntimeMemoryConfig(): Promise<RuntimeMemoryConfig> {
  try {
    return await invokeOrPreview<RuntimeMemoryConfig>('get_runtime_memory_config_cmd');
  } catch {
    return SovereignStorage.read(RUNTIME_CFG_KEY, DEFAULT_RUNTIME_MEMORY_CONFIG);
  }
}

export async function setRuntimeMemoryConfig(cfg: RuntimeMemoryConfig): Promise<RuntimeMemoryConfig> {
  SovereignStorage.write(RUNTIME_CFG_KEY, cfg);
  try {
    return await invokeOrPreview<RuntimeMemoryConfig>('set_runtime_memory_config_cmd', {
      idleMinutes: cfg.idle_unload_minutes,
      kvPrecision: cfg.kv_cache_precision,
      ctxSize: cfg.context_size,
      gpuLayers: cfg.gpu_layers,
    });
  } catch {
    return cfg;
  }
}

export function installLlamaServerBinary(preferCuda = false): Promise<string> {
  return invokeOrPreview<string>('install_llama_server_binary_cmd', { preferCuda });
}

export async function getApiServerStatus(): Promise<ApiServerStatus> {
  try {
    return await invokeOrPreview<ApiServerStatus>('get_openai_api_server_status_cmd');
  } catch {
    return { ...PREVIEW_API_SERVER_STATUS };
  }
}

export function setApiServerRunning(on: boolean, port = 1234): Promise<ApiServerStatus> {
  return on
    ? invokeOrPreview<ApiServerStatus>('start_openai_api_server_cmd', { port })
    : invokeOrPreview<ApiServerStatus>('stop_openai_api_server_cmd');
}

export async function listRagWorkspaces(): Promise<RagWorkspace[]> {
  try {
    return await invokeOrPreview<RagWorkspace[]>('list_rag_workspaces_cmd');
  } catch {
    return SovereignStorage.read(RAG_WORKSPACES_KEY, DEFAULT_RAG_WORKSPACES);
  }
}

/** Workspace id from its name: lower-case letters and digits joined by single dashes. */
export function workspaceIdFromName(name: string, now: number = Date.now()): string {
  const slug = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-/, '')
    .replace(/-$/, '');
  return slug || makeId(ID_PREFIXES.workspace, now);
}

export async function createRagWorkspace(name: string, description: string): Promise<RagWorkspace> {
  const id = workspaceIdFromName(name);
  try {
    return await invokeOrPreview<RagWorkspace>('create_rag_workspace_cmd', { id, name, description });
  } catch {
    const record: RagWorkspace = { id, name, description, doc_count: 0 };
    const list = SovereignStorage.read(RAG_WORKSPACES_KEY, DEFAULT_RAG_WORKSPACES);
    SovereignStorage.write(RAG_WORKSPACES_KEY, [...list, record]);
    return record;
  }
}

type RankedDoc = Pick<LibraryDoc, 'id' | 'name' | 'workspace_id'> & { summary?: string };

/** The page's own ranking over the stored library documents (used when the store is not reachable). */
export function rankLibraryDocs(docs: RankedDoc[], workspaceId: string, query: string, topK: number): RagSearchHit[] {
  const terms = query
    .toLowerCase()
    .split(/\s+/)
    .filter((term) => term.length > 2);
  const hits = docs
    .filter((doc) => (doc.workspace_id ?? 'default') === workspaceId)
    .map((doc, i): RagSearchHit => {
      const text = `${doc.name} ${doc.summary ?? ''}`.toLowerCase();
      const matched = terms.filter((term) => text.includes(term)).length;
      return {
        chunk_id: i + 1,
        doc_id: doc.id,
        doc_name: doc.name,
        workspace_id: workspaceId,
        chunk_index: 0,
        content: doc.summary ? doc.summary : doc.name,
        score: terms.length ? matched / terms.length : 0.25,
      };
    });
  // Array.prototype.sort is stable, so equal scores keep their stored order.
  return hits.sort((a, b) => b.score - a.score).slice(0, topK);
}

export async function queryRagWorkspace(workspaceId: string, query: string, topK = 4): Promise<RagSearchHit[]> {
  try {
    return await invokeOrPreview<RagSearchHit[]>('query_rag_workspace_cmd', { workspaceId, query, topK });
  } catch {
    return rankLibraryDocs(readLibraryDocs(), workspaceId, query, topK);
  }
}

export async function webSearch(query: string, searxngUrl?: string | null): Promise<WebSearchResult[]> {
  try {
    return await invokeOrPreview<WebSearchResult[]>('web_search_cmd', { query, searxngUrl: searxngUrl || null });
  } catch {
    return pageWebSearch(query);
  }
}

/**
 * Ends a chat_with_ai turn that runs under `turnId`: "stopped" (the backend stores nothing of it and
 * the turn rejects), "recorded" (its answer was stored before the stop came), or null when the stop
 * could not be asked (outside the shell, or a backend without it).
 */
export async function stopChatTurn(turnId: string): Promise<'stopped' | 'recorded' | null> {
  try {
    const outcome = await invokeOrPreview<unknown>('stop_chat_turn_cmd', { turnId });
    return outcome === 'stopped' || outcome === 'recorded' ? outcome : null;
  } catch {
    return null;
  }
}
