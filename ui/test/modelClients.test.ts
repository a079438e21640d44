import { getEventListeners } from 'node:events';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  LOOP_NOTICE,
  NdjsonLineReader,
  ollamaChatBody,
  pickOllamaModel,
  relayChat,
  STOPPED_NOTICE,
  streamOllamaChat,
} from '../src/chat/modelClients';
import { limitMs, LIMIT_OVERRIDES_GLOBAL } from '../src/limits';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete (globalThis as Record<string, unknown>).__QUORVANE_ENDPOINT_OVERRIDES__;
});

const encoder = new TextEncoder();

/** A body that delivers the given byte chunks, then (optionally) waits for an abort. */
function chunkedBody(chunks: Uint8Array[], hold?: AbortSignal): ReadableStream<Uint8Array> {
  let i = 0;
  return new ReadableStream({
    pull(controller) {
      if (i < chunks.length) {
        controller.enqueue(chunks[i++]);
        return;
      }
      if (!hold) {
        controller.close();
        return;
      }
      return new Promise<void>((_, reject) => {
        const fail = () => reject(new DOMException('The operation was aborted.', 'AbortError'));
        if (hold.aborted) fail();
        hold.addEventListener('abort', fail);
      });
    },
  });
}

/** Splits bytes into pieces of `size`, cutting lines and multi-byte characters anywhere. */
function split(bytes: Uint8Array, size: number): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += size) out.push(bytes.slice(at, at + size));
  return out;
}

const line = (content: string, extra: Record<string, unknown> = {}) => JSON.stringify({ message: { role: 'assistant', content }, ...extra }) + '\n';

interface FakeOllama {
  tags?: string[] | null;
  ps?: string[];
  chat?: (signal?: AbortSignal) => Response;
}

function fakeOllama({ tags = ['qwen3:1.7b'], ps = [], chat }: FakeOllama) {
  const requests: { url: string; init?: RequestInit }[] = [];
  vi.stubGlobal('fetch', async (url: string, init?: RequestInit) => {
    requests.push({ url, init });
    if (url.endsWith('/api/tags')) {
      return tags === null ? new Response('no', { status: 500 }) : Response.json({ models: tags.map((name) => ({ name })) });
    }
    if (url.endsWith('/api/ps')) return Response.json({ models: ps.map((name) => ({ name })) });
    if (url.endsWith('/api/chat') && chat) return chat(init?.signal ?? undefined);
    return new Response('not found', { status: 404 });
  });
  return requests;
}

const request = { prompt: 'hello', systemPrompt: 'sys', temperature: 0.7, topP: 0.9 };

describe('Ollama model choice', () => {
  it.each([
    [['llama3:8b', 'qwen2.5:7b'], [], 'qwen2.5:7b'],
    [['llama3:8b', 'qwen2.5:7b', 'qwen3:1.7b'], [], 'qwen3:1.7b'],
    [['llama3:8b', 'qwen2.5:7b'], ['llama3:8b'], 'llama3:8b'],
    [['mistral', 'llama3'], [], 'mistral'],
    [[], [], null],
    [null, [], null],
  ])('tags %j with %j loaded picks %s', async (tags, ps, expected) => {
    fakeOllama({ tags, ps });
    expect(await pickOllamaModel()).toBe(expected);
  });

  it('gives up on a daemon that accepts but never answers, even with the turn signal', async () => {
    vi.stubGlobal('fetch', (_url: string, init: RequestInit) =>
      new Promise((_, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('timed out', 'TimeoutError')))),
    );
    expect(await pickOllamaModel(new AbortController().signal)).toBeNull();
  }, 30_000);
});

