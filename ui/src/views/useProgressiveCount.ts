import { useEffect, useState } from 'react';

const FIRST = 40;
const STEP = 160;

/**
 * How many entries of a long list to draw: the first few at once, then more on each following frame
 * until all are there, so a view with a thousand stored entries shows its first screen without
 * waiting for the rest.
 */
export function useProgressiveCount(total: number): number {
  const [shown, setShown] = useState(() => Math.min(total, FIRST));
  useEffect(() => {
    if (shown >= total) return;
    const frame = requestAnimationFrame(() => setShown((n) => Math.min(total, Math.max(n, FIRST) + STEP)));
    return () => cancelAnimationFrame(frame);
  }, [shown, total]);
  return Math.min(total, Math.max(shown, Math.min(total, FIRST)));
}
