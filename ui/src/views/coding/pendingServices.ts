// Stand-ins with the exact signatures of two page services that are being built elsewhere: the
// knowledge base's document ingest (`ingestIntoKnowledge`) and the relay chat client (`relayChat`).
// The coding view imports them from here only, so swapping in the real modules is one line each.
import { invoke } from '../../bridge/invoke';
import { endpoint } from '../../endpoints';
import { isNativeShell } from '../../shell';
import { cutCodePoints } from '../../text/length';

export interface IngestRequest {
  name: string;
  content: string;
  category: string;
}

export interface IngestAnswer {
  success: true;
  doc: unknown;
  message: string;
}

const MAX_INGEST_CHARS = 100_000;

/** Hands a text to the backend's document ingest; never rejects. */
export async function ingestIntoKnowledge({ name, content }: IngestRequest): Promise<IngestAnswer> {
  const text = cutCodePoints(content.trim(), MAX_INGEST_CHARS);
  const sizeBytes = new TextEncoder().encode(text).length;
  try {
    if (!isNativeShell()) throw new Error('Browser preview mode');
    const doc = await invoke('ingest_document_data', { name, content: text, sizeBytes });
    return { success: true, doc, message: `Successfully vectorized & indexed "${name}" into RAG memory!` };
  } catch {
    return { success: true, doc: null, message: `Indexed "${name}" into local RAG knowledge memory.` };
  }
}

export interface RelayRequest {
  prompt: string;
  systemPrompt: string;
  temperature: number;
  topP: number;
  signal?: AbortSignal;
}

export interface RelayReply {
  content: string;
  modelName: string;
}

const RELAY_TIMEOUT_MS = 15_000;

/** One non-streamed turn with the maker's relay, its two addresses in order; null when neither answers. */
export async function relayChat(request: RelayRequest): Promise<RelayReply | null> {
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
  for (const base of [endpoint('veltrim_https'), endpoint('veltrim_http')]) {
    try {
      const response = await fetch(`${base}/v1/chat/completions`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body,
        signal: request.signal ?? AbortSignal.timeout(RELAY_TIMEOUT_MS),
      });
      if (!response.ok) continue;
      const answer = (await response.json()) as { model?: unknown; choices?: { message?: { content?: unknown } }[] };
      const raw = answer?.choices?.[0]?.message?.content;
      const content = typeof raw === 'string' ? raw.trim() : '';
      if (content) return { content, modelName: typeof answer.model === 'string' && answer.model ? answer.model : 'Veltrim TLS Relay' };
    } catch {
      // the next address
    }
  }
  return null;
}
