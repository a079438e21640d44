// The settings backup file: written from the page's current values, read back with every field
// checked. A backup never carries a secret: none of its fields holds one, and on restore any field
// that looks like a secret is refused along with unknown keys and values of the wrong type.
import { isPlainHttpAddress } from '../../httpAddress';
import type { PerfProfile } from './prefs';
import { PERF_PROFILES } from './prefs';

export type AuthMethod = 'passkey' | 'password' | 'pin';
export const AUTH_METHODS: AuthMethod[] = ['passkey', 'password', 'pin'];

export interface BackupValues {
  nodeName: string;
  perfProfile: PerfProfile;
  defaultAuthMethod: AuthMethod;
  godModeEnabled: boolean;
  allowedPaths: string;
  ollamaEndpoint: string;
  ollamaModelTag: string;
  coldVaultAddress: string;
  bridgeRequirePin: boolean;
  bridgeAllowRag: boolean;
  maxCpuLimit: number;
  idleTimeout: number;
  autoRedactPii: boolean;
  autoStakeYorn: boolean;
  theme: 'light' | 'dark';
}

export type SettingsBackup = { timestamp: string } & BackupValues;

// The order of the file's keys.
const FIELD_ORDER: (keyof BackupValues)[] = [
  'nodeName',
  'perfProfile',
  'defaultAuthMethod',
  'godModeEnabled',
  'allowedPaths',
  'ollamaEndpoint',
  'ollamaModelTag',
  'coldVaultAddress',
  'bridgeRequirePin',
  'bridgeAllowRag',
  'maxCpuLimit',
  'idleTimeout',
  'autoRedactPii',
  'autoStakeYorn',
  'theme',
];

export function buildBackup(values: BackupValues, now: Date = new Date()): SettingsBackup {
  const backup: Record<string, unknown> = { timestamp: now.toISOString() };
  for (const key of FIELD_ORDER) backup[key] = values[key];
  return backup as unknown as SettingsBackup;
}

export const backupText = (backup: SettingsBackup) => JSON.stringify(backup, null, 2);
export const backupFileName = (nowMs: number = Date.now()) => `quorvane_node_backup_${nowMs}.json`;

const MAX_TEXT = 2048;
const text = (v: unknown) => (typeof v === 'string' && v.length <= MAX_TEXT ? v : undefined);
const flag = (v: unknown) => (typeof v === 'boolean' ? v : undefined);
const inRange = (low: number, high: number) => (v: unknown) =>
  typeof v === 'number' && Number.isInteger(v) && v >= low && v <= high ? v : undefined;
const choice = <T extends string>(allowed: readonly T[]) => (v: unknown) =>
  typeof v === 'string' && (allowed as readonly string[]).includes(v) ? (v as T) : undefined;
// Credentials inside an address would be kept in plain storage: such an address is refused.
const httpAddress = (v: unknown) => {
  const s = text(v);
  return s !== undefined && isPlainHttpAddress(s) ? s : undefined;
};

const FIELD_CHECKS: { [K in keyof BackupValues]: (v: unknown) => BackupValues[K] | undefined } = {
  nodeName: text,
  perfProfile: choice(PERF_PROFILES),
  defaultAuthMethod: choice(AUTH_METHODS),
  godModeEnabled: flag,
  allowedPaths: text,
  ollamaEndpoint: httpAddress,
  ollamaModelTag: text,
  coldVaultAddress: text,
  bridgeRequirePin: flag,
  bridgeAllowRag: flag,
  maxCpuLimit: inRange(10, 100),
  idleTimeout: inRange(1, 60),
  autoRedactPii: flag,
  autoStakeYorn: flag,
  theme: choice(['light', 'dark'] as const),
};

const SECRET_NAME = /(api[_-]?key|secret|token|passw(or)?d|pin|private[_-]?key|mnemonic|seed|credential)/i;

export interface RestoreResult {
  values: Partial<BackupValues>;
  /** Known fields whose value had the wrong type or range. */
  rejected: string[];
  /** Keys that name a secret; never applied. */
  secrets: string[];
  /** Other keys this page does not know. */
  unknown: string[];
}

/** Reads a backup file's text; null when it is not a JSON object. */
export function readBackup(fileText: string): RestoreResult | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(fileText);
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
  const result: RestoreResult = { values: {}, rejected: [], secrets: [], unknown: [] };
  for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
    if (key === 'timestamp') continue;
    if (Object.prototype.hasOwnProperty.call(FIELD_CHECKS, key)) {
      const check = FIELD_CHECKS[key as keyof BackupValues] as (v: unknown) => unknown;
      const accepted = check(value);
      if (accepted === undefined) result.rejected.push(key);
      else (result.values as Record<string, unknown>)[key] = accepted;
    } else if (SECRET_NAME.test(key)) {
      result.secrets.push(key);
    } else {
      result.unknown.push(key);
    }
  }
  return result;
}
