import type { ReactNode } from 'react';
import type { WindowedList } from './windowedList';

/** Draws the items of `window` that are on screen, each placed where the window puts it. */
export function WindowedItems<T>({
  window,
  items,
  keyOf,
  render,
}: {
  window: WindowedList<HTMLDivElement>;
  items: readonly T[];
  keyOf: (item: T) => string;
  render: (item: T) => ReactNode;
}) {
  const { listRef, virtualizer, margin } = window;
  return (
    <div
      ref={listRef}
      data-windowed="true"
      style={{ height: virtualizer.getTotalSize(), position: 'relative' }}
    >
      {virtualizer.getVirtualItems().map((placed) => {
        const item = items[placed.index]!;
        return (
          <div
            key={keyOf(item)}
            ref={virtualizer.measureElement}
            data-index={placed.index}
            style={{
              position: 'absolute',
              top: 0,
              left: 0,
              width: '100%',
              transform: `translateY(${placed.start - margin}px)`,
            }}
          >
            {render(item)}
          </div>
        );
      })}
    </div>
  );
}
