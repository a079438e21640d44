import type { RagSearchHit } from '../../bridge/records';
import { endpoint } from '../../endpoints';
import { listOf, num, record, str, withDefault } from '../../storage/shapes';
import { cutCodePoints } from '../../text/length';

// How the desktop answers one decrypted remote request: optional grounding in the local knowledge
// base and the editor's draft, a model the local Ollama actually has, one chat call, and a diagnostic
// reply when Ollama cannot answer.

export const DEFAULT_REMOTE_MODEL = 'qwen3:8b';

export interface RemoteMessage {
  role: string;
  content: string;
}

export interface RemoteRequest {
  messages: RemoteMessage[];
  model: string;
  temperature: number;
  top_p: number;
}

export const remoteRequestShape = record<RemoteRequest>({
  messages: withDefault(listOf(record<RemoteMessage>({ role: str, content: str })), []),
  model: withDefault((v: unknown) => (typeof v === 'string' && v ? v : undefined), DEFAULT_REMOTE_MODEL),
  temperature: withDefault(num, 0.3),
  top_p: withDefault(num, 0.9),
});

export interface RemoteReply {
  reply: string;
  model_used: string;
  live_ollama: boolean;
  rag_docs_used: string[];
}

/** The text of the last user message, or empty. */
export function lastUserPrompt(messages: readonly RemoteMessage[]): string {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].role === 'user') return messages[i].content;
  return '';
}

export interface Grounding {
  system: string | null;
  sources: string[];
}

export const GROUNDING_INTRO =
  "Use these retrieved local workspace files and RAG excerpts from the user's home PC when relevant (cite filenames clearly):";

/** Knowledge hits above 5 % and the editor's draft when the prompt mentions it, as one system message. */
export function buildGrounding(prompt: string, hits: readonly RagSearchHit[], draft: { title: string; content: string }): Grounding {
  const blocks: string[] = [];
  const sources: string[] = [];
  for (const hit of hits) {
    if (!(hit.score > 0.05)) continue;
    sources.push(hit.doc_name);
    blocks.push(`[KB: ${hit.doc_name} | ${(hit.score * 100).toFixed(0)}%]\n${hit.content}`);
  }
  if (draft.title && draft.content) {
    const haystack = `${draft.title} ${draft.content}`.toLowerCase();
    const words = prompt.toLowerCase().split(/\s+/).filter((word) => word.length > 3);
    if (words.some((word) => haystack.includes(word))) {
      sources.push(`VireZoda: ${draft.title}`);
      blocks.push(`[Active VireZoda Draft: ${draft.title}]\n${cutCodePoints(draft.content, 1200)}`);
    }
  }
  if (!blocks.length) return { system: null, sources: [] };
  return { system: `${GROUNDING_INTRO}\n\n${blocks.join('\n\n')}`, sources };
}

/** The model to ask: the requested one, unless Ollama's installed list lacks it. */
export function chooseModel(requested: string, installed: readonly string[] | null, loaded: readonly string[] | null): string {
  if (!installed || installed.length === 0 || installed.includes(requested)) return requested;
  const family = requested.split(':')[0];
  const sameFamily = (name: string) => name.startsWith(`${family}:`);
  const running = loaded ?? [];
  return (
    running.find(sameFamily) ??
    running[0] ??
    installed.find((name) => name === 'qwen3:1.7b') ??
    installed.find((name) => sameFamily(name) || name === family) ??
    installed.find((name) => name.toLowerCase().includes('qwen')) ??
    installed[0]
  );
}

/** The answer after a reasoning block, when the model wrote one. */
export function stripReasoning(content: string): string {
  const text = content.trim();
  const at = text.lastIndexOf('</think>');
  if (at < 0) return text;
  const after = text.slice(at + '</think>'.length).trim();
  return after || text;
}

export function diagnosticReply(model: string, nodeRunning: boolean): string {
  return [
    '[Home Desktop E2EE Bridge Reached — Local Ollama Offline]',
    '',
    `Your encrypted prompt was decrypted cleanly inside your Desktop App (\`AES-256-GCM\`), however **Ollama (\`localhost:11434\`)** is not currently serving model \`${model}\`.`,
    '',
    `Start Ollama / pull \`${model}\` on your home machine (or check Node Status: \`${nodeRunning ? 'Running' : 'Paused'}\`) and resend.`,
  ].join('\n');
}

const modelListShape = record({ models: withDefault(listOf(record({ name: str })), []) });

async function modelNames(path: string, timeoutMs: number): Promise<string[] | null> {
  try {
    const response = await fetch(`${endpoint('ollama_local')}${path}`, { signal: AbortSignal.timeout(timeoutMs) });
    if (!response.ok) return null;
    const body = modelListShape(await response.json());
    return body ? body.models.map((m) => m.name) : null;
  } catch {
    return null;
  }
}

async function ollamaChat(model: string, messages: RemoteMessage[], request: RemoteRequest): Promise<string> {
  try {
    const response = await fetch(`${endpoint('ollama_local')}/api/chat`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        model,
        messages,
        stream: false,
        think: false,
        keep_alive: '30m',
        options: { temperature: request.temperature, top_p: request.top_p },
      }),
      signal: AbortSignal.timeout(90_000),
    });
    if (!response.ok) return '';
    const body = (await response.json()) as { message?: { content?: unknown } } | null;
    const content = body?.message?.content;
    return typeof content === 'string' ? stripReasoning(content) : '';
  } catch {
    return '';
  }
}

export interface AnswerContext {
  nodeRunning: boolean;
  ground: (prompt: string) => Promise<Grounding>;
}

/** Answers one request; never rejects (Ollama failures become the diagnostic reply). */
export async function answerRequest(request: RemoteRequest, prompt: string, context: AnswerContext): Promise<{ reply: RemoteReply; model: string }> {
  const grounding = prompt.trim() ? await context.ground(prompt) : { system: null, sources: [] };
  const [installed, loaded] = await Promise.all([modelNames('/api/tags', 3000), modelNames('/api/ps', 2000)]);
  const model = chooseModel(request.model, installed, loaded);
  const messages = grounding.system ? [{ role: 'system', content: grounding.system }, ...request.messages] : request.messages;
  const answer = await ollamaChat(model, messages, request);
  if (answer) {
    const rag = grounding.sources.length ? ' + Local RAG' : '';
    return {
      model,
      reply: { reply: answer, model_used: `${model} (Home GPU${rag})`, live_ollama: true, rag_docs_used: grounding.sources },
    };
  }
  return {
    model,
    reply: {
      reply: diagnosticReply(request.model, context.nodeRunning),
      model_used: `${request.model} (Dira Vodivu Diagnostic)`,
      live_ollama: false,
      rag_docs_used: grounding.sources,
    },
  };
}
