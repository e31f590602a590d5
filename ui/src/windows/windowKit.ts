// What the small always-on-top windows share: a see-through page that never scrolls, dragging
// the window from its non-button parts, and shell calls whose failures do not matter.
import { useLayoutEffect, type MouseEvent } from 'react';
import { startDragging } from '../bridge';

/** Makes the page transparent and unscrollable while the component is shown. */
export function useTransparentPage(): void {
  useLayoutEffect(() => {
    const elements = [document.documentElement, document.body, document.getElementById('root')];
    const shown = elements.filter((el): el is HTMLElement => el !== null);
    const saved = shown.map((el) => [el.style.background, el.style.overflow] as const);
    for (const el of shown) {
      el.style.background = 'transparent';
      el.style.overflow = 'hidden';
    }
    return () =>
      shown.forEach((el, i) => {
        [el.style.background, el.style.overflow] = saved[i];
      });
  }, []);
}

/** Runs a shell call and forgets its outcome, including a missing shell. */
export function quietly(call: () => Promise<unknown>): Promise<void> {
  return Promise.resolve()
    .then(call)
    .then(
      () => undefined,
      () => undefined,
    );
}

/** A press with the main button outside every button drags the window. */
export function dragFromBackground(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest('button')) return;
  void quietly(startDragging);
}
