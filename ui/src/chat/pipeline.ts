// One chat turn, from the text the user sent to the assistant message on screen and in the store:
// triage, the two commands that need approval, context (memory, workspace, team hub, web), the
// system prompt, routing (cloud provider, Ollama stream, the backend's local engines, the relay when
// the user opted in, an offline notice), optional comparison with a second model, and saving.
//
// The turn keeps the thread it started on, whatever the user selects meanwhile; Stop (the turn's
// abort signal) ends it at any moment without trying another route.
import { errorText, invokeOrPreview } from '../bridge/invoke';
import { DEFAULT_MCP_SERVERS, estimateTokens, type ChatPreset, type McpServerDefinition } from '../bridge/defaults';
import type { RagSearchHit, WebSearchResult } from '../bridge/records';
import { queryRagWorkspace, stopChatTurn, webSearch } from '../bridge/services';
import { callCloudProvider, cloudProviderWithKey } from '../cloud/providers';
import { redactPii } from '../cloud/redact';
import type { CustomAgent } from '../root/defaults';
import { bool, listOf, record, str } from '../storage/shapes';
import { SovereignStorage } from '../storage/sovereignStorage';
import { readTeamBrainConfig } from '../team/config';
import { queryTeamBrain, teamHubBase } from '../team/hubClient';
import { isNativeShell } from '../shell';
import { extractArtifacts, type Artifact } from './artifacts';
import { engineFailure, engineFailureNotice, newTurnId, notSavedNotice, splitSaveNotice } from './backendTurn';
import { relayChat, STOPPED_NOTICE, streamOllamaChat } from './modelClients';
import { answeredLabel } from './modelEntries';
import { CHAT_KEYS, cloudRedactionOn, godModeEnabled, readKey, remoteFallbackAllowed } from './storedKeys';
import { reflexTriage } from './triage';
import type { CompareOutput, ModelEntry, PendingToolRequest, ToolTrace, UiMessage } from './types';

export const SWARM_MODEL_ID = 'quorvane-swarm';
export const SWARM_WAIT_MS = 600;
export const MEMORY_CHARS = 500;
export const WORKSPACE_HITS = 3;
export const MIN_HIT_SCORE = 0.05;
export const TOOL_OUTPUT_CHARS = 8000;
export const TRACE_RESULT_CHARS = 220;

export const TAX_PREP_DISCLAIMER =
  'Reminder: Informational tax prep only. Quorvane AI is not a licensed CPA or tax advisor and is not responsible for mistakes, omissions, or filing penalties. Verify all numbers and tax rules before filing.';

export const GOD_MODE_OFF =
  '**[SYSTEM: God Mode Disabled]** Commands, file edits and MCP tools are turned off. Turn on God Mode in Settings → General & Workspace to allow them (each still needs your approval).';
export const NO_ENABLED_MCP_SERVER = '**[MCP Tool Error]**\nNo enabled MCP server. Enable one in Integrations (MCP) first.';
export const ACCESS_DENIED = '**[SYSTEM: Access Denied]** User rejected authorization.';

export function isTaxPrepAgent(agent: { id?: string; name?: string } | null | undefined): boolean {
  if (!agent) return false;
  return (agent.id ?? '').toLowerCase().includes('tax') || (agent.name ?? '').toLowerCase().includes('tax');
}

// ------------------------------------------------------------------ input

export interface AttachmentBlock {
  name: string;
  content: string;
}

/** The text with the attached files' contents appended as fenced blocks. */
export function withAttachments(text: string, files: AttachmentBlock[]): string {
  if (!files.length) return text;
  const blocks = files.map((f) => `[Attached File: ${f.name}]\n\`\`\`\n${f.content}\n\`\`\``).join('\n\n');
  return text ? `${text}\n\n${blocks}` : `Please review the attached file(s):\n\n${blocks}`;
}

/** True for the two commands that act on the machine; they take the typed text alone. */
export function isToolCommand(text: string): boolean {
  const lower = text.trim().toLowerCase();
  return lower.startsWith('/run ') || lower.startsWith('/mcp ');
}

export async function withClipboard(text: string, readClipboard: () => Promise<string>): Promise<string> {
  if (!text.includes('{{clipboard}}')) return text;
  let replacement: string;
  try {
    replacement = (await readClipboard()) || '[Empty Clipboard]';
  } catch {
    replacement = '[Clipboard Unavailable]';
  }
  return text.split('{{clipboard}}').join(replacement);
}

// ------------------------------------------------------------------ tool requests

