import { endpoint } from '../endpoints';
import { bool, listOf, maybe, record, str, withDefault } from '../storage/shapes';
import { SovereignStorage } from '../storage/sovereignStorage';

// The cloud providers a user may bring a key for. The list is stored without keys: each key lives in
// the platform's credential store under the provider id (bridge/secrets.ts), never in local storage.

export interface CloudProviderConfig {
  provider: string;
  label: string;
  /** Held in memory only, filled from the credential store; never written to the stored list. */
  apiKey: string;
  defaultModel: string;
  baseUrl?: string;
  enabled: boolean;
}

export const CLOUD_PROVIDERS_KEY = 'byo_cloud_keys';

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
  {
    provider: 'custom',
    label: 'Custom OpenAI-Compatible App',
    apiKey: '',
    defaultModel: 'local-model',
    baseUrl: 'http://127.0.0.1:1234/v1/chat/completions',
    enabled: false,
  },
];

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

/** Stores the list with every key left out. */
export function writeProviders(list: readonly CloudProviderConfig[]): boolean {
  return SovereignStorage.write(
    CLOUD_PROVIDERS_KEY,
    list.map((p) => {
      const { apiKey: _key, ...rest } = p;
      return rest;
    }),
  );
}
