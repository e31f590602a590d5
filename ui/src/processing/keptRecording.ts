// A recording cut off by a crash, as the page takes it up again. The native side brings its
// header up to every sample on disk before it is reprocessed (`recover_recording`,
// `transcribe_only`); a recording that never got a sample is reported silent rather than
// offered, and the meeting's length, never taken because the recording did not stop, comes
// from the file once the transcription is back.
import { durationSeconds, durationText } from '../meetings/MeetingDisplayFormat';

/** The native answer for a kept recording that holds no sound at all. */
export function isSilentRecordingText(text: string): boolean {
  return text.startsWith('録音が無音でした');
}

/**
 * The duration a meeting takes from its recording's length (`durationSecs` of the
 * transcription): only when it has no length of its own ("00:00", empty or unreadable).
 */
export function durationFromRecording(
  current: string | undefined,
  secs: unknown,
): string | undefined {
  if (typeof secs !== 'number' || !Number.isFinite(secs) || secs <= 0) return undefined;
  if ((durationSeconds(current) ?? 0) > 0) return undefined;
  return durationText(secs);
}
