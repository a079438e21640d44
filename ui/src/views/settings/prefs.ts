import { readRaw, RAW_KEYS, writeRaw } from '../../storage/rawKeys';
import { DEFAULT_OLLAMA_ENDPOINT } from './modelHub/ollamaClient';

export type PerfProfile = 'eco' | 'balanced' | 'turbo';
export const PERF_PROFILES: PerfProfile[] = ['eco', 'balanced', 'turbo'];
export const DEFAULT_OLLAMA_TAG = 'llama3';
export const DEFAULT_COLD_VAULT = '8xT9...qZ12 (Ledger Nano X)';

/** The preferences Save Changes stores (raw keys), read once when the page mounts. */
export interface SavedPrefs {
  ollamaEndpoint: string;
  ollamaModelTag: string;
  coldVaultAddress: string;
  bridgeRequirePin: boolean;
  bridgeAllowRag: boolean;
  perfProfile: PerfProfile;
  soundAlerts: boolean;
  autoLaunch: boolean;
}

const onUnlessFalse = (value: string | null) => value !== 'false';

export function readSavedPrefs(): SavedPrefs {
  const profile = readRaw(RAW_KEYS.perfProfile);
  return {
    ollamaEndpoint: readRaw(RAW_KEYS.ollamaEndpoint) || DEFAULT_OLLAMA_ENDPOINT,
    ollamaModelTag: readRaw(RAW_KEYS.ollamaModel) || DEFAULT_OLLAMA_TAG,
    coldVaultAddress: readRaw(RAW_KEYS.coldVault) ?? DEFAULT_COLD_VAULT,
    // Pairing always asks for the PIN; the preference can only read on.
    bridgeRequirePin: true,
    bridgeAllowRag: onUnlessFalse(readRaw(RAW_KEYS.bridgeRag)),
    perfProfile: PERF_PROFILES.includes(profile as PerfProfile) ? (profile as PerfProfile) : 'balanced',
    soundAlerts: onUnlessFalse(readRaw(RAW_KEYS.soundAlerts)),
    autoLaunch: readRaw(RAW_KEYS.autoLaunch) === 'true',
  };
}

/** Stores every Save Changes value; answers false when storage refused one (the page-wide notice shows). */
export function writeSavedPrefs(prefs: SavedPrefs, nodeName: string, isLightMode: boolean): boolean {
  const flag = (b: boolean) => (b ? 'true' : 'false');
  const results = [
    writeRaw(RAW_KEYS.ollamaEndpoint, prefs.ollamaEndpoint),
    writeRaw(RAW_KEYS.ollamaModel, prefs.ollamaModelTag),
    writeRaw(RAW_KEYS.coldVault, prefs.coldVaultAddress),
    writeRaw(RAW_KEYS.bridgePinRequired, flag(prefs.bridgeRequirePin)),
    writeRaw(RAW_KEYS.bridgeRag, flag(prefs.bridgeAllowRag)),
    writeRaw(RAW_KEYS.nodeName, nodeName),
    writeRaw(RAW_KEYS.perfProfile, prefs.perfProfile),
    writeRaw(RAW_KEYS.soundAlerts, flag(prefs.soundAlerts)),
    writeRaw(RAW_KEYS.autoLaunch, flag(prefs.autoLaunch)),
    writeRaw(RAW_KEYS.theme, isLightMode ? 'light' : 'dark'),
  ];
  return results.every(Boolean);
}

export interface VoiceProfile {
  gender: 'female' | 'male' | 'auto';
  tone: 'warm' | 'crisp' | 'deep' | 'calm';
  voiceName?: string;
}

export const DEFAULT_VOICE_PROFILE: VoiceProfile = { gender: 'female', tone: 'warm' };

export function readVoiceProfile(): VoiceProfile {
  try {
    const stored: unknown = JSON.parse(readRaw(RAW_KEYS.voiceProfile) ?? 'null');
    if (!stored || typeof stored !== 'object') return DEFAULT_VOICE_PROFILE;
    const v = stored as Record<string, unknown>;
    return {
      gender: ['female', 'male', 'auto'].includes(v.gender as string) ? (v.gender as VoiceProfile['gender']) : DEFAULT_VOICE_PROFILE.gender,
      tone: ['warm', 'crisp', 'deep', 'calm'].includes(v.tone as string) ? (v.tone as VoiceProfile['tone']) : DEFAULT_VOICE_PROFILE.tone,
      ...(typeof v.voiceName === 'string' && v.voiceName ? { voiceName: v.voiceName } : {}),
    };
  } catch {
    return DEFAULT_VOICE_PROFILE;
  }
}
