import { useState, type UIEvent } from 'react';

export interface RowRange {
  /** The rows to render: from `first` up to (not including) `last`. */
  first: number;
  last: number;
  /** The height of the rows left out above and below, to keep the scroll box's full height. */
  before: number;
  after: number;
}

export interface RowWindow extends RowRange {
  onScroll: (event: UIEvent<HTMLElement>) => void;
}

/** The rows of a list of `count` rows, each `rowHeight` high, in view in a box of `viewport` scrolled to `scrolled`. */
export function rowRange(count: number, rowHeight: number, viewport: number, scrolled: number, overscan = 6): RowRange {
  // A list that got shorter (a search, a filter) is scrolled no further than its new end.
  const scrollTop = Math.min(Math.max(0, scrolled), Math.max(0, count * rowHeight - viewport));
  const first = Math.min(count, Math.max(0, Math.floor(scrollTop / rowHeight) - overscan));
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / rowHeight) + overscan);
  return { first, last, before: first * rowHeight, after: (count - last) * rowHeight };
}

/**
 * Long lists of fixed-height rows in a scroll box of `viewport` pixels render only the rows in view
 * (and a margin), so a list of thousands opens at once.
 */
export function useRowWindow(count: number, rowHeight: number, viewport: number, overscan = 6): RowWindow {
  const [scrolled, setScrolled] = useState(0);
  return { ...rowRange(count, rowHeight, viewport, scrolled, overscan), onScroll: (event) => setScrolled(event.currentTarget.scrollTop) };
}
