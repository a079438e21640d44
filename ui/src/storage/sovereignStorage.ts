import { reportStorageFull } from './storageFull';

// Prefixed JSON storage. Every key gets "quorvane_" in front, also a key that
// already starts with it: stored data depends on that doubled prefix.
export const STORAGE_PREFIX = 'quorvane_';
export const LAST_SAVED_SUFFIX = '_last_saved';

export function prefixedKey(key: string): string {
  return STORAGE_PREFIX + key;
}

function store(): Storage {
  const s = globalThis.localStorage;
  if (!s) throw new Error('local storage is unavailable');
  return s;
}

export const SovereignStorage = {
  /** The stored value checked against `shape`; the fallback when missing or of the wrong shape. */
  readChecked<T>(key: string, shape: (value: unknown) => T | undefined, fallback: T): T {
    const value = shape(SovereignStorage.read<unknown>(key, undefined));
    return value === undefined ? fallback : value;
  },

  read<T>(key: string, fallback: T): T {
    try {
      const raw = store().getItem(prefixedKey(key));
      if (raw === null || raw === '') return fallback;
      const value: unknown = JSON.parse(raw);
      return value === null ? fallback : (value as T);
    } catch (error) {
      console.warn(`[SovereignStorage] Failed to read key "${key}":`, error);
      return fallback;
    }
  },

  write(key: string, value: unknown): boolean {
    try {
      const text = JSON.stringify(value);
      // undefined and functions have no JSON text; storing "undefined" would corrupt the key.
      if (text === undefined) throw new TypeError('value has no JSON form');
      const s = store();
      s.setItem(prefixedKey(key), text);
      s.setItem(prefixedKey(key) + LAST_SAVED_SUFFIX, new Date().toISOString());
      return true;
    } catch (error) {
      console.error(`[SovereignStorage] Failed to write key "${key}":`, error);
      // A value without JSON form is the caller's mistake; anything else is storage refusing the write.
      if (!(error instanceof TypeError)) reportStorageFull(prefixedKey(key));
      return false;
    }
  },
};
