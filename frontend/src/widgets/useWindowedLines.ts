import { useLayoutEffect, type RefObject } from 'react';
import { useVirtualizer, type Virtualizer } from '@tanstack/react-virtual';
import { usePaintedValue } from '../afterPaint';

// Lines drawn beyond the visible ones, once the first frame is on screen.
const OVERSCAN = 6;

export interface WindowedLinesOptions {
  count: number;
  scrollRef: RefObject<HTMLElement>;
  /** A line's height; with `measured`, its estimate until the line is drawn and measured. */
  lineHeight: number;
  measured?: boolean;
  gap?: number;
  paddingStart?: number;
  paddingEnd?: number;
  /** The same function while the lines stay the same: every other one places them all anew. */
  getItemKey: (index: number) => string | number;
  /** The scrolling area returns to the top whenever this changes. */
  scrollKey?: unknown;
}

/**
 * The lines of a long list that lie near the visible part of its scrolling area. The first
 * render holds a window's height of lines (before the area has been measured, so the first
 * lines need no second pass) and no more; the lines just beyond follow once it is painted.
 * Lines of one fixed height are placed without being measured, which would make the browser
 * lay the page out while a change is being drawn.
 */
export function useWindowedLines({
  count,
  scrollRef,
  lineHeight,
  measured = false,
  gap = 0,
  paddingStart = 0,
  paddingEnd = 0,
  getItemKey,
  scrollKey,
}: WindowedLinesOptions): Virtualizer<HTMLElement, Element> {
  const painted = usePaintedValue(true) === true;
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => lineHeight,
    overscan: painted ? OVERSCAN : 0,
    initialRect: { width: 0, height: typeof window === 'undefined' ? 0 : window.innerHeight },
    gap,
    paddingStart,
    paddingEnd,
    getItemKey,
    // An element not laid out yet keeps its estimate instead of collapsing to nothing.
    measureElement: measured ? (el) => el.getBoundingClientRect().height || lineHeight : undefined,
  });

  useLayoutEffect(() => {
    // Back to the top whenever the key changes, and only then; a list already there (as while
    // typing a search) is left alone, since a scroll starts the virtualizer's settling frames.
    const el = scrollRef.current;
    if (el && el.scrollTop === 0 && !virtualizer.scrollOffset) return;
    if (el) el.scrollTop = 0;
    virtualizer.scrollToOffset(0);
  }, [scrollKey]);

  return virtualizer;
}
