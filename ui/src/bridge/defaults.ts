import type { RagWorkspace, RuntimeMemoryConfig } from './records';

export const DEFAULT_RAG_WORKSPACES: RagWorkspace[] = [
  { id: 'default', name: 'General Knowledge', description: 'Default isolated local knowledge workspace', doc_count: 1 },
  { id: 'coding', name: 'Code & Engineering', description: 'Architecture specs, smart contracts, and source repositories', doc_count: 0 },
  { id: 'private-docs', name: 'Private Vault Docs', description: 'Sensitive tax, legal, and confidential documents (100% offline)', doc_count: 0 },
];

export interface McpServerDefinition {
  id: string;
  name: string;
  command: string;
  args: string[];
  enabled: boolean;
  description: string;
}

export const DEFAULT_MCP_SERVERS: McpServerDefinition[] = [
  {
    id: 'mcp-solana',
    name: 'Solana Escrow MCP (Built-In)',
    command: 'node',
    args: ['../solana_mcp_server/build/index.js'],
    enabled: true,
    description: 'Reads Solana devnet balances, escrow state, and YORN tokenomics.',
  },
  {
    id: 'mcp-filesystem',
    name: 'Local Filesystem MCP',
    command: 'npx',
    args: ['-y', '@modelcontextprotocol/server-filesystem', '.'],
    enabled: false,
    description: 'Grants sandboxed read/search permissions across your selected folder.',
  },
  {
    id: 'mcp-sqlite',
    name: 'Local SQLite MCP',
    command: 'npx',
    args: ['-y', '@modelcontextprotocol/server-sqlite', '--db-path', 'quorvane_local.db'],
    enabled: false,
    description: 'Run safe read/inspect SQL queries over local workspace databases.',
  },
];

export interface ChatPreset {
  id: string;
  name: string;
  systemPrompt: string;
  temperature: number;
  topP: number;
  contextWindow: number;
}

export const CHAT_PRESETS: ChatPreset[] = [
  {
    id: 'general',
    name: 'General Local Assistant',
    temperature: 0.7,
    topP: 0.9,
    contextWindow: 8192,
    systemPrompt: 'You are a concise, privacy-first local AI assistant running on sovereign hardware.',
  },
  {
    id: 'coder',
    name: 'Code Reviewer & Architect',
    temperature: 0.2,
    topP: 0.85,
    contextWindow: 16384,
    systemPrompt: 'You are a principal systems engineer. Spot bugs, security risks, and produce minimal clean diffs.',
  },
  {
    id: 'analyst',
    name: 'Private Data Analyst',
    temperature: 0.3,
    topP: 0.9,
    contextWindow: 16384,
    systemPrompt:
      'Analyze provided workspace documents carefully. Cite exact document names and numbers without fabricating facts.',
  },
  {
    id: 'auditor',
    name: 'Security & Smart Contract Auditor',
    temperature: 0.1,
    topP: 0.8,
    contextWindow: 32768,
    systemPrompt:
      'Audit the provided Solana smart-contract code and web application code for reentrancy, missing signer checks, integer overflow, and access control flaws.',
  },
];

export const DEFAULT_RUNTIME_MEMORY_CONFIG: RuntimeMemoryConfig = {
  idle_unload_minutes: 5,
  kv_cache_precision: 'q8_0',
  context_size: 8192,
  gpu_layers: -1,
};

export const PREVIEW_API_SERVER_STATUS = {
  running: false,
  port: 1234,
  endpoint_url: 'http://127.0.0.1:1234/v1',
  upstream_engine: 'Requires the Quorvane desktop runtime',
};

/** Rough token count for the context gauge: a quarter of the UTF-16 length, rounded up. */
export function estimateTokens(text: string): number {
  return Math.ceil(text.length / 4);
}
