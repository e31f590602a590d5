// Landing on a search hit: the element of the hit's section that holds the hit's line, else the
// shortest one holding the query, scrolled to the middle and flashed.

import type { SearchJump } from '../../../meetings/meetingSearch';

export type { SearchJump };

export const SEARCH_DELAY_MS = 300;
/**
 * A transcript still being read is waited for, up to this long: a transcript of megabytes takes
 * longer to arrive than any fixed pause, and landing before it would find nothing to land on.
 */
export const TRANSCRIPT_WAIT_MS = 10_000;
/** How long a long transcript may take to render the line it was asked to bring on screen. */
export const SHOW_LINE_WAIT_MS = 2_000;
/** How often a landing that waits looks again. */
export const LANDING_POLL_MS = 20;
export const FLASH_MS = 2400;
export const FLASH_CLASS = 'search-highlight-flash';

const TRANSCRIPT_LINE = '[data-testid="transcript-line"]';
const CANDIDATES = `p, li, ${TRANSCRIPT_LINE}`;

/** The element of shown transcript line `index`, while it is rendered. */
export function transcriptLineSelector(index: number): string {
  return `${TRANSCRIPT_LINE}[data-index="${index}"]`;
}

/**
 * The shown transcript line (0-based, blank lines dropped) of a hit on line `lineNo` (1-based,
 * blank lines counted) of `text`; null when that line of the text no longer reads `line`.
 */
export function shownLineOfHit(text: string, lineNo: number, line: string): number | null {
  const lines = text.split(/\r?\n/);
  if (!Number.isInteger(lineNo) || lineNo < 1 || lineNo > lines.length) return null;
  if (lines[lineNo - 1]!.trim() !== line.trim() || line.trim() === '') return null;
  let shown = 0;
  for (let i = 0; i < lineNo - 1; i++) if (lines[i]!.trim() !== '') shown++;
  return shown;
}

/**
 * The element to land on: transcript line `shownLine` when given (the speaker stands in an
 * element of its own, so the hit's whole line is found in no element's text); otherwise the
 * first element holding the hit's line, else the shortest one holding the query.
 */
export function pickSearchElement(
  section: Element,
  line: string,
  query: string,
  shownLine: number | null = null,
): HTMLElement | null {
  if (shownLine !== null) {
    const at = section.querySelector<HTMLElement>(transcriptLineSelector(shownLine));
    if (at) return at;
  }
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
