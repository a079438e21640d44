export interface TimeLimit {
  /** Aborts when the caller's signal does or when the time is up, whichever comes first. */
  signal: AbortSignal;
  /** Stops the timer and lets go of the caller's signal; call it once the work is done. */
  release(): void;
}

/**
 * A time limit on one piece of work, on a timer of its own: a timeout signal combined with
 * AbortSignal.any() can be collected before it fires in some engines, and then never fires. The
 * work releases it when done, so neither the timer nor a listener on a long-lived caller's signal
 * (a whole chat turn's) outlives it.
 */
export function timeLimit(signal: AbortSignal | undefined, ms: number): TimeLimit {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new DOMException('The operation timed out.', 'TimeoutError')), ms);
  const forward = () => {
    clearTimeout(timer);
    controller.abort(signal?.reason);
  };
  if (signal?.aborted) forward();
  else signal?.addEventListener('abort', forward, { once: true });
  return {
    signal: controller.signal,
    release: () => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', forward);
    },
  };
}

/** Runs `work` under a time limit that ends with it. */
export async function withinTime<T>(signal: AbortSignal | undefined, ms: number, work: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const limit = timeLimit(signal, ms);
  try {
    return await work(limit.signal);
  } finally {
    limit.release();
  }
}

/** True when the signal ended by its time limit rather than by a stop. */
export function timedOut(signal: AbortSignal): boolean {
  return signal.aborted && (signal.reason as { name?: string } | undefined)?.name === 'TimeoutError';
}
