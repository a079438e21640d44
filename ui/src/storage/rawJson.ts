// JSON values under raw keys (written directly, without the prefixing helper), read through a shape
// check and written with the page-wide report of a refused write.
import type { Shape } from './shapes';
import { setItemOrReport } from './storageFull';

/** The value under `key` checked against `shape`; undefined when missing, unreadable or of the wrong shape. */
export function readRawJson<T>(key: string, shape: Shape<T>): T | undefined {
  let text: string | null;
  try {
    text = globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return undefined;
  }
  if (text === null || text === '') return undefined;
  try {
    return shape(JSON.parse(text));
  } catch {
    return undefined;
  }
}

/** Stores the JSON text of `value`; a refused write is reported and answers false. */
export function writeRawJson(key: string, value: unknown): boolean {
  return setItemOrReport(key, JSON.stringify(value));
}

/** The text under `key`, or null when missing or unreadable. */
export function readRawText(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}