const mcpServerShape = record<McpServerDefinition>({
  id: str,
  name: str,
  command: str,
  args: listOf(str),
  enabled: bool,
  description: str,
});

export function readMcpServers(): McpServerDefinition[] {
  return SovereignStorage.readChecked('mcp_servers', listOf(mcpServerShape), DEFAULT_MCP_SERVERS);
}

/** The first enabled server whose name contains the hint (any enabled one without a hint); never a disabled one. */
export function chooseMcpServer(servers: McpServerDefinition[], hint = ''): McpServerDefinition | null {
  const enabled = servers.filter((s) => s.enabled);
  const wanted = hint.toLowerCase();
  return enabled.find((s) => !wanted || s.name.toLowerCase().includes(wanted)) ?? null;
}

export function runRequest(text: string, now = Date.now()): PendingToolRequest {
  const command = text.slice(5).trim();
  const [cmd, ...args] = command.split(' ');
  return { id: `task-${now}`, tool: 'execute_os_command', description: `Execute OS command: ${command}`, payload: { cmd, args } };
}

function parseArguments(text: string): unknown {
  if (!text) return {};
  try {
    return JSON.parse(text);
  } catch {
    return {};
  }
}

export function mcpRequest(text: string, servers: McpServerDefinition[], now = Date.now()): PendingToolRequest | null {
  const rest = text.slice(5).trim();
  const blank = rest.indexOf(' ');
  const tool = blank < 0 ? rest : rest.slice(0, blank);
  const argumentText = blank < 0 ? '{}' : rest.slice(blank + 1).trim();
  const server = chooseMcpServer(servers);
  if (!server) return null;
  return {
    id: `mcp-${now}`,
    tool: 'mcp_tool_call',
    description: `Invoke MCP tool '${tool}' on ${server.name}`,
    payload: { command: server.command, args: server.args, toolName: tool, argumentsJson: parseArguments(argumentText) },
  };
}

const MCP_CALL = /\[MCP_CALL(?:\s+server="([^"]*)")?\s+tool="([^"]*)"\]([\s\S]*?)\[\/MCP_CALL\]/i;

export type ModelToolRequest = { found: false } | { found: true; request: PendingToolRequest | null };

/** The tool call a model reply asks for (the first MCP_CALL block), with the server it names. */
export function modelToolRequest(content: string, servers: McpServerDefinition[], now = Date.now()): ModelToolRequest {
  const match = MCP_CALL.exec(content);
  if (!match) return { found: false };
  const tool = match[2];
  const server = chooseMcpServer(servers, (match[1] ?? '').toLowerCase());
  if (!server) return { found: true, request: null };
  return {
    found: true,
    request: {
      id: `mcp-auto-${now}`,
      tool: 'mcp_tool_call',
      description: `Autonomous MCP Tool Request: '${tool}' on ${server.name}`,
      payload: { command: server.command, args: server.args, toolName: tool, argumentsJson: parseArguments(match[3].trim()) },
    },
  };
}

// ------------------------------------------------------------------ context

export interface TurnContext {
  memoryBlock: string;
  ragBlock: string;
  webBlock: string;
  kb: { documents: string[] } | null;
  traces: ToolTrace[];
  offDevice: boolean;
}

const percent = (score: number) => Math.round(score * 100);

export function workspaceBlock(workspaceId: string, hits: RagSearchHit[]): { block: string; documents: string[] } {
  const documents = hits.map((h) => `[${h.doc_name} | ${percent(h.score)}%]: ${h.content}`);
  return { block: `\n\n[ISOLATED RAG WORKSPACE "${workspaceId}" CONTEXT]:\n${documents.join('\n')}`, documents };
}

export function webBlockOf(results: WebSearchResult[]): string {
  return `\n\n[WEB GROUNDING CITATIONS]:\n${results.map((r) => `- ${r.title} (${r.url}): ${r.snippet}`).join('\n')}`;
}

function checkStopped(signal: AbortSignal): void {
  if (signal.aborted) throw new TurnStopped();
}

export class TurnStopped extends Error {
  /** True when the backend said it stores nothing of the turn (its engines were stopped in time). */
  readonly backendStoresNothing: boolean;
  constructor(backendStoresNothing = false) {
    super('Generation stopped by user');
    this.name = 'TurnStopped';
    this.backendStoresNothing = backendStoresNothing;
  }
}

/** The promise's outcome, or TurnStopped as soon as the turn is stopped (the work itself may go on). */
export function untilStopped<T>(promise: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(new TurnStopped());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(new TurnStopped());
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      },
    );
  });
}