describe('page time limits', () => {
  // Whoever starts the page may raise its limits for a slow machine, never lower them.
  it.each([
    [{ team_rag_ms: 60_000 }, 60_000],
    [{ team_rag_ms: 1200 }, 1200],
    [{ team_rag_ms: 1199 }, 1200],
    [{ team_rag_ms: 7 }, 1200],
    [{ team_rag_ms: 1e-300 }, 1200],
    [{ team_rag_ms: 0 }, 1200],
    [{ team_rag_ms: -1 }, 1200],
    [{ team_rag_ms: Number.NaN }, 1200],
    [{ team_rag_ms: Number.POSITIVE_INFINITY }, 1200],
    [{ team_rag_ms: '60000' }, 1200],
    [{ ollama_tags_ms: 60_000 }, 1200],
    [null, 1200],
  ])('a limit override %j only raises the limit: %i ms', (given, expected) => {
    const limits = globalThis as Record<string, unknown>;
    try {
      limits[LIMIT_OVERRIDES_GLOBAL] = given;
      expect(limitMs('team_rag_ms', 1200)).toBe(expected);
    } finally {
      delete limits[LIMIT_OVERRIDES_GLOBAL];
    }
  });
});

describe('Ollama stream', () => {
  const pieces = ['Hel', 'lo ', 'wörld ', '😀', ' done'];
  const stream = pieces.map((p) => line(p)).join('') + JSON.stringify({ done: true, eval_count: 55 }) + '\n';

  it.each([1, 2, 3, 7, 1000])('pieces split every %i bytes read as one chunk would', async (size) => {
    fakeOllama({ chat: () => new Response(chunkedBody(split(encoder.encode(stream), size))) });
    const seen: string[] = [];
    const reply = await streamOllamaChat({ ...request, onChunk: (_text, piece) => seen.push(piece) });
    expect(reply?.content).toBe('Hello wörld 😀 done');
    expect(seen).toEqual(pieces);
    expect(reply?.modelName).toBe('qwen3:1.7b');
    expect(reply?.specialistLane).toBe('assistant_triage');
  });

  it('takes the token count from eval_count, else from the pieces', async () => {
    const forty = Array.from({ length: 40 }, (_, i) => line(`w${i} `)).join('');
    fakeOllama({ chat: () => new Response(forty + JSON.stringify({ done: true, eval_count: 55 }) + '\n') });
    const counted = await streamOllamaChat(request);
    fakeOllama({ chat: () => new Response(forty) });
    const pieced = await streamOllamaChat(request);
    const expected = (tokens: number, latencyMs: number) => Math.round((tokens / Math.max(0.05, latencyMs / 1000)) * 10) / 10;
    expect(counted?.tokensPerSec).toBe(expected(55, counted?.latencyMs ?? 0));
    expect(pieced?.tokensPerSec).toBe(expected(40, pieced?.latencyMs ?? 0));
  });

  it('skips malformed lines and drops an unfinished last line', async () => {
    fakeOllama({ chat: () => new Response(`${line('a')}{not json}\n\n   \n[1,2]\n${line('b')}{"message":{"content":"cut`) });
    expect((await streamOllamaChat(request))?.content).toBe('ab');
  });

  it('keeps the text of a stream cut short, and is no answer when nothing came', async () => {
    const broken = (chunks: Uint8Array[]) =>
      new ReadableStream<Uint8Array>({
        pull(controller) {
          const next = chunks.shift();
          if (next) controller.enqueue(next);
          else controller.error(new TypeError('network error'));
        },
      });
    fakeOllama({ chat: () => new Response(broken([encoder.encode(line('partial'))])) });
    expect((await streamOllamaChat(request))?.content).toBe('partial');
    fakeOllama({ chat: () => new Response(broken([])) });
    expect(await streamOllamaChat(request)).toBeNull();
  });

  it('is no answer for an error status, no model, or no daemon', async () => {
    fakeOllama({ chat: () => new Response('overloaded', { status: 503 }) });
    expect(await streamOllamaChat(request)).toBeNull();
    fakeOllama({ tags: [] });
    expect(await streamOllamaChat(request)).toBeNull();
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Failed to fetch');
    });
    expect(await streamOllamaChat(request)).toBeNull();
  });

  it('stops after three pieces with the text so far and the stop notice', async () => {
    const controller = new AbortController();
    fakeOllama({ chat: (signal) => new Response(chunkedBody([encoder.encode(line('one ') + line('two ') + line('three'))], signal)) });
    const reply = streamOllamaChat({
      ...request,
      signal: controller.signal,
      onChunk: (text) => {
        if (text === 'one two three') controller.abort();
      },
    });
    const answer = await reply;
    expect(answer?.aborted).toBe(true);
    expect(answer?.content).toBe(`one two three\n\n${STOPPED_NOTICE}`);
  });

  it('stopping before the first piece answers empty content', async () => {
    const controller = new AbortController();
    fakeOllama({ chat: (signal) => new Response(chunkedBody([], signal)) });
    const reply = streamOllamaChat({ ...request, signal: controller.signal });
    setTimeout(() => controller.abort(), 0);
    const answer = await reply;
    expect(answer?.content).toBe('');
    expect(answer?.aborted).toBe(true);
  });

  it('cancels a looping stream and marks it', async () => {
    const loop = Array.from({ length: 20 }, () => line('I will repeat this sentence forever and ever. ')).join('');
    let cancelled = false;
    fakeOllama({
      chat: () =>
        new Response(
          new ReadableStream({
            start(controller) {
              controller.enqueue(encoder.encode(loop));
            },
            cancel() {
              cancelled = true;
            },
          }),
        ),
    });
    const reply = await streamOllamaChat(request);
    expect(reply?.loopDetected).toBe(true);
    expect(reply?.content.endsWith(`\n\n${LOOP_NOTICE}`)).toBe(true);
    expect(cancelled).toBe(true);
  });

  it('sends the lane budget in the documented body', () => {
    const body = JSON.parse(ollamaChatBody('m', { ...request, prompt: 'fix my python' }, 'coding_tools'));
    expect(Object.keys(body)).toEqual(['model', 'stream', 'think', 'keep_alive', 'messages', 'options']);
    expect(body.options).toEqual({ temperature: 0.7, top_p: 0.9, repeat_penalty: 1.12, num_ctx: 8192, num_predict: 1536 });
  });

  it('splits UTF-8 and lines in its reader', () => {
    const reader = new NdjsonLineReader();
    const bytes = encoder.encode('ä😀\nb');
    const lines = [...split(bytes, 1).flatMap((chunk) => reader.push(chunk))];
    expect(lines).toEqual(['ä😀']);
  });
});

