// Cloud language-model providers the user brings a key for: the built-in list, the stored list
// (without keys: those live in the platform's credential store), the two wire dialects, and the
// chat model entries built from the usable providers.
import type { ModelEntry } from '../chat/types';
import { secretsChannel } from '../bridge/secrets';
import { timedOut, timeLimit } from '../abort';
import { endpoint, type EndpointId } from '../endpoints';
import { bool, listOf, maybe, record, str, withDefault } from '../storage/shapes';
import { SovereignStorage } from '../storage/sovereignStorage';
import { redactPii, REDACTED_API_KEY } from './redact';

export interface CloudProviderConfig {
  provider: string;
  label: string;
  /** Only in memory, read from the credential store for one call; never stored with the list. */
  apiKey: string;
  defaultModel: string;
  baseUrl?: string;
  enabled: boolean;
}

export const CLOUD_PROVIDERS_KEY = 'byo_cloud_keys';
export const CUSTOM_DEFAULT_URL = 'http://127.0.0.1:1234/v1/chat/completions';
export const CLOUD_TIMEOUT_MS = 120_000;

export const DEFAULT_CLOUD_PROVIDERS: CloudProviderConfig[] = [
  { provider: 'openai', label: 'OpenAI (GPT-4o)', apiKey: '', defaultModel: 'gpt-4o-mini', enabled: false },
  { provider: 'anthropic', label: 'Anthropic (Claude)', apiKey: '', defaultModel: 'claude-3-5-sonnet-latest', enabled: false },
  { provider: 'deepseek', label: 'DeepSeek Chat API', apiKey: '', defaultModel: 'deepseek-chat', enabled: false },
  { provider: 'deepseek_reasoner', label: 'DeepSeek Reasoner (R1 Harness)', apiKey: '', defaultModel: 'deepseek-reasoner', enabled: false },
  {
    provider: 'nvidia',
    label: 'NVIDIA NIM Free API (~40 RPM)',
    apiKey: '',
    defaultModel: 'z-ai/glm-5-3-flash',
    baseUrl: endpoint('nvidia_chat_completions'),
    enabled: false,
  },
  { provider: 'openrouter', label: 'OpenRouter (All Paid Models)', apiKey: '', defaultModel: 'anthropic/claude-3.5-sonnet', enabled: false },
  { provider: 'groq', label: 'Groq LPU Fast Inference', apiKey: '', defaultModel: 'llama-3.3-70b-versatile', enabled: false },
  { provider: 'custom', label: 'Custom OpenAI-Compatible App', apiKey: '', defaultModel: 'local-model', baseUrl: CUSTOM_DEFAULT_URL, enabled: false },
];

// A stored record; "apiKey" is read only to move a key written by an older build into the store.
export const cloudProviderShape = record<CloudProviderConfig>({
  provider: str,
  label: str,
  apiKey: withDefault(str, ''),
  defaultModel: withDefault(str, ''),
  baseUrl: maybe(str),
  enabled: withDefault(bool, false),
});

/** The stored list as saved (with any key an older build left in it), or the defaults. */
export function readStoredProviders(): CloudProviderConfig[] {
  return SovereignStorage.readChecked(CLOUD_PROVIDERS_KEY, listOf(cloudProviderShape), DEFAULT_CLOUD_PROVIDERS);
}

/** The stored list plus every default provider it lacks, in the defaults' order, at the end. */
export function withMissingDefaults(list: readonly CloudProviderConfig[]): CloudProviderConfig[] {
  const present = new Set(list.map((p) => p.provider));
  return [...list, ...DEFAULT_CLOUD_PROVIDERS.filter((p) => !present.has(p.provider))];
}

const withoutKey = ({ apiKey: _key, ...rest }: CloudProviderConfig) => rest;

/** Stores the list with every key left out. */
export function writeProviders(list: readonly CloudProviderConfig[]): boolean {
  return SovereignStorage.write(CLOUD_PROVIDERS_KEY, list.map(withoutKey));
}

/** The stored providers (or the built-in list), without keys. */
export function readCloudProviders(): CloudProviderConfig[] {
  return readStoredProviders().map((p) => ({ ...p, apiKey: '' }));
}

