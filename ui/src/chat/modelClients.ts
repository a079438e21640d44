// The model clients the page runs itself: a streamed chat with the local Ollama daemon, and one
// non-streamed turn with the maker's relay (an OpenAI-style chat-completions service). Neither throws:
// every failure is "no answer" (null) or, for a stream that has begun, the text received so far.
import { ollamaFetch } from '../bridge/localEngines';
import { withinTime } from '../abort';
import { endpoint } from '../endpoints';
import { limitMs } from '../limits';
import { classifyLane, isRepetitionLoop, LANE_TOKEN_BUDGETS, LOOP_MIN_CHARS, LOOP_TAIL_CHARS, type SpecialistLane } from './lanes';

export interface ModelReply {
  content: string;
  modelName: string;
  tokensPerSec: number;
  latencyMs: number;
  aborted: boolean;
  loopDetected: boolean;
  specialistLane: SpecialistLane;
}

export interface StreamRequest {
  prompt: string;
  systemPrompt: string;
  temperature: number;
  topP: number;
  workspaceId?: string;
  signal?: AbortSignal;
  onChunk?: (text: string, piece: string) => void;
}

export const TAGS_TIMEOUT_MS = 2500;
export const PS_TIMEOUT_MS = 2000;
export const RELAY_TIMEOUT_MS = 15_000;
export const PREFERRED_OLLAMA_MODEL = 'qwen3:1.7b';
export const LOOP_NOTICE = '*[Repetition loop guard stopped generation early — consider retrying or escalating]*';
export const STOPPED_NOTICE = '*[Generation stopped by user]*';


function elapsedSince(start: number): number {
  return Math.max(1, Math.round(performance.now() - start));
}

export function tokensPerSecond(tokens: number, latencyMs: number, floorSeconds: number): number {
  return Math.round((tokens / Math.max(floorSeconds, latencyMs / 1000)) * 10) / 10;
}

// The caller's signal, bounded by a time-out of its own: a daemon that accepts but never answers ends the wait.
async function getJson(path: string, signal: AbortSignal | undefined, limit: number): Promise<{ ok: boolean; body: unknown } | null> {
  try {
    return await withinTime(signal, limit, async (bounded) => {
      const response = await ollamaFetch(path, { signal: bounded });
      if (!response.ok) return { ok: false, body: null };
      return { ok: true, body: await response.json() };
    });
  } catch {
    return null;
  }
}

function modelNames(body: unknown): string[] {
  const models = (body as { models?: unknown } | null)?.models;
  if (!Array.isArray(models)) return [];
  return models.map((m) => (m && typeof m === 'object' ? (m as { name?: unknown }).name : undefined)).filter(
    (name): name is string => typeof name === 'string' && name !== '',
  );
}

export async function pickOllamaModel(signal?: AbortSignal): Promise<string | null> {
  try {
    const [tags, ps] = await Promise.all([
      getJson('/api/tags', signal, limitMs('ollama_tags_ms', TAGS_TIMEOUT_MS)),
      getJson('/api/ps', signal, limitMs('ollama_ps_ms', PS_TIMEOUT_MS)),
    ]);
    if (!tags?.ok) return null;
    const names = modelNames(tags.body);
    if (!names.length) return null;
    const loaded = ps?.ok ? modelNames(ps.body) : [];
    if (loaded.length) return loaded[0];
    if (names.includes(PREFERRED_OLLAMA_MODEL)) return PREFERRED_OLLAMA_MODEL;
    return names.find((name) => name.toLowerCase().includes('qwen')) ?? names[0];
  } catch {
    return null;
  }
}

/** The Ollama chat request body, keys in the order the daemon documents them. */
export function ollamaChatBody(model: string, request: StreamRequest, lane: SpecialistLane): string {
  return JSON.stringify({
    model,
    stream: true,
    think: false,
    keep_alive: '30m',
    messages: [
      { role: 'system', content: request.systemPrompt },
      { role: 'user', content: request.prompt },
    ],
    options: {
      temperature: request.temperature,
      top_p: request.topP,
      repeat_penalty: 1.12,
      num_ctx: 8192,
      num_predict: LANE_TOKEN_BUDGETS[lane],
    },
  });
}

/**
 * Reads newline-delimited JSON from a byte stream: UTF-8 is decoded across chunk borders and a line
 * split between chunks is joined before it is read. An unfinished last line is dropped.
 */
export class NdjsonLineReader {
  private readonly decoder = new TextDecoder();
  private buffer = '';

