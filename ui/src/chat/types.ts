// The page's chat records. Only role and content of a message reach the store.

export interface ToolTrace {
  id: string;
  toolName: string;
  status: 'running' | 'success' | 'failed';
  executionTime?: string;
  payload?: string;
  result?: string;
}

export interface MessageMetrics {
  tokensPerSec: number;
  latencyMs: number;
  modelLabel: string;
}

export interface CompareOutput {
  content: string;
  tokensPerSec: number;
  latencyMs: number;
  modelLabel: string;
}

export interface UiMessage {
  role: 'user' | 'assistant';
  content: string;
  traces?: ToolTrace[];
  metrics?: MessageMetrics;
  compareOutput?: CompareOutput;
}

export interface UiThread {
  id: string;
  title: string;
  createdAt: string;
  messages: UiMessage[];
}

export interface ModelEntry {
  id: string;
  label: string;
}
