import { getEventListeners } from 'node:events';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { secretsChannel } from '../src/bridge/secrets';
import {
  callCloudProvider,
  CLOUD_PROVIDERS_KEY,
  DEFAULT_CLOUD_PROVIDERS,
  migrateStoredCloudKeys,
  missingKeyText,
  readCloudProviders,
  usableCloudProviders,
  withCloudEntries,
  type CloudProviderConfig,
} from '../src/cloud/providers';
import { redactPii } from '../src/cloud/redact';
import { DEFAULT_MODELS } from '../src/root/defaults';
import { installStorage, type MemoryStorage } from './fakeStorage';

let storage: MemoryStorage;
beforeEach(() => {
  storage = installStorage();
});
afterEach(async () => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  const secrets = secretsChannel();
  for (const provider of await secrets.list()) await secrets.delete(provider);
});

describe('redaction', () => {
  it.each([
    ['mail me at jane.doe@example.org today', 'mail me at [REDACTED_EMAIL] today'],
    ['call 555-123-4567 or 123-45-6789', 'call [REDACTED_PHONE] or [REDACTED_SSN]'],
    ['1-800-555-1234', '[REDACTED_PHONE]'],
    ['5551234567', '[REDACTED_PHONE]'],
    ['+1 555.123.4567', '+[REDACTED_PHONE]'],
    ['(555) 123-4567', '([REDACTED_PHONE]'],
    ['12-345-6789', '12-345-6789'],
    ['key sk-abcdefghijklmnopqrst end', 'key [REDACTED_API_KEY] end'],
    ['short sk-abcdefghij stays', 'short sk-abcdefghij stays'],
    ['groq gsk_ABCDEFGHIJKLMNOPQRSTUV1234', 'groq [REDACTED_API_KEY]'],
    ['nvidia nvapi-AbCdEfGhIjKlMnOpQrStUv', 'nvidia [REDACTED_API_KEY]'],
    ['anthropic sk-ant-api03-abcdefghijklmnop', 'anthropic [REDACTED_API_KEY]'],
    ['nothing personal here', 'nothing personal here'],
  ])('%j', (text, redacted) => {
    expect(redactPii(text)).toBe(redacted);
  });
});

interface Sent {
  url: string;
  init: RequestInit;
}

function fakeFetch(status: number, body: unknown): Sent[] {
  const sent: Sent[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    sent.push({ url, init });
    return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
  });
  return sent;
}

const provider = (name: string, extra: Partial<CloudProviderConfig> = {}): CloudProviderConfig => ({
  ...(DEFAULT_CLOUD_PROVIDERS.find((p) => p.provider === name) as CloudProviderConfig),
  apiKey: 'sk-test-0123456789abcdefXYZ',
  ...extra,
});

const call = (config: CloudProviderConfig, redact = true) =>
  callCloudProvider({ config, userText: 'mail a@b.co', systemPrompt: 'sys a@b.co', temperature: 0.5, redact });

describe('cloud providers', () => {
  it('speaks the Messages dialect to Anthropic', async () => {
    const sent = fakeFetch(200, { content: [{ text: 'x'.repeat(40) }] });
    const reply = await call(provider('anthropic'));
    expect(reply.text).toBe('x'.repeat(40));
    expect(sent[0].url).toBe('https://api.anthropic.com/v1/messages');
    const headers = sent[0].init.headers as Record<string, string>;
    expect(headers['x-api-key']).toBe('sk-test-0123456789abcdefXYZ');
    expect(headers['anthropic-version']).toBe('2023-06-01');
    expect(headers['anthropic-dangerous-direct-browser-access']).toBe('true');
    expect(Object.keys(JSON.parse(sent[0].init.body as string))).toEqual(['model', 'max_tokens', 'temperature', 'system', 'messages']);
    expect(JSON.parse(sent[0].init.body as string).messages[0].content).toBe('mail [REDACTED_EMAIL]');
  });

  it('speaks chat completions to the others, with reasoning and usage', async () => {
    const sent = fakeFetch(200, { choices: [{ message: { content: 'a', reasoning_content: 'r' } }], usage: { completion_tokens: 7 } });
    const reply = await call(provider('deepseek_reasoner'), false);
    expect(reply.text).toBe('<think>\nr\n</think>\n\na');
    expect(sent[0].url).toBe('https://api.deepseek.com/chat/completions');
    const body = JSON.parse(sent[0].init.body as string);
    expect(Object.keys(body)).toEqual(['model', 'messages']);
    expect(body.messages).toEqual([
      { role: 'system', content: 'sys a@b.co' },
      { role: 'user', content: 'mail a@b.co' },
    ]);
    expect((sent[0].init.headers as Record<string, string>).Authorization).toBe('Bearer sk-test-0123456789abcdefXYZ');
  });

  it.each([
    ['openai', 'https://api.openai.com/v1/chat/completions'],
    ['openrouter', 'https://openrouter.ai/api/v1/chat/completions'],
    ['groq', 'https://api.groq.com/openai/v1/chat/completions'],
    ['nvidia', 'https://integrate.api.nvidia.com/v1/chat/completions'],
    ['custom', 'http://127.0.0.1:1234/v1/chat/completions'],
  ])('%s goes to %s', async (name, url) => {
    const sent = fakeFetch(200, { choices: [{ message: { content: 'ok' } }] });
    await call(provider(name));
    expect(sent[0].url).toBe(url);
    expect(Object.keys(JSON.parse(sent[0].init.body as string))).toEqual(['model', 'temperature', 'messages']);
  });

  it('refuses a missing key without a request, except for the custom endpoint', async () => {
    const sent = fakeFetch(200, { choices: [{ message: { content: 'ok' } }] });
    await expect(call(provider('openai', { apiKey: '  ' }))).rejects.toThrow(missingKeyText('OpenAI (GPT-4o)'));
    expect(sent).toHaveLength(0);
    await call(provider('custom', { apiKey: '' }));
    expect((sent[0].init.headers as Record<string, string>).Authorization).toBeUndefined();
  });

  it.each([
    ['openai', 401, { error: { message: 'Incorrect API key provided: sk-test-0123456789abcdefXYZ' } }, 'Incorrect API key provided: [REDACTED_API_KEY]'],
    ['openai', 503, 'upstream down', 'OpenAI (GPT-4o) HTTP 503'],
    ['anthropic', 529, { type: 'error' }, 'Anthropic HTTP 529'],
    ['anthropic', 400, { error: { message: 'max_tokens too large' } }, 'max_tokens too large'],
  ])('%s answering %i fails with the provider message, without the key', async (name, status, body, message) => {
    fakeFetch(status, body);
    await expect(call(provider(name))).rejects.toThrow(message);
  });

  it('reports a success answer that is not JSON', async () => {
    fakeFetch(200, '<html>gateway</html>');
    await expect(call(provider('groq'))).rejects.toThrow('not JSON');
  });

  it('figures speed from the reply length when there is no usage', async () => {
    fakeFetch(200, { choices: [] });
    const reply = await call(provider('openai'));
    expect(reply.text).toBe('');
    expect(reply.tokensPerSec).toBeGreaterThan(0);
  });

  it.each([
    ['an answer', () => fakeFetch(200, { choices: [{ message: { content: 'ok' } }] })],
    ['a refusal', () => fakeFetch(503, 'upstream down')],
  ])('leaves no timer and no listener on the turn signal after %s', async (_name, answer) => {
    answer();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const turn = new AbortController();
    await callCloudProvider({ config: provider('openai'), userText: 'x', systemPrompt: '', temperature: 0, redact: true, signal: turn.signal }).catch(() => undefined);
    expect(vi.getTimerCount()).toBe(0);
    expect(getEventListeners(turn.signal, 'abort')).toEqual([]);
  });

  it('stops when the turn is stopped', async () => {
    vi.stubGlobal('fetch', (_url: string, init: RequestInit) =>
      new Promise((_, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('stopped', 'AbortError')))),
    );
    const controller = new AbortController();
    const pending = callCloudProvider({ config: provider('openai'), userText: 'x', systemPrompt: '', temperature: 0, redact: true, signal: controller.signal });
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
  });
});

