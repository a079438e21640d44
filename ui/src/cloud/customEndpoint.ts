// The add-AI dialog's endpoint becomes the "custom" cloud provider (an OpenAI-compatible
// chat-completions address), so the chat really sends to it. The stored list never holds a key.
import { isPlainHttpAddress } from '../httpAddress';
import { SovereignStorage } from '../storage/sovereignStorage';
import { CLOUD_PROVIDERS_KEY as CLOUD_KEYS_KEY } from './providers';

export const CUSTOM_PROVIDER = 'custom';
export const CUSTOM_DEFAULT_MODEL = 'local-model';

/** Whether an address can be a chat endpoint: http or https, without credentials inside it. */
export const isChatEndpoint = isPlainHttpAddress;

/** Points the "custom" provider at the address under the label and enables it; answers its model entry. */
export function saveCustomEndpoint(label: string, address: string): { id: string; label: string } {
  const stored = SovereignStorage.read<unknown>(CLOUD_KEYS_KEY, []);
  const list = Array.isArray(stored) ? (stored.filter((p) => p && typeof p === 'object') as Record<string, unknown>[]) : [];
  const existing = list.find((p) => p.provider === CUSTOM_PROVIDER);
  const defaultModel = typeof existing?.defaultModel === 'string' && existing.defaultModel ? existing.defaultModel : CUSTOM_DEFAULT_MODEL;
  const record = { provider: CUSTOM_PROVIDER, label, defaultModel, baseUrl: address.trim(), enabled: true };
  const next: Record<string, unknown>[] = existing ? list.map((p) => (p === existing ? { ...existing, ...record } : p)) : [...list, record];
  // Keys live in the credential store only.
  SovereignStorage.write(CLOUD_KEYS_KEY, next.map(({ apiKey: _key, ...rest }) => rest));
  return { id: `cloud-${CUSTOM_PROVIDER}`, label: `☁️ ${label} (${defaultModel})` };
}
