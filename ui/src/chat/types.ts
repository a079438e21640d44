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
  /** Set when the second model failed: its panel shows this instead of an answer. */
  error?: string;
}

export interface UiMessage {
  role: 'user' | 'assistant';
  content: string;
  traces?: ToolTrace[];
  metrics?: MessageMetrics;
  compareOutput?: CompareOutput;
  /** The turn's prompt or answer left this machine (cloud provider, relay, web search, another desktop's hub). */
  offDevice?: boolean;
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
  /** The entry names a model of this machine (the local entry, an installed model): a reply of the local engine names the model that served it. */
  local?: boolean;
}

/** A request that acts on the user's machine, held until the user approves it. */
export type PendingToolRequest =
  | { id: string; tool: 'execute_os_command'; description: string; payload: { cmd: string; args: string[] } }
  | {
      id: string;
      tool: 'mcp_tool_call';
      description: string;
      payload: { command: string; args: string[]; toolName: string; argumentsJson: unknown };
    }
  | { id: string; tool: 'edit_system_file'; description: string; payload: { path: string; content: string } };

export interface Attachment {
  name: string;
  size: number;
  content: string;
}

/** A chip of the welcome screen that puts its prompt into the input; only custom ones can be removed. */
export interface ChatShortcut {
  label: string;
  prompt: string;
  custom?: boolean;
}
