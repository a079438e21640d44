import { useEffect, useState } from 'react';

const STEP = 30;

/**
 * How many entries of a long list to draw: the first `first` at once, then `step` more on each
 * following frame until all are there, so a view with a thousand stored entries paints its first
 * screen without waiting for the rest, and no single frame carries much of the list.
 */
export function useProgressiveCount(total: number, first: number = STEP, step: number = first): number {
  const [shown, setShown] = useState(() => Math.min(total, first));
  useEffect(() => {
    if (shown >= total) return;
    const frame = requestAnimationFrame(() => setShown((n) => Math.min(total, Math.max(n, first) + step)));
    return () => cancelAnimationFrame(frame);
  }, [shown, total, first, step]);
  return Math.min(total, Math.max(shown, first));
}
