import { startDragging } from '../bridge';

/** The meeting prompt window; its question and buttons arrive with the recording flow. */
export function MeetingStartPrompt() {
  return (
    <div
      data-testid="meeting-start-prompt"
      className="flex h-full flex-col rounded-xl bg-white p-4 text-neutral-900 select-none dark:bg-neutral-800 dark:text-white"
      onMouseDown={(e) => {
        if (e.button === 0)
          startDragging().catch((err) => console.error('startDragging failed', err));
      }}
    />
  );
}