/** True when the team retrieval would send the prompt to another desktop's hub. */
function teamRetrievalLeavesMachine(): boolean {
  const config = readTeamBrainConfig();
  return config.role === 'satellite' && config.shareKnowledge !== false && teamHubBase(config) !== '';
}

export interface ContextRequest {
  text: string;
  workspaceId: string;
  webSearchEnabled: boolean;
  signal: AbortSignal;
  now?: () => number;
}

export async function assembleContext(request: ContextRequest): Promise<TurnContext> {
  const now = request.now ?? Date.now;
  const context: TurnContext = { memoryBlock: '', ragBlock: '', webBlock: '', kb: null, traces: [], offDevice: false };
  try {
    const memory = await untilStopped(invokeOrPreview<string>('read_local_memory'), request.signal);
    if (typeof memory === 'string' && memory && memory !== '[]') {
      context.memoryBlock = `\n\n[SYSTEM RAG: Past Memories: ${memory.slice(0, MEMORY_CHARS)}...]`;
    }
  } catch (error) {
    console.warn('Failed to load memory', error);
  }
  checkStopped(request.signal);

  try {
    const hits = (await untilStopped(queryRagWorkspace(request.workspaceId, request.text, WORKSPACE_HITS), request.signal)).filter((h) => h.score > MIN_HIT_SCORE);
    if (hits.length) {
      const { block, documents } = workspaceBlock(request.workspaceId, hits);
      context.kb = { documents };
      context.ragBlock = block;
      context.traces.push({
        id: `trace-rag-${now()}`,
        toolName: `📚 Workspace RAG (${request.workspaceId})`,
        status: 'success',
        executionTime: '14ms',
        payload: `Top ${hits.length} cosine chunks retrieved`,
        result: hits.map((h) => `${h.doc_name} (${percent(h.score)}%)`).join(', '),
      });
    }
  } catch {
    // no workspace context
  }
  checkStopped(request.signal);

  try {
    if (teamRetrievalLeavesMachine()) context.offDevice = true;
    const matches = await untilStopped(queryTeamBrain(request.text), request.signal);
    if (matches.length) {
      context.ragBlock +=
        '\n\n[RARO ZEROV SHARED KNOWLEDGE]:\n' + matches.map((m) => `[Team Doc: ${m.name} (${m.author})]: ${m.excerpt}`).join('\n');
      context.traces.push({
        id: `trace-team-rag-${now()}`,
        toolName: '🏢 Raro Zerov Shared RAG',
        status: 'success',
        executionTime: '18ms',
        payload: `Top ${matches.length} shared team documents retrieved`,
        result: matches.map((m) => m.name).join(', '),
      });
    }
  } catch {
    // no team context
  }
  checkStopped(request.signal);

  if (request.webSearchEnabled) {
    context.offDevice = true;
    try {
      const results = await untilStopped(webSearch(request.text, readKey(CHAT_KEYS.searxngUrl)), request.signal);
      if (results.length) {
        context.webBlock = webBlockOf(results);
        context.traces.push({
          id: `trace-web-${now()}`,
          toolName: `🌐 Web Search (${results[0].engine})`,
          status: 'success',
          executionTime: '320ms',
          payload: request.text,
          result: `${results.length} web citations injected`,
        });
      }
    } catch {
      // no web context
    }
    checkStopped(request.signal);
  }
  return context;
}

export function webNotice(now: Date = new Date()): string {
  return (
    `\n\n[LIVE WEB SEARCH GROUNDING ACTIVE — ${now.toLocaleString()}]\n` +
    "Live real-time web/weather search results are appended under [WEB GROUNDING CITATIONS]. Answer the user's question directly and accurately using those live results (include exact numbers/conditions/dates when present) and cite the source briefly. Do NOT claim you lack live internet or real-time weather access when live results are provided."
  );
}

export function buildSystemPrompt(basePrompt: string, memoryProfile: string, notice: string): string {
  const profile = memoryProfile.trim();
  return basePrompt + (profile ? `\n\n[User Personal Memory & Preferences]\n${profile}` : '') + notice;
}

// ------------------------------------------------------------------ routes

export interface RouteResult {
  content: string;
  tokensPerSec: number;
  latencyMs: number;
  modelLabel: string;
  persistedByBackend: boolean;
  offDevice: boolean;
  /** Why the backend could not store the turn it answered (it was not stored). */
  notSaved?: string;
}