describe('stored providers and keys', () => {
  it('moves keys of an older stored list into the credential store and out of storage', async () => {
    const stored = [
      { provider: 'openai', label: 'OpenAI (GPT-4o)', defaultModel: 'gpt-4o-mini', apiKey: ' sk-old-0123456789abcdef ', enabled: true },
      { provider: 'groq', label: 'Groq', defaultModel: 'llama', apiKey: '', enabled: true },
      { provider: 'anthropic', label: 'Anthropic', defaultModel: 'claude', enabled: false },
    ];
    storage.setItem(`quorvane_${CLOUD_PROVIDERS_KEY}`, JSON.stringify(stored));
    await migrateStoredCloudKeys();
    expect(storage.getItem(`quorvane_${CLOUD_PROVIDERS_KEY}`)).not.toContain('sk-old');
    expect(storage.getItem(`quorvane_${CLOUD_PROVIDERS_KEY}`)).not.toContain('apiKey');
    expect(await secretsChannel().get('openai')).toBe('sk-old-0123456789abcdef');
    expect(await secretsChannel().list()).toEqual(['openai']);
    expect((await usableCloudProviders()).map((p) => p.provider)).toEqual(['openai']);
    expect(readCloudProviders().map((p) => p.apiKey)).toEqual(['', '', '']);
  });

  it('keeps a key in storage when the credential store refuses it', async () => {
    const secrets = secretsChannel();
    const set = vi.spyOn(secrets, 'set').mockRejectedValueOnce(new Error('locked'));
    storage.setItem(`quorvane_${CLOUD_PROVIDERS_KEY}`, JSON.stringify([{ ...DEFAULT_CLOUD_PROVIDERS[0], apiKey: 'sk-keep-0123456789abcdef' }]));
    await migrateStoredCloudKeys();
    expect(storage.getItem(`quorvane_${CLOUD_PROVIDERS_KEY}`)).toContain('sk-keep');
    set.mockRestore();
  });

  it('offers one model entry per enabled provider with a stored key', async () => {
    await secretsChannel().set('openai', 'sk-1');
    await secretsChannel().set('anthropic', 'k');
    storage.setItem(
      `quorvane_${CLOUD_PROVIDERS_KEY}`,
      JSON.stringify([
        { provider: 'openai', label: 'OpenAI (GPT-4o)', defaultModel: 'gpt-4o-mini', enabled: true },
        { provider: 'groq', label: 'Groq', defaultModel: 'llama', enabled: true },
        { provider: 'anthropic', label: 'Anthropic', defaultModel: 'claude', enabled: false },
      ]),
    );
    const usable = await usableCloudProviders();
    const models = withCloudEntries([...DEFAULT_MODELS, { id: 'cloud-old', label: 'old' }], usable);
    expect(models.map((m) => m.label)).toEqual(['Quorvane (quorvane-v1 Local)', 'Quorvane P2P Router', '☁️ OpenAI (GPT-4o) (gpt-4o-mini)']);
    expect(withCloudEntries(DEFAULT_MODELS, [])).toBe(DEFAULT_MODELS);
  });
});
