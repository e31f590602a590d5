// Long lists render only the items on screen (and a few around them) with TanStack Virtual.
// The list scrolls with the view around it, not in a box of its own, so the window follows the
// nearest scrolling ancestor and the list's offset within it.
import { useVirtualizer, type Virtualizer } from '@tanstack/react-virtual';
import { type RefObject, useLayoutEffect, useRef, useState } from 'react';

/** The nearest ancestor that scrolls by overflow, or the document's scrolling element. */
function scrollingAncestor(element: Element | null): Element | null {
  for (let e = element?.parentElement ?? null; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return e;
  }
  return typeof document === 'undefined'
    ? null
    : (document.scrollingElement ?? document.documentElement);
}

/** Where `list` starts in the content of `scroller`. */
function offsetWithin(list: Element, scroller: Element): number {
  const top = list.getBoundingClientRect().top;
  if (scroller === (document.scrollingElement ?? document.documentElement))
    return Math.round(top + window.scrollY);
  return Math.round(top - scroller.getBoundingClientRect().top + scroller.scrollTop);
}

export interface WindowedList<E extends HTMLElement> {
  /** Put on the list element. */
  listRef: RefObject<E | null>;
  virtualizer: Virtualizer<Element, Element>;
  /** Subtract from an item's `start` to place it inside the list. */
  margin: number;
}

/** A window over `count` items; with `count` 0 nothing is windowed (render every item). */
export function useWindowedList<E extends HTMLElement>(
  count: number,
  estimatePx: number,
  overscan = 12,
): WindowedList<E> {
  const listRef = useRef<E>(null);
  const [scroller, setScroller] = useState<Element | null>(null);
  const [margin, setMargin] = useState(0);
  // Measured after every render: what stands above the list (banners, tabs) may change.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- each set is guarded by a comparison
  useLayoutEffect(() => {
    if (count === 0 || !listRef.current) return;
    const found = scrollingAncestor(listRef.current);
    if (found !== scroller) setScroller(found);
    const offset = found ? offsetWithin(listRef.current, found) : 0;
    if (offset !== margin) setMargin(offset);
  });
  // eslint-disable-next-line react-hooks/incompatible-library -- the items render from its state
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scroller,
    estimateSize: () => estimatePx,
    overscan,
    scrollMargin: margin,
  });
  return { listRef, virtualizer, margin };
}