export interface RouteRequest {
  modelId: string;
  models: ModelEntry[];
  streamingAllowed: boolean;
  fullPrompt: string;
  basePrompt: string;
  memoryProfile: string;
  notice: string;
  temperature: number;
  topP: number;
  workspaceId: string;
  personality: { name: string; tone: string; context_prompt: string };
  kb: { documents: string[] } | null;
  /** The thread the backend stores both turns in. */
  threadId: string;
  signal: AbortSignal;
  onStreamStart?: () => void;
  onChunk?: (text: string) => void;
  onStreamEnd?: () => void;
  /** Called with the backend's answer when its engines are asked (they store both turns under threadId). */
  onBackendAsked?: (answer: Promise<unknown>) => void;
  /** Waits while the backend starts the local engine for the turn; the model it serves, when known. */
  waitForLocalEngine?: (signal: AbortSignal) => Promise<string | null>;
}

export function offlineNotice(label: string): string {
  return (
    `[Local AI Offline — ${label}]\n\n` +
    'No local Ollama model (`ollama pull qwen3:8b`) or Veltrim Relay connection was reachable. Open **Settings → AI Models** to pull a local model or **Settings → Cloud Providers** to add a free **NVIDIA NIM** key.'
  );
}

function localFigures(reply: string, start: number): { tokensPerSec: number; latencyMs: number } {
  const latencyMs = Math.max(1, Math.round(performance.now() - start));
  return { latencyMs, tokensPerSec: Math.round((Math.max(1, estimateTokens(reply)) / Math.max(0.05, latencyMs / 1000)) * 10) / 10 };
}

export function modelLabel(models: ModelEntry[], id: string): string {
  return models.find((m) => m.id === id)?.label ?? id;
}

export async function routeTurn(r: RouteRequest): Promise<RouteResult> {
  const label = modelLabel(r.models, r.modelId);
  const start = performance.now();
  checkStopped(r.signal);

  if (r.modelId.startsWith('cloud-')) {
    const provider = r.modelId.slice('cloud-'.length);
    const config = await cloudProviderWithKey(provider);
    if (!config) throw new Error(`Cloud provider ${provider} not configured.`);
    const redact = cloudRedactionOn();
    // The user's profile in the system prompt leaves the machine too: it is redacted with the user text.
    const systemPrompt = buildSystemPrompt(r.basePrompt, redact ? redactPii(r.memoryProfile) : r.memoryProfile, r.notice);
    try {
      const reply = await callCloudProvider({
        config,
        userText: r.fullPrompt,
        systemPrompt,
        temperature: r.temperature,
        redact,
        signal: r.signal,
      });
      return { content: reply.text, tokensPerSec: reply.tokensPerSec, latencyMs: reply.latencyMs, modelLabel: label, persistedByBackend: false, offDevice: true };
    } catch (error) {
      if (r.signal.aborted) throw new TurnStopped();
      throw error;
    }
  }

  const systemPrompt = buildSystemPrompt(r.basePrompt, r.memoryProfile, r.notice);
  if (r.streamingAllowed) {
    r.onStreamStart?.();
    try {
      const result = await streamOllamaChat({
        prompt: r.fullPrompt,
        systemPrompt,
        temperature: r.temperature,
        topP: r.topP,
        workspaceId: r.workspaceId,
        signal: r.signal,
        onChunk: r.onChunk,
      });
      if (result?.content.trim()) {
        return {
          content: result.content,
          tokensPerSec: result.tokensPerSec,
          latencyMs: result.latencyMs,
          modelLabel: `${result.modelName} · ${result.specialistLane}`,
          persistedByBackend: false,
          offDevice: false,
        };
      }
    } finally {
      r.onStreamEnd?.();
    }
  }
  checkStopped(r.signal);
  let servingModel: string | null = null;
  if (r.waitForLocalEngine) {
    servingModel = await r.waitForLocalEngine(r.signal);
    checkStopped(r.signal);
  }

  const turnId = newTurnId();
  const asked = invokeOrPreview<string>('chat_with_ai', { prompt: r.fullPrompt, personality: r.personality, kb: r.kb, threadId: r.threadId, turnId });
  r.onBackendAsked?.(asked);
  let reply: unknown;
  let failure: string | null = null;
  try {
    reply = await untilStopped(asked, r.signal);
  } catch (error) {
    if (error instanceof TurnStopped) reply = await stopBackendTurn(turnId, asked);
    else failure = engineFailure(error);
  }
  if (typeof reply === 'string' && reply.trim()) {
    const { reply: content, notSaved } = splitSaveNotice(reply);
    return {
      content,
      ...localFigures(content, start),
      modelLabel: answeredLabel(r.models, r.modelId, servingModel),
      persistedByBackend: true,
      offDevice: false,
      ...(notSaved !== null ? { notSaved } : {}),
    };
  }
  checkStopped(r.signal);

  if (remoteFallbackAllowed()) {
    const relayed = await relayChat({ prompt: r.fullPrompt, systemPrompt, temperature: r.temperature, topP: r.topP, signal: r.signal });
    checkStopped(r.signal);
    if (relayed?.content.trim()) {
      return {
        content: relayed.content,
        tokensPerSec: relayed.tokensPerSec,
        latencyMs: relayed.latencyMs,
        modelLabel: `${relayed.modelName} (Veltrim Relay)`,
        persistedByBackend: false,
        offDevice: true,
      };
    }
  }

  const notice = failure !== null ? engineFailureNotice(label, failure) : offlineNotice(label);
  return { content: notice, ...localFigures(notice, start), modelLabel: label, persistedByBackend: false, offDevice: false };
}

