// God Mode: whether the assistant may ask to run allow-listed programs and edit files (each request
// still goes through the approval gate). On unless the user turned it off; stored at once, so the
// chat refuses such requests from the moment the switch is off.
import { readRaw, RAW_KEYS, writeRaw } from '../storage/rawKeys';

export function isGodModeEnabled(): boolean {
  return readRaw(RAW_KEYS.godMode) !== 'false';
}

export function storeGodMode(enabled: boolean): boolean {
  return writeRaw(RAW_KEYS.godMode, enabled ? 'true' : 'false');
}
