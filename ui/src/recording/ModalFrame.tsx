// A dialog that covers the main window; a press on the shade around it closes it.
import type { ReactNode } from 'react';

export interface ModalFrameProps {
  labelledBy: string;
  testId: string;
  onOutside(): void;
  children: ReactNode;
}

export function ModalFrame({ labelledBy, testId, onOutside, children }: ModalFrameProps) {
  return (
    <div
      data-testid={`${testId}-shade`}
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/50"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onOutside();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        data-testid={testId}
        className="w-[30rem] max-w-[92vw] rounded-xl bg-white p-6 text-neutral-900 shadow-xl dark:bg-neutral-800 dark:text-neutral-100"
      >
        {children}
      </div>
    </div>
  );
}
