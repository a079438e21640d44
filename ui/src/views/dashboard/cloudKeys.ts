import { secretsChannel } from '../../bridge/secrets';
import { readStoredProviders } from '../../cloud/providers';

/**
 * Whether any enabled cloud provider has a key: asked of the credential store (the stored provider
 * list holds no keys), plus any key an older build left in the list itself.
 */
export async function cloudKeysActive(): Promise<boolean> {
  const enabled = readStoredProviders().filter((p) => p.enabled);
  if (!enabled.length) return false;
  if (enabled.some((p) => p.apiKey.trim() !== '')) return true;
  let withKeys: string[] = [];
  try {
    withKeys = await secretsChannel().list();
  } catch {
    // The store did not answer: no key can be confirmed.
  }
  return enabled.some((p) => withKeys.includes(p.provider));
}