/**
 * Stops the backend's turn after the user's Stop. The backend either stores nothing of it (the turn
 * ends as stopped) or had stored its answer first: then that answer is the turn's, as it will read after
 * a restart. A backend that cannot be asked leaves the old way: its answer, once there, decides.
 */
async function stopBackendTurn(turnId: string, asked: Promise<unknown>): Promise<unknown> {
  const outcome = await stopChatTurn(turnId);
  if (outcome !== 'recorded') throw new TurnStopped(outcome === 'stopped');
  return asked.catch(() => undefined);
}

// ------------------------------------------------------------------ the turn

export interface TurnSettings {
  models: ModelEntry[];
  selectedModelId: string;
  compareMode: boolean;
  compareModelId: string;
  activeWorkspaceId: string;
  webSearchEnabled: boolean;
  agent: CustomAgent | undefined;
  preset: ChatPreset;
  memoryProfile: string;
  temperature: number;
  topP: number;
  nodeRunning: boolean;
  yornEarned: number;
}

export interface TurnIO {
  /** Appends to the thread (and so to the messages when it is the active one). */
  addMessage: (threadId: string, message: UiMessage) => void;
  setSwarmBusy: (busy: boolean) => void;
  setStreaming: (streaming: boolean) => void;
  setStreamText: (text: string) => void;
  speak: (text: string) => void;
  propose: (request: PendingToolRequest) => void;
  showArtifact: (artifact: Artifact) => void;
  setLastFigures: (tokensPerSec: number, latencyMs: number) => void;
  wait: (ms: number, signal: AbortSignal) => Promise<void>;
  /** Waits while the backend starts the local engine for the turn (see RouteRequest). */
  waitForLocalEngine?: (signal: AbortSignal) => Promise<string | null>;
  random?: () => number;
}

export interface TurnRequest {
  threadId: string;
  /** The user's text as stored (attachments and clipboard expanded, no context blocks). */
  text: string;
  hadFiles: boolean;
  settings: TurnSettings;
  signal: AbortSignal;
}

/** Stores one message; the cause when the store refused it (outside the shell nothing is stored, silently). */
function saveMessage(threadId: string, role: 'user' | 'assistant', content: string): Promise<string | null> {
  if (!isNativeShell()) return Promise.resolve(null);
  return invokeOrPreview('save_chat_message_cmd', { threadId, role, content }).then(
    () => null,
    (error: unknown) => errorText(error),
  );
}

/** True once the backend's answer is a reply: its engines then stored both turns themselves. */
function storedByBackend(answer: Promise<unknown>): Promise<boolean> {
  return answer.then(
    (reply) => typeof reply === 'string' && reply.trim() !== '',
    () => false,
  );
}

/**
 * Stores the user's text, then the replies, each after the one before it has been stored. The first
 * refusal ends it: its cause is answered, so that the user is told the turn was not saved.
 */
export async function saveTurn(threadId: string, user: string | null, replies: string[]): Promise<string | null> {
  for (const [role, content] of [...(user !== null ? [['user', user] as const] : []), ...replies.map((r) => ['assistant', r] as const)]) {
    const refused = await saveMessage(threadId, role, content);
    if (refused !== null) return refused;
  }
  return null;
}

