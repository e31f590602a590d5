// Landing on a search hit: the element of the hit's section that holds the hit's line, else the
// shortest one holding the query, scrolled to the middle and flashed.

import type { SearchJump } from '../../../meetings/meetingSearch';

export type { SearchJump };

export const SEARCH_DELAY_MS = 300;
export const SEARCH_DELAY_LOADING_MS = 700;
export const FLASH_MS = 2400;
export const FLASH_CLASS = 'search-highlight-flash';

const CANDIDATES = 'p, li, [data-testid="transcript-line"]';

export function pickSearchElement(
  section: Element,
  line: string,
  query: string,
): HTMLElement | null {
  const elements = Array.from(section.querySelectorAll<HTMLElement>(CANDIDATES));
  const wanted = line.trim();
  if (wanted !== '') {
    const hit = elements.find((e) => (e.textContent ?? '').trim().includes(wanted));
    if (hit) return hit;
  }
  const q = query.trim().toLowerCase();
  if (q === '') return null;
  let best: HTMLElement | null = null;
  let bestLength = Infinity;
  for (const e of elements) {
    const text = (e.textContent ?? '').toLowerCase();
    if (text.includes(q) && text.length < bestLength) {
      best = e;
      bestLength = text.length;
    }
  }
  return best;
}

/** The nearest ancestor that scrolls, or the document's scrolling element. */
export function scrollParent(element: Element | null): Element | null {
  for (let e = element?.parentElement ?? null; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && e.scrollHeight > e.clientHeight) return e;
  }
  return typeof document === 'undefined' ? null : document.scrollingElement;
}
