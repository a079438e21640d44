import type { ModelEntry } from '../chat/types';
import { SovereignStorage } from '../storage/sovereignStorage';

export interface CloudProviderEntry {
  provider: string;
  label: string;
  apiKey?: string;
  defaultModel: string;
  enabled: boolean;
}

export const CLOUD_KEYS_KEY = 'byo_cloud_keys';

/** Stored providers the chat may offer: enabled, with a key (the custom endpoint needs none). */
export function usableCloudProviders(stored: unknown = SovereignStorage.read<unknown>(CLOUD_KEYS_KEY, [])): CloudProviderEntry[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter(
    (p): p is CloudProviderEntry =>
      !!p &&
      typeof p === 'object' &&
      p.enabled === true &&
      ((typeof p.apiKey === 'string' && p.apiKey.trim() !== '') || (p.provider === 'custom' && typeof p.baseUrl === 'string' && p.baseUrl.trim() !== '')),
  );
}


/** The model list with the cloud entries replaced by one per usable provider. */
export function withCloudEntries(models: ModelEntry[], providers: CloudProviderEntry[]): ModelEntry[] {
  if (!providers.length) return models;
  return [
    ...models.filter((m) => !m.id.startsWith('cloud-')),
    ...providers.map((p) => ({ id: `cloud-${p.provider}`, label: `☁️ ${p.label} (${p.defaultModel})` })),
  ];
}
