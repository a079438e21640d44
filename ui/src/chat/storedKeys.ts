import { RAW_KEYS } from '../storage/rawKeys';

// Preferences the chat reads that other pages write, and the chat's own approval settings.
export const CHAT_KEYS = {
  /** God Mode (programs, files and MCP tools behind the approval gate): on unless "false". */
  godMode: RAW_KEYS.godMode,
  /** The user's opt-in to send turns to the maker's relay when no local engine answers: "true". */
  remoteGridFallback: 'quorvane_remote_grid_fallback',
  /** The approval gate's session PIN, as a salted hash record. */
  sessionPin: 'quorvane_session_pin',
  sessionPinBackoff: 'quorvane_session_pin_backoff',
  searxngUrl: 'quorvane_searxng_url',
  cloudRedactPii: 'quorvane_cloud_redact_pii',
  activeRagWorkspace: 'quorvane_active_rag_workspace',
  voiceEnabled: 'quorvane_voice_enabled',
} as const;

export function readKey(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// God Mode is the settings page's switch; one reader for both.
export { isGodModeEnabled as godModeEnabled } from '../root/godMode';
export const remoteFallbackAllowed = (): boolean => readKey(CHAT_KEYS.remoteGridFallback) === 'true';
export const cloudRedactionOn = (): boolean => readKey(CHAT_KEYS.cloudRedactPii) !== 'false';
