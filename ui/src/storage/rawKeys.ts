import { setItemOrReport } from './storageFull';

// Keys the page reads and writes directly, without the prefixing helper.
export const RAW_KEYS = {
  theme: 'quorvane_theme',
  avatar: 'quorvane_avatar',
  nodeName: 'quorvane_node_name',
  appLockHash: 'quorvane_app_lock_hash',
  appLockBackoff: 'quorvane_app_lock_backoff',
  keepAwake: 'quorvane_keep_awake',
  shareIdleResources: 'quorvane_share_idle_resources',
  eula: 'quorvane_eula',
  onboarded: 'quorvane_onboarded',
  activeRagWorkspace: 'quorvane_active_rag_workspace',
  voiceEnabled: 'quorvane_voice_enabled',
  searxngUrl: 'quorvane_searxng_url',
  cloudRedactPii: 'quorvane_cloud_redact_pii',
  workspaceMode: 'quorvane_workspace_mode',
} as const;

export type RawKey = (typeof RAW_KEYS)[keyof typeof RAW_KEYS];

export function readRaw(key: RawKey): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes one raw key; a refused write is reported to the user and answers false. */
export function writeRaw(key: RawKey, value: string): boolean {
  return setItemOrReport(key, value);
}

export function removeRaw(key: RawKey): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch (error) {
    console.error(`Failed to remove ${key}:`, error);
  }
}