  /** The complete lines of this chunk (and of what the buffer held). */
  push(bytes: Uint8Array): string[] {
    this.buffer += this.decoder.decode(bytes, { stream: true });
    const lines = this.buffer.split('\n');
    this.buffer = lines.pop() ?? '';
    return lines;
  }
}

function isAbort(error: unknown): boolean {
  return (error as { name?: string } | null)?.name === 'AbortError';
}

export async function streamOllamaChat(request: StreamRequest): Promise<ModelReply | null> {
  const model = await pickOllamaModel(request.signal);
  const lane = classifyLane(request.prompt, request.workspaceId);
  if (!model) return null;

  let text = '';
  // The last characters, kept apart so the loop check never copies the whole reply.
  let tail = '';
  let count = 0;
  let aborted = false;
  let loopDetected = false;
  const start = performance.now();
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  try {
    const response = await ollamaFetch('/api/chat', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: ollamaChatBody(model, request, lane),
      signal: request.signal,
    });
    if (!response.ok || !response.body) return null;
    reader = response.body.getReader();
    const lines = new NdjsonLineReader();
    reading: for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      for (const line of lines.push(value)) {
        if (!line.trim()) continue;
        let parsed: { message?: { content?: unknown }; eval_count?: unknown };
        try {
          parsed = JSON.parse(line);
        } catch {
          continue;
        }
        const content = parsed?.message?.content;
        const piece = typeof content === 'string' ? content : '';
        if (piece) {
          text += piece;
          tail = (tail + piece).slice(-LOOP_TAIL_CHARS);
          count += 1;
          request.onChunk?.(text, piece);
          if (text.length >= LOOP_MIN_CHARS && isRepetitionLoop(tail)) {
            loopDetected = true;
            void reader.cancel().catch(() => undefined);
            break reading;
          }
        }
        if (typeof parsed?.eval_count === 'number' && parsed.eval_count > count) count = parsed.eval_count;
      }
    }
  } catch (error) {
    if (isAbort(error) || request.signal?.aborted) {
      aborted = true;
    } else if (!text) {
      return null;
    }
  }

  const latencyMs = elapsedSince(start);
  const tokens = Math.max(1, count || Math.ceil(text.length / 4));
  let content = text;
  if (loopDetected) content = `${text}\n\n${LOOP_NOTICE}`;
  else if (aborted && text) content = `${text}\n\n${STOPPED_NOTICE}`;
  return {
    content,
    modelName: model,
    tokensPerSec: tokensPerSecond(tokens, latencyMs, 0.05),
    latencyMs,
    aborted,
    loopDetected,
    specialistLane: lane,
  };
}

export interface RelayRequest {
  prompt: string;
  systemPrompt: string;
  temperature: number;
  topP: number;
  signal?: AbortSignal;
}

/** The relay's addresses that chat content may go to: HTTPS only, so nothing crosses the network in the clear. */
export function relayEndpoints(): string[] {
  return [endpoint('veltrim_https'), endpoint('veltrim_http')].filter((base) => base.startsWith('https://'));
}

export async function relayChat(request: RelayRequest): Promise<ModelReply | null> {
  const start = performance.now();
  const body = JSON.stringify({
    model: 'quorvane-v1',
    messages: [
      { role: 'system', content: request.systemPrompt },
      { role: 'user', content: request.prompt },
    ],
    temperature: request.temperature,
    top_p: request.topP,
    stream: false,
  });
  for (const base of relayEndpoints()) {
    if (request.signal?.aborted) return null;
    try {
      // Bounded by a time-out of its own: a relay that accepts but never answers ends the wait.
      const answer = await withinTime(request.signal, RELAY_TIMEOUT_MS, async (signal) => {
        const response = await fetch(`${base}/v1/chat/completions`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body, signal });
        return response.ok ? ((await response.json()) as { model?: unknown; choices?: { message?: { content?: unknown } }[] } | null) : null;
      });
      if (!answer) continue;
      const raw = answer?.choices?.[0]?.message?.content;
      const content = typeof raw === 'string' ? raw.trim() : '';
      if (!content) continue;
      const latencyMs = elapsedSince(start);
      return {
        content,
        modelName: typeof answer.model === 'string' && answer.model ? answer.model : 'Veltrim TLS Relay',
        tokensPerSec: tokensPerSecond(Math.max(1, Math.ceil(content.length / 4)), latencyMs, 0.05),
        latencyMs,
        aborted: false,
        loopDetected: false,
        specialistLane: classifyLane(request.prompt),
      };
    } catch {
      // the next endpoint
    }
  }
  return null;
}
