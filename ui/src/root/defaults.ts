import type { ChatShortcut, ModelEntry } from '../chat/types';

export interface CustomAgent {
  id: string;
  name: string;
  systemPrompt: string;
  active: boolean;
  status: 'idle' | 'running';
  limitMode: string;
  limitValue: number;
  timeRemaining: number;
  schedule?: string;
}

// Both built-in agents share their limits and schedule.
const BUILT_IN_AGENT = {
  active: true,
  status: 'idle',
  limitMode: 'time',
  limitValue: 15,
  timeRemaining: 15,
  schedule: 'daily',
} as const;

export const DEFAULT_AGENTS: CustomAgent[] = [
  {
    id: 'draft-prioritize-today',
    name: '📋 Draft & Prioritize Today',
    systemPrompt:
      'You are a high-signal Executive Productivity Assistant running locally. Triage open tasks, calendar events, and unread messages into Urgent, Action Required, and FYI.',
    ...BUILT_IN_AGENT,
  },
  {
    id: 'local-rag-librarian',
    name: '🧠 Local RAG Vault Librarian',
    systemPrompt:
      'You are the Local RAG Vault Librarian. Keep workspace indexes, VireZoda/ZuraDezazu exports, and chats organized for fast grounded retrieval.',
    ...BUILT_IN_AGENT,
  },
];

export const DEFAULT_CHAT_SHORTCUTS: ChatShortcut[] = [
  { label: 'Summarize my day', prompt: 'Give me a quick plan to prioritize my tasks and emails today.' },
  { label: 'Draft a clean reply', prompt: 'Help me write a clear, polite email response to: ' },
  { label: 'Review a document', prompt: 'Summarize the key takeaways and risks from this text: ' },
  { label: 'Help me write code', prompt: 'Write a clean, well-commented function that ' },
];

export const LOCAL_MODEL_ID = 'quorvane-local';
export const SWARM_MODEL_ID = 'quorvane-swarm';

export const DEFAULT_MODELS: ModelEntry[] = [
  { id: LOCAL_MODEL_ID, label: 'Quorvane (quorvane-v1 Local)', local: true },
  { id: SWARM_MODEL_ID, label: 'Quorvane P2P Router' },
];

export const INITIAL_LOG_LINE = 'System initialized. Connect wallet to start earning $YORN.';
export const NODE_EVENT_LOG_KEEP = 60;
export const HEARTBEAT_LOG_KEEP = 40;
export const HEARTBEAT_INTERVAL_MS = 30_000;
export const HEARTBEAT_TIMEOUT_MS = 4_000;

export const MEMORY_PROFILE_KEY = 'quorvane_ai_memory_profile';
export const CHAT_SHORTCUTS_KEY = 'quorvane_custom_chat_shortcuts';