/**
 * Moves keys that an older build kept in the stored list into the credential store, then stores the
 * list without them. A key is removed from storage only after the store took it.
 */
export async function migrateStoredCloudKeys(): Promise<void> {
  const stored = readStoredProviders();
  const withKeys = stored.filter((p) => p.apiKey.trim());
  if (!withKeys.length) return;
  const secrets = secretsChannel();
  const moved = new Set<string>();
  for (const p of withKeys) {
    try {
      if (!(await secrets.get(p.provider))) await secrets.set(p.provider, p.apiKey.trim());
      moved.add(p.provider);
    } catch {
      // The store refused it: the key stays where it was until the next start.
    }
  }
  if (!moved.size) return;
  SovereignStorage.write(
    CLOUD_PROVIDERS_KEY,
    stored.map((p) => (moved.has(p.provider) || !p.apiKey.trim() ? withoutKey(p) : p)),
  );
}

/** The provider's record with its key from the credential store, or null when it is not in the list. */
export async function cloudProviderWithKey(provider: string): Promise<CloudProviderConfig | null> {
  const config = readCloudProviders().find((p) => p.provider === provider);
  if (!config) return null;
  let apiKey = '';
  try {
    apiKey = (await secretsChannel().get(provider)) ?? '';
  } catch {
    apiKey = '';
  }
  return { ...config, apiKey };
}

/**
 * Enabled providers that have a key in the credential store; the custom endpoint (a local or LAN
 * OpenAI-compatible server the user added) needs only its address.
 */
export async function usableCloudProviders(): Promise<CloudProviderConfig[]> {
  let withKeys: string[] = [];
  try {
    withKeys = await secretsChannel().list();
  } catch {
    withKeys = [];
  }
  return readCloudProviders().filter(
    (p) => p.enabled && (withKeys.includes(p.provider) || (p.provider === 'custom' && !!p.baseUrl?.trim())),
  );
}

export function cloudModelEntry(p: Pick<CloudProviderConfig, 'provider' | 'label' | 'defaultModel'>): ModelEntry {
  return { id: `cloud-${p.provider}`, label: `☁️ ${p.label} (${p.defaultModel})` };
}

/** The model list with the cloud entries replaced by one per usable provider. */
export function withCloudEntries(models: ModelEntry[], providers: CloudProviderConfig[]): ModelEntry[] {
  if (!providers.length) return models;
  return [...models.filter((m) => !m.id.startsWith('cloud-')), ...providers.map(cloudModelEntry)];
}

const CHAT_COMPLETIONS_HOSTS: Record<string, [EndpointId, string]> = {
  openai: ['openai', '/v1/chat/completions'],
  deepseek: ['deepseek', '/chat/completions'],
  deepseek_reasoner: ['deepseek', '/chat/completions'],
  openrouter: ['openrouter', '/api/v1/chat/completions'],
  groq: ['groq', '/openai/v1/chat/completions'],
};

/** Where a provider's requests go. Only the custom provider's address comes from the user's record. */
export function providerEndpoint(config: CloudProviderConfig): string {
  if (config.provider === 'anthropic') return `${endpoint('anthropic')}/v1/messages`;
  if (config.provider === 'nvidia') return endpoint('nvidia_chat_completions');
  if (config.provider === 'custom') return config.baseUrl?.trim() || CUSTOM_DEFAULT_URL;
  const [host, path] = CHAT_COMPLETIONS_HOSTS[config.provider] ?? ['openai', '/v1/chat/completions'];
  return `${endpoint(host)}${path}`;
}

export interface CloudReply {
  text: string;
  tokensPerSec: number;
  latencyMs: number;
}

export interface CloudCall {
  config: CloudProviderConfig;
  userText: string;
  systemPrompt: string;
  temperature: number;
  redact: boolean;
  signal?: AbortSignal;
}

export function missingKeyText(label: string): string {
  return `No API key configured for ${label}. Add your key in Integrations -> Cloud & API.`;
}

