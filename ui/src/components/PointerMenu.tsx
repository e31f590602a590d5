// A menu opened where the pointer was (a context menu): kept inside the window, scrolling when
// it is taller than the window, closed by a press outside it or Escape.
import { type ReactNode, useEffect, useLayoutEffect, useRef } from 'react';

/** The least room left between a menu and the window's edges, in pixels. */
export const MENU_MARGIN = 8;

interface Size {
  width: number;
  height: number;
}

export interface MenuPlacement {
  left: number;
  top: number;
  /** Above it the menu scrolls. */
  maxHeight: number;
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

/**
 * Where a menu of `size` opened at the pointer stays inside the window `view`: at the pointer
 * when it fits, else moved left or up just enough; a menu taller than the window starts at the
 * top margin and scrolls.
 */
export function placeMenu(
  pointer: { x: number; y: number },
  size: Size,
  view: Size,
  margin: number = MENU_MARGIN,
): MenuPlacement {
  const maxHeight = Math.max(0, view.height - 2 * margin);
  const height = Math.min(size.height, maxHeight);
  return {
    left: clamp(pointer.x, margin, view.width - size.width - margin),
    top: clamp(pointer.y, margin, view.height - height - margin),
    maxHeight,
  };
}

export interface PointerMenuProps {
  /** Where the pointer was, in window coordinates. */
  x: number;
  y: number;
  label?: string;
  className: string;
  onClose(): void;
  children: ReactNode;
}

export function PointerMenu({ x, y, label, className, onClose, children }: PointerMenuProps) {
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onDown = (event: MouseEvent) => {
      if (ref.current && !ref.current.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [onClose]);

  // Measured once laid out, before it is painted, so it never shows outside the window.
  useLayoutEffect(() => {
    const menu = ref.current;
    if (!menu) return;
    const rect = menu.getBoundingClientRect();
    const place = placeMenu(
      { x, y },
      { width: rect.width, height: menu.scrollHeight || rect.height },
      { width: window.innerWidth, height: window.innerHeight },
    );
    menu.style.left = `${place.left}px`;
    menu.style.top = `${place.top}px`;
    menu.style.maxHeight = `${place.maxHeight}px`;
  }, [x, y]);

  return (
    <div
      ref={ref}
      role="menu"
      aria-label={label}
      style={{ left: x, top: y }}
      className={`fixed z-30 overflow-y-auto ${className}`}
    >
      {children}
    </div>
  );
}