describe('relay', () => {
  const relay = (answers: Response[]) => {
    const urls: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      urls.push(url);
      return answers.shift() ?? new Response('gone', { status: 502 });
    });
    return urls;
  };

  it('answers from the HTTPS endpoint and never sends chat content over plain HTTP', async () => {
    (globalThis as Record<string, unknown>).__QUORVANE_ENDPOINT_OVERRIDES__ = {
      veltrim_https: 'https://127.0.0.1:9443',
      veltrim_http: 'http://127.0.0.1:9080',
    };
    const urls = relay([new Response('bad gateway', { status: 502 })]);
    expect(await relayChat(request)).toBeNull();
    expect(urls).toEqual(['https://127.0.0.1:9443/v1/chat/completions']);

    relay([Response.json({ choices: [{ message: { content: '  relayed  ' } }] })]);
    const reply = await relayChat(request);
    expect(reply?.content).toBe('relayed');
    expect(reply?.modelName).toBe('Veltrim TLS Relay');
  });

  it('treats empty content and unreadable answers as no answer', async () => {
    relay([Response.json({ choices: [{ message: { content: '   ' } }] })]);
    expect(await relayChat(request)).toBeNull();
    relay([new Response('{broken')]);
    expect(await relayChat(request)).toBeNull();
  });
});

// A turn's signal lives as long as the turn: an answered request lets go of its time limit and of the signal.
describe('time limits end with the request', () => {
  it.each<[string, () => void, (signal: AbortSignal) => Promise<unknown>]>([
    ['the model choice', () => fakeOllama({}), (signal) => pickOllamaModel(signal)],
    ['an Ollama turn', () => fakeOllama({ chat: () => new Response(line('hi')) }), (signal) => streamOllamaChat({ ...request, signal })],
    ['a relay turn', () => vi.stubGlobal('fetch', async () => Response.json({ choices: [{ message: { content: 'hi' } }] })), (signal) => relayChat({ ...request, signal })],
  ])('%s leaves no timer and no listener on the turn signal', async (_name, answer, ask) => {
    answer();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const turn = new AbortController();
    expect(await ask(turn.signal)).toBeTruthy();
    expect(vi.getTimerCount()).toBe(0);
    expect(getEventListeners(turn.signal, 'abort')).toEqual([]);
  });
});
