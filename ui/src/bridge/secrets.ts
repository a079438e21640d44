// Cloud API keys and other secrets live in the platform's credential store, reached through the
// shell's secrets channel (`window.__QUORVANE_INTERNALS__.secrets`), never in local storage. The
// channel answers per provider id; values never pass through the command bridge, logs or errors.
// Outside the shell (browser preview) keys are held in memory for the life of the page only.
import { INTERNAL_BRIDGE_GLOBAL } from '../shell';

/** What the shell's channel offers; every call rejects with a plain error text on failure. */
export interface SecretsChannel {
  get(provider: string): Promise<string | null>;
  set(provider: string, value: string): Promise<void>;
  delete(provider: string): Promise<void>;
  /** The provider ids that have a stored secret. */
  list(): Promise<string[]>;
}

const previewSecrets = new Map<string, string>();

const previewChannel: SecretsChannel = {
  get: async (provider) => previewSecrets.get(provider) ?? null,
  set: async (provider, value) => {
    previewSecrets.set(provider, value);
  },
  delete: async (provider) => {
    previewSecrets.delete(provider);
  },
  list: async () => [...previewSecrets.keys()],
};

function isChannel(value: unknown): value is SecretsChannel {
  const c = value as SecretsChannel | null | undefined;
  return !!c && ['get', 'set', 'delete', 'list'].every((name) => typeof (c as unknown as Record<string, unknown>)[name] === 'function');
}

/** The shell's channel when the page runs in the shell, else the in-memory preview store. */
export function secretsChannel(): SecretsChannel {
  const internals = (globalThis as Record<string, unknown>)[INTERNAL_BRIDGE_GLOBAL] as { secrets?: unknown } | undefined;
  return isChannel(internals?.secrets) ? internals.secrets : previewChannel;
}

/** True when the keys live only in this page's memory (no credential store is reachable). */
export function secretsAreEphemeral(): boolean {
  return secretsChannel() === previewChannel;
}
