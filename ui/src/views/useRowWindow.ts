import { useState, type UIEvent } from 'react';

export interface RowWindow {
  /** The rows to render: from `first` up to (not including) `last`. */
  first: number;
  last: number;
  /** The height of the rows left out above and below, to keep the scroll box's full height. */
  before: number;
  after: number;
  onScroll: (event: UIEvent<HTMLElement>) => void;
}

/**
 * Long lists of fixed-height rows in a scroll box of `viewport` pixels render only the rows in view
 * (and a margin), so a list of thousands opens at once.
 */
export function useRowWindow(count: number, rowHeight: number, viewport: number, overscan = 6): RowWindow {
  const [scrollTop, setScrollTop] = useState(0);
  const first = Math.min(count, Math.max(0, Math.floor(scrollTop / rowHeight) - overscan));
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / rowHeight) + overscan);
  return {
    first,
    last,
    before: first * rowHeight,
    after: (count - last) * rowHeight,
    onScroll: (event) => setScrollTop(event.currentTarget.scrollTop),
  };
}