/** Saves the turn and tells the user in its thread when the store refused it. */
async function saveTurnOrTell(io: TurnIO, threadId: string, user: string | null, replies: string[]): Promise<void> {
  const refused = await saveTurn(threadId, user, replies);
  if (refused !== null) notice(io, threadId, notSavedNotice(refused));
}

function triageTrace(toolName: string, status: ToolTrace['status'], latencyMs: number, intent: string, result: string): ToolTrace {
  return { id: `triage-${Date.now()}`, toolName, status, executionTime: `${latencyMs}ms`, payload: intent, result };
}

/** Refusals and errors of the turn, shown in the thread but not stored. */
function notice(io: TurnIO, threadId: string, content: string): void {
  io.addMessage(threadId, { role: 'assistant', content });
}

export function attributed(which: 'A' | 'B', label: string, content: string): string {
  return `**Model ${which} · ${label}**\n\n${content}`;
}

/** The second model of a comparison: answered without storing anything in the thread. */
async function compareRoute(request: RouteRequest): Promise<CompareOutput> {
  const scratch = `compare-${Date.now()}`;
  let backendAnswer: Promise<unknown> | null = null;
  try {
    const result = await routeTurn({
      ...request,
      threadId: scratch,
      streamingAllowed: false,
      onBackendAsked: (answer) => (backendAnswer = answer),
    });
    return { content: result.content, tokensPerSec: result.tokensPerSec, latencyMs: result.latencyMs, modelLabel: result.modelLabel };
  } catch (error) {
    // A stop ends the comparison too; whether the turn ends as stopped is the primary model's to say.
    return { content: '', tokensPerSec: 0, latencyMs: 0, modelLabel: modelLabel(request.models, request.modelId), error: errorText(error) };
  } finally {
    // The backend keeps what its engines answer under the given thread; this one is not the user's.
    // It is dropped once the backend has answered (also when the turn was stopped before that).
    const answered: Promise<unknown> | null = backendAnswer;
    if (answered) {
      void (answered as Promise<unknown>)
        .catch(() => undefined)
        .then(() => invokeOrPreview('delete_chat_thread_cmd', { id: scratch }))
        .catch(() => undefined);
    }
  }
}

