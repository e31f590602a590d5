import { startDragging } from '../bridge';

/** The recording bar window; its controls arrive with the recording flow. */
export function MiniRecordingBar() {
  return (
    <div
      data-testid="mini-recording-bar"
      className="flex h-full items-center gap-2 rounded-xl bg-neutral-900 px-3 text-white select-none"
      onMouseDown={(e) => {
        if (e.button === 0)
          startDragging().catch((err) => console.error('startDragging failed', err));
      }}
    >
      <span className="h-3 w-3 rounded-full bg-red-500" aria-hidden />
    </div>
  );
}
