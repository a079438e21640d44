import { useEffect, useState } from 'react';

const STEP = 30;

/**
 * How many entries of a long list to draw: a screenful at once, then a few more on each following
 * frame until all are there, so a view with a thousand stored entries paints its first screen without
 * waiting for the rest, and no single frame carries much of the list.
 */
export function useProgressiveCount(total: number, step: number = STEP): number {
  const [shown, setShown] = useState(() => Math.min(total, step));
  useEffect(() => {
    if (shown >= total) return;
    const frame = requestAnimationFrame(() => setShown((n) => Math.min(total, Math.max(n, step) + step)));
    return () => cancelAnimationFrame(frame);
  }, [shown, total, step]);
  return Math.min(total, Math.max(shown, step));
}