/** An error text with the user's key and key-shaped strings taken out: provider errors may echo a key. */
function cleanError(message: string, key: string): string {
  const withoutKey = key ? message.split(key).join(REDACTED_API_KEY) : message;
  return redactPii(withoutKey);
}

function errorMessage(answer: unknown): string | undefined {
  const message = (answer as { error?: { message?: unknown } } | null)?.error?.message;
  return typeof message === 'string' && message ? message : undefined;
}

async function readJson(response: Response): Promise<unknown> {
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch {
    if (!response.ok) return null;
    throw new SyntaxError(`The provider's answer is not JSON (HTTP ${response.status}).`);
  }
}

function anthropicRequest(call: CloudCall, text: string, key: string): RequestInit {
  return {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      'x-api-key': key,
      'anthropic-version': '2023-06-01',
      'anthropic-dangerous-direct-browser-access': 'true',
    },
    body: JSON.stringify({
      model: call.config.defaultModel,
      max_tokens: 1024,
      temperature: call.temperature,
      system: call.systemPrompt,
      messages: [{ role: 'user', content: text }],
    }),
  };
}

function chatCompletionsRequest(call: CloudCall, text: string, key: string): RequestInit {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (key) headers.Authorization = `Bearer ${key}`;
  const body: Record<string, unknown> = { model: call.config.defaultModel };
  if (call.config.provider !== 'deepseek_reasoner') body.temperature = call.temperature;
  body.messages = [
    { role: 'system', content: call.systemPrompt },
    { role: 'user', content: text },
  ];
  return { method: 'POST', headers, body: JSON.stringify(body) };
}

function estimateReplyTokens(text: string): number {
  return Math.max(1, Math.round(text.length / 4));
}

export async function callCloudProvider(call: CloudCall): Promise<CloudReply> {
  const { config } = call;
  const key = config.apiKey.trim();
  if (!key && config.provider !== 'custom') throw new Error(missingKeyText(config.label));
  const text = call.redact ? redactPii(call.userText) : call.userText;
  const anthropic = config.provider === 'anthropic';
  const start = performance.now();
  const limit = timeLimit(call.signal, CLOUD_TIMEOUT_MS);
  const { signal } = limit;

  let reply: string;
  let tokens: number;
  try {
    const init = anthropic ? anthropicRequest(call, text, key) : chatCompletionsRequest(call, text, key);
    const response = await fetch(providerEndpoint(config), { ...init, signal, referrerPolicy: 'no-referrer' });
    const answer = await readJson(response);
    if (!response.ok) {
      throw new Error(errorMessage(answer) ?? `${anthropic ? 'Anthropic' : config.label} HTTP ${response.status}`);
    }
    if (anthropic) {
      const first = (answer as { content?: { text?: unknown }[] } | null)?.content?.[0]?.text;
      reply = typeof first === 'string' ? first : '';
      tokens = estimateReplyTokens(reply);
    } else {
      const body = answer as { choices?: { message?: { content?: unknown; reasoning_content?: unknown } }[]; usage?: { completion_tokens?: unknown } } | null;
      const message = body?.choices?.[0]?.message;
      const content = typeof message?.content === 'string' ? message.content : '';
      const reasoning = typeof message?.reasoning_content === 'string' ? message.reasoning_content : '';
      reply = reasoning ? `<think>\n${reasoning}\n</think>\n\n${content}` : content;
      const completion = body?.usage?.completion_tokens;
      tokens = typeof completion === 'number' && completion !== 0 ? completion : estimateReplyTokens(reply);
    }
  } catch (error) {
    if (timedOut(signal)) {
      throw new Error(`${config.label} did not answer within ${CLOUD_TIMEOUT_MS / 1000} s.`);
    }
    const message = error instanceof Error ? error.message : String(error);
    const clean = new Error(cleanError(message, key));
    clean.name = error instanceof Error ? error.name : 'Error';
    throw clean;
  } finally {
    limit.release();
  }
  const latencyMs = Math.round(performance.now() - start);
  return { text: reply, tokensPerSec: Math.round((tokens / Math.max(0.1, latencyMs / 1000)) * 10) / 10, latencyMs };
}
