import { setItemOrReport } from '../../storage/storageFull';

// The dashboard's settings, kept under raw local-storage keys (written directly, no prefix added).
export const DASHBOARD_KEYS = {
  perfProfile: 'quorvane_perf_profile',
  keepWarm: 'quorvane_keep_warm_on_close',
  pocdOptIn: 'quorvane_pocd_canary_optin',
  bridgeRag: 'quorvane_bridge_rag',
  earningDefaults: 'quorvane_earning_defaults_v1',
  activeMission: 'quorvane_active_mission',
  contributions: 'quorvane_contributions',
  walletConnected: 'quorvane_wallet_connected',
  walletPubkey: 'quorvane_wallet_pubkey',
  walletType: 'quorvane_wallet_type',
  settlements: 'quorvane_settlement_txs',
} as const;

export type DashboardKey = (typeof DASHBOARD_KEYS)[keyof typeof DASHBOARD_KEYS];

export function readKey(key: DashboardKey): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores one key; a refused write raises the page's storage-full notice and answers false. */
export function writeKey(key: DashboardKey, value: string): boolean {
  return setItemOrReport(key, value);
}

export function removeKey(key: DashboardKey): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch (error) {
    console.error(`Failed to remove ${key}:`, error);
  }
}

/** A stored JSON value, or undefined when absent or unparsable. */
export function readJson(key: DashboardKey): unknown {
  const text = readKey(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** A switch that is on unless stored as "false". */
export const readSwitch = (key: DashboardKey) => readKey(key) !== 'false';

export type PerfProfile = 'eco' | 'balanced' | 'turbo';

export function readPerfProfile(): PerfProfile {
  const stored = readKey(DASHBOARD_KEYS.perfProfile);
  return stored === 'eco' || stored === 'turbo' || stored === 'balanced' ? stored : 'balanced';
}

export interface EarningDefaults {
  storageGb: number;
  relayEnabled: boolean;
  relayCapGbPerDay: number;
}

export const DEFAULT_EARNING_DEFAULTS: EarningDefaults = { storageGb: 10, relayEnabled: true, relayCapGbPerDay: 5 };

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** Each field checked by itself: a wrong one takes its default, the others stay. */
export function checkEarningDefaults(value: unknown): EarningDefaults {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { ...DEFAULT_EARNING_DEFAULTS };
  const v = value as Record<string, unknown>;
  return {
    storageGb: finite(v.storageGb) ? v.storageGb : DEFAULT_EARNING_DEFAULTS.storageGb,
    relayEnabled: v.relayEnabled !== false,
    relayCapGbPerDay: finite(v.relayCapGbPerDay) ? v.relayCapGbPerDay : DEFAULT_EARNING_DEFAULTS.relayCapGbPerDay,
  };
}

export const readEarningDefaults = () => checkEarningDefaults(readJson(DASHBOARD_KEYS.earningDefaults));
