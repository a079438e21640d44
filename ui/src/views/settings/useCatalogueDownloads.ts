import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invokeOrPreviewBare } from '../../bridge/invoke';

export const POLL_INTERVAL_MS = 300;
const STARTED_PROGRESS = 0.05;

export interface DownloadEvents {
  toast: (text: string) => void;
  info: (text: string) => void;
  /** After a download reached 1 (installed). */
  installed: (id: string) => void;
}

/**
 * What a download that ended at -1 is told as: the backend's reason when the fetch (or the start, or
 * the move into place) failed; the file check's own text when the file arrived but is no GGUF model,
 * or when the backend has no reason to give.
 */
async function failureText(id: string): Promise<string> {
  const reason = await invokeOrPreviewBare<unknown>('get_model_download_error_cmd', { modelId: id }).catch(() => null);
  return typeof reason === 'string' && reason.trim()
    ? `Download failed for ${id}: ${reason}`
    : `Download or GGUF verification failed for ${id}. Check network or Ollama status.`;
}

/**
 * Catalogue downloads: the backend fetches, the page polls each download's progress on its own
 * timer, so a second download never stops the first one's bar. The next poll is scheduled only after
 * the previous answer arrived, so a slow backend never stacks requests. Timers end with the page.
 */
export function useCatalogueDownloads(events: DownloadEvents) {
  const [progress, setProgress] = useState<Record<string, number>>({});
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const completions = useRef(new Map<string, () => Promise<unknown> | void>());
  // Each start of an id opens a new polling chain; answers of an older chain are dropped.
  const chains = useRef(new Map<string, number>());
  const eventsRef = useRef(events);
  eventsRef.current = events;

  const stop = useCallback((id: string) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(id);
    chains.current.set(id, (chains.current.get(id) ?? 0) + 1);
  }, []);

  useEffect(() => {
    const owned = timers.current;
    return () => {
      for (const timer of owned.values()) clearTimeout(timer);
      owned.clear();
    };
  }, []);

  const poll = useCallback(
    (id: string) => {
      const chain = chains.current.get(id) ?? 0;
      const current = () => chains.current.get(id) === chain && timers.current.has(id);
      const timer = setTimeout(() => {
        invokeOrPreviewBare<number>('get_model_download_progress_cmd', { modelId: id }).then(
          (value) => {
            if (!current()) return;
            if (typeof value !== 'number' || value < 0) {
              stop(id);
              completions.current.delete(id);
              setProgress(({ [id]: _failed, ...rest }) => rest);
              void failureText(id).then((text) => eventsRef.current.info(text));
              return;
            }
            // Kept at the precision shown (whole percent), so polls that change nothing visible render nothing.
            const shown = Math.min(1, Math.floor(value * 100) / 100);
            setProgress((p) => (p[id] === shown ? p : { ...p, [id]: shown }));
            if (value >= 1) {
              stop(id);
              eventsRef.current.toast(`Model ${id} installed successfully!`);
              const done = completions.current.get(id);
              completions.current.delete(id);
              // The reload follows what the completion stored, so it reads the new state.
              void Promise.resolve(done?.()).finally(() => eventsRef.current.installed(id));
              return;
            }
            poll(id);
          },
          // A refused poll ends polling; the bar keeps its last value.
          () => current() && stop(id),
        );
      }, POLL_INTERVAL_MS);
      timers.current.set(id, timer);
    },
    [stop],
  );

  /** Starts a download; `onInstalled` runs once, only if this download completes. */
  const start = useCallback(
    async (id: string, onInstalled?: () => Promise<unknown> | void) => {
      try {
        await invokeOrPreviewBare<string>('download_model_cmd', { modelId: id });
      } catch (error) {
        eventsRef.current.toast(`Download error: ${errorText(error)}`);
        return false;
      }
      if (onInstalled) completions.current.set(id, onInstalled);
      else completions.current.delete(id);
      setProgress((p) => ({ ...p, [id]: STARTED_PROGRESS }));
      eventsRef.current.toast(`Initiated download for ${id}`);
      stop(id);
      poll(id);
      return true;
    },
    [poll, stop],
  );

  return { progress, start };
}
