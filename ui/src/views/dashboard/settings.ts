import { RAW_KEYS, readRaw, type RawKey } from '../../storage/rawKeys';

// The dashboard's settings, kept under raw local-storage keys (written directly, no prefix added).
export const DASHBOARD_KEYS = {
  perfProfile: RAW_KEYS.perfProfile,
  keepWarm: RAW_KEYS.keepWarmOnClose,
  pocdOptIn: RAW_KEYS.pocdCanaryOptIn,
  bridgeRag: RAW_KEYS.bridgeRag,
  earningDefaults: RAW_KEYS.earningDefaults,
  activeMission: RAW_KEYS.activeMission,
  contributions: RAW_KEYS.contributions,
  walletConnected: RAW_KEYS.walletConnected,
  walletPubkey: RAW_KEYS.walletPubkey,
  walletType: RAW_KEYS.walletType,
  settlements: RAW_KEYS.settlements,
} as const;

/** A stored JSON value, or undefined when absent or unparsable. */
export function readJson(key: RawKey): unknown {
  const text = readRaw(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** A switch that is on unless stored as "false". */
export const readSwitch = (key: RawKey) => readRaw(key) !== 'false';

export type PerfProfile = 'eco' | 'balanced' | 'turbo';

export function readPerfProfile(): PerfProfile {
  const stored = readRaw(DASHBOARD_KEYS.perfProfile);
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
