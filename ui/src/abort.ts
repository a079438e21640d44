/**
 * A signal that aborts when the given one does or after `ms`, whichever comes first. Built on a
 * timer of its own: a timeout signal combined with AbortSignal.any() can be collected before it
 * fires in some engines, and then never fires.
 */
export function withTimeout(signal: AbortSignal | undefined, ms: number): AbortSignal {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new DOMException('The operation timed out.', 'TimeoutError')), ms);
  if (signal) {
    const forward = () => {
      clearTimeout(timer);
      controller.abort(signal.reason);
    };
    if (signal.aborted) forward();
    else signal.addEventListener('abort', forward, { once: true });
  }
  return controller.signal;
}

/** True when the signal ended by its time limit rather than by a stop. */
export function timedOut(signal: AbortSignal): boolean {
  return signal.aborted && (signal.reason as { name?: string } | undefined)?.name === 'TimeoutError';
}