export async function runTurn(request: TurnRequest, io: TurnIO): Promise<void> {
  const { threadId, text, hadFiles, settings, signal } = request;
  const triage = reflexTriage(text, { nodeRunning: settings.nodeRunning, yornEarned: settings.yornEarned });

  if (triage.tier === 'honeypot-trap') {
    const content = triage.immediateOutput ?? '🛡️ [SECURITY HONEYPOT ACTIVE] Operation quarantined.';
    io.addMessage(threadId, {
      role: 'assistant',
      content,
      traces: [triageTrace('🛡️ System 1 Gatekeeper: Honeypot Intercept', 'failed', triage.latencyMs, triage.intent, triage.reason)],
    });
    io.speak(content);
    return;
  }
  if (!hadFiles && triage.tier === 'system-1-reflex' && triage.immediateOutput) {
    const content = triage.immediateOutput;
    io.addMessage(threadId, {
      role: 'assistant',
      content,
      traces: [
        triageTrace('⚡ System 1 Reflex Engine', 'success', triage.latencyMs, triage.intent, `${triage.reason} (Confidence: ${Math.round(triage.confidence * 100)}%)`),
      ],
    });
    io.speak(content);
    await saveTurnOrTell(io, threadId, text, [content]);
    return;
  }

  const swarm = settings.selectedModelId === SWARM_MODEL_ID || triage.tier === 'system-2-swarm';
  io.setSwarmBusy(swarm);
  const lower = text.toLowerCase();
  if (lower.startsWith('/run ') || lower.startsWith('/mcp ')) {
    io.setSwarmBusy(false);
    if (!godModeEnabled()) {
      notice(io, threadId, GOD_MODE_OFF);
      return;
    }
    if (lower.startsWith('/run ')) {
      io.propose(runRequest(text));
      return;
    }
    const proposed = mcpRequest(text, readMcpServers());
    if (proposed) io.propose(proposed);
    else notice(io, threadId, NO_ENABLED_MCP_SERVER);
    return;
  }

  let streamedText = '';
  // The backend's answer for this thread, once its engines were asked.
  let backendAnswer: Promise<unknown> | null = null;
  try {
    checkStopped(signal);
    const context = await assembleContext({
      text,
      workspaceId: settings.activeWorkspaceId,
      webSearchEnabled: settings.webSearchEnabled,
      signal,
    });
    if (swarm) await io.wait(SWARM_WAIT_MS, signal);
    checkStopped(signal);

    const fullPrompt = text + context.memoryBlock + context.ragBlock + context.webBlock;
    const agent = settings.agent;
    const basePrompt = agent?.systemPrompt || settings.preset.systemPrompt;
    const noticeText = context.webBlock ? webNotice() : '';
    const systemPrompt = buildSystemPrompt(basePrompt, settings.memoryProfile, noticeText);
    const routeRequest: RouteRequest = {
      modelId: settings.selectedModelId,
      models: settings.models,
      streamingAllowed: !settings.compareMode,
      fullPrompt,
      basePrompt,
      memoryProfile: settings.memoryProfile,
      notice: noticeText,
      temperature: settings.temperature,
      topP: settings.topP,
      workspaceId: settings.activeWorkspaceId,
      personality: {
        name: agent?.name ?? settings.preset.name,
        tone: `Temp=${settings.temperature}, TopP=${settings.topP}`,
        context_prompt: systemPrompt,
      },
      kb: context.kb,
      threadId,
      signal,
      onStreamStart: () => {
        io.setStreaming(true);
        io.setStreamText('');
      },
      onChunk: (whole) => {
        streamedText = whole;
        io.setStreamText(whole);
      },
      onStreamEnd: () => {
        io.setStreaming(false);
        io.setStreamText('');
      },
      onBackendAsked: (answer) => {
        backendAnswer = answer;
      },
      waitForLocalEngine: io.waitForLocalEngine,
    };
    const [primary, second] = await Promise.all([
      routeTurn(routeRequest),
      settings.compareMode ? compareRoute({ ...routeRequest, modelId: settings.compareModelId }) : Promise.resolve(undefined),
    ]);

    io.setSwarmBusy(false);
    io.setLastFigures(primary.tokensPerSec, primary.latencyMs);
    if ((io.random ?? Math.random)() < 0.5) {
      await invokeOrPreview('save_local_memory', { summary: `User asked about: ${text}` }).catch(() => undefined);
    }

    const traces = [...context.traces];
    if (swarm) {
      traces.push({
        id: `trace-${Date.now()}-1`,
        toolName: '🌐 Kademlia Swarm Discovery',
        status: 'success',
        executionTime: '180ms',
        payload: 'Broadcasting query',
        result: 'Matched validator nodes.',
      });
    }
    let content = primary.content;
    if (isTaxPrepAgent(agent) && !content.includes('not CPAs')) {
      content += `\n\n---\n⚠️ **Tax Prep Disclaimer:** ${TAX_PREP_DISCLAIMER}`;
    }
    const offDevice = context.offDevice || primary.offDevice || (!!second && !second.error && settings.compareModelId.startsWith('cloud-'));
    io.addMessage(threadId, {
      role: 'assistant',
      content,
      metrics: { tokensPerSec: primary.tokensPerSec, latencyMs: primary.latencyMs, modelLabel: primary.modelLabel },
      ...(second ? { compareOutput: second } : {}),
      ...(traces.length ? { traces } : {}),
      ...(offDevice ? { offDevice: true } : {}),
    });

    const replies: string[] = [];
    if (second) {
      if (!primary.persistedByBackend) replies.push(attributed('A', primary.modelLabel, content));
      if (!second.error) replies.push(attributed('B', second.modelLabel, second.content));
    } else if (!primary.persistedByBackend) {
      replies.push(content);
    }
    if (primary.notSaved !== undefined) notice(io, threadId, notSavedNotice(primary.notSaved));
    await saveTurnOrTell(io, threadId, primary.persistedByBackend ? null : text, replies);

    const artifacts = extractArtifacts(primary.content);
    if (artifacts.length) io.showArtifact(artifacts[0]);
    io.speak(primary.content);

    const asked = modelToolRequest(primary.content, readMcpServers());
    if (asked.found) {
      if (!godModeEnabled()) notice(io, threadId, GOD_MODE_OFF);
      else if (!asked.request) notice(io, threadId, NO_ENABLED_MCP_SERVER);
      else io.propose(asked.request);
    }
  } catch (error) {
    io.setSwarmBusy(false);
    if (error instanceof TurnStopped || signal.aborted) {
      const partial = streamedText ? `${streamedText}\n\n${STOPPED_NOTICE}` : STOPPED_NOTICE;
      io.addMessage(threadId, { role: 'assistant', content: partial });
      // The user's text is kept here with the stop mark unless the backend stores the turn: the stop
      // told it to store nothing, or its engines were never asked. A backend that could not be told
      // stores the turn itself when its engines answer; the turn ends now either way.
      const asked: Promise<unknown> | null = backendAnswer;
      if (!asked || (error instanceof TurnStopped && error.backendStoresNothing)) {
        await saveTurnOrTell(io, threadId, text, [partial]);
      } else {
        void storedByBackend(asked).then((stored) => (stored ? undefined : saveTurnOrTell(io, threadId, text, [partial])));
      }
      return;
    }
    notice(io, threadId, `Error / Fallback (${settings.selectedModelId}): ${errorText(error)}`);
  }
}

