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
  // The settings page's preferences.
  ollamaEndpoint: 'quorvane_ollama_endpoint',
  ollamaModel: 'quorvane_ollama_model',
  coldVault: 'quorvane_cold_vault',
  bridgePinRequired: 'quorvane_bridge_pin_required',
  bridgeRag: 'quorvane_bridge_rag',
  perfProfile: 'quorvane_perf_profile',
  soundAlerts: 'quorvane_sound_alerts',
  autoLaunch: 'quorvane_auto_launch',
  remoteGridFallback: 'quorvane_remote_grid_fallback',
  voiceProfile: 'quorvane_voice_profile_v1',
  godMode: 'quorvane_god_mode',
  accelBackend: 'quorvane_accel_backend',
  omniRouter: 'quorvane_omni_router',
  tokenCompressor: 'quorvane_token_compressor',
  // The node dashboard and its wallet panel.
  keepWarmOnClose: 'quorvane_keep_warm_on_close',
  pocdCanaryOptIn: 'quorvane_pocd_canary_optin',
  earningDefaults: 'quorvane_earning_defaults_v1',
  activeMission: 'quorvane_active_mission',
  contributions: 'quorvane_contributions',
  walletConnected: 'quorvane_wallet_connected',
  walletPubkey: 'quorvane_wallet_pubkey',
  walletType: 'quorvane_wallet_type',
  settlements: 'quorvane_settlement_txs',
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
