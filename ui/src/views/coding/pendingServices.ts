// A stand-in with the exact signature of the relay chat client (`relayChat`), which is being built
// with the chat. The coding view imports it from here only, so swapping in the real one is one line.
import { endpoint } from '../../endpoints';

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