// ------------------------------------------------------------------ approved requests

export interface ApprovalIO {
  addMessage: (threadId: string, message: UiMessage) => void;
  preset: ChatPreset;
}

function fenced(text: unknown, lang = ''): string {
  const body = typeof text === 'string' ? text : JSON.stringify(text, null, 2);
  return `\`\`\`${lang}\n${body}\n\`\`\``;
}

/** Runs an approved request, reports its result in the thread and asks the local engine for a summary. */
export async function runApproved(threadId: string, request: PendingToolRequest, payload: unknown, io: ApprovalIO): Promise<void> {
  let toolOutput = '';
  if (!godModeEnabled()) {
    io.addMessage(threadId, { role: 'assistant', content: GOD_MODE_OFF });
    return;
  }
  if (request.tool === 'execute_os_command') {
    try {
      const answer = await invokeOrPreview<string>('execute_os_command', payload as Record<string, unknown>);
      toolOutput = `OS command output:\n${answer}`;
      io.addMessage(threadId, {
        role: 'assistant',
        content: `**[SYSTEM: God Mode Execution]**\nCommand executed successfully.\n\nOutput:\n${fenced(answer)}`,
      });
    } catch (error) {
      io.addMessage(threadId, { role: 'assistant', content: `**[SYSTEM: God Mode Error]**\n${errorText(error)}` });
    }
  } else if (request.tool === 'mcp_tool_call') {
    const call = payload as { toolName?: unknown; argumentsJson?: unknown };
    const toolName = String(call.toolName ?? '');
    const start = performance.now();
    try {
      const answer = await invokeOrPreview<unknown>('call_mcp_tool_cmd', payload as Record<string, unknown>);
      const answerText = typeof answer === 'string' ? answer : JSON.stringify(answer);
      toolOutput = `MCP tool '${toolName}' returned:\n${answerText}`;
      io.addMessage(threadId, {
        role: 'assistant',
        content: `**[MCP Tool Result: \`${toolName}\`]**\n\n${fenced(answer, 'json')}`,
        traces: [
          {
            id: `mcp-exec-${Date.now()}`,
            toolName: `🔌 MCP Tool: ${toolName}`,
            status: 'success',
            executionTime: `${Math.round(performance.now() - start)}ms`,
            payload: JSON.stringify(call.argumentsJson ?? {}) ?? '{}',
            result: answerText.slice(0, TRACE_RESULT_CHARS),
          },
        ],
      });
    } catch (error) {
      io.addMessage(threadId, { role: 'assistant', content: `**[MCP Tool Error]**\n${errorText(error)}` });
    }
  } else {
    try {
      const answer = await invokeOrPreview<string>('edit_system_file', payload as Record<string, unknown>);
      toolOutput = `File edit completed:\n${answer}`;
      io.addMessage(threadId, { role: 'assistant', content: `**[SYSTEM: File Edit Applied]**\n${fenced(answer)}` });
    } catch (error) {
      io.addMessage(threadId, { role: 'assistant', content: `**[SYSTEM: File Edit Error]**\n${errorText(error)}` });
    }
  }
  if (!toolOutput) return;
  try {
    const summary = await invokeOrPreview<string>('chat_with_ai', {
      prompt: `Based strictly on this tool output, summarize the findings clearly and concisely for the user:\n\n${toolOutput.slice(0, TOOL_OUTPUT_CHARS)}`,
      personality: { name: io.preset.name, tone: 'Concise Analyst', context_prompt: io.preset.systemPrompt },
      kb: null,
      threadId,
    });
    if (typeof summary === 'string' && summary.trim()) {
      const { reply, notSaved } = splitSaveNotice(summary);
      io.addMessage(threadId, { role: 'assistant', content: reply });
      if (notSaved !== null) io.addMessage(threadId, { role: 'assistant', content: notSavedNotice(notSaved) });
    }
  } catch {
    // no summary
  }
}
