// A page loaded again (a reload, a crash of the web view) finds the recorder maybe still
// running: the native side keeps what it was last told. The page takes that recording over
// instead of telling the native side it stopped, which would orphan it.

/** What the page takes over of a recording that was already running when it loaded. */
export interface RunningRecording {
  startedAt: number | null;
  source: 'system' | 'mic' | null;
  numSpeakers: number;
}

/** The running recording in `get_recording_state`'s answer, or null when none runs. */
export function runningRecording(answer: unknown): RunningRecording | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const { recording, startedAt, source, numSpeakers } = answer as Record<string, unknown>;
  if (recording !== true) return null;
  return {
    startedAt: typeof startedAt === 'number' && Number.isFinite(startedAt) ? startedAt : null,
    source: source === 'system' || source === 'mic' ? source : null,
    numSpeakers:
      typeof numSpeakers === 'number' && Number.isInteger(numSpeakers) && numSpeakers >= 0
        ? Math.min(numSpeakers, 6)
        : 2,
  };
}
