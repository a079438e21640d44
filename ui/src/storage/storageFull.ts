// A local-storage write that fails (the quota is full, or storage is off) must never lose a change
// silently: every failed write raises one page-wide event, and the root shows the notice.
export const STORAGE_FULL_TEXT = '⚠️ Local storage is full — this change was not saved.';
export const STORAGE_FULL_EVENT = 'quorvane-storage-full';

/** Tells the page that a change could not be stored; `key` names the storage key. */
export function reportStorageFull(key: string): void {
  if (typeof window === 'undefined' || typeof window.dispatchEvent !== 'function') return;
  window.dispatchEvent(new CustomEvent(STORAGE_FULL_EVENT, { detail: { key } }));
}

/** Calls `handler` after each failed write; answers the function that stops listening. */
export function onStorageFull(handler: (key: string) => void): () => void {
  if (typeof window === 'undefined') return () => undefined;
  const listener = (event: Event) => handler(String((event as CustomEvent<{ key?: unknown }>).detail?.key ?? ''));
  window.addEventListener(STORAGE_FULL_EVENT, listener);
  return () => window.removeEventListener(STORAGE_FULL_EVENT, listener);
}

/** Writes one raw key; on failure reports it and answers false. */
export function setItemOrReport(key: string, value: string): boolean {
  try {
    const storage = globalThis.localStorage;
    if (!storage) throw new Error('local storage is unavailable');
    storage.setItem(key, value);
    return true;
  } catch (error) {
    console.error(`Failed to store ${key}:`, error);
    reportStorageFull(key);
    return false;
  }
}
