// A view changed a meeting's minutes: the store gets the meeting, then its summary file the text.
import { invoke } from '../bridge';
import type { MeetingData } from '../types/records';

/**
 * Hands the changed meeting to `update`, then saves the summary when the meeting has a file. A
 * failed save is logged under `failure` ("save_summary failed" unless told otherwise).
 */
export function writeSummary(
  meeting: MeetingData,
  text: string,
  update: (meeting: MeetingData) => void,
  failure = 'save_summary failed',
): MeetingData {
  const changed = { ...meeting, summaryMarkdown: text };
  update(changed);
  if (changed.summaryPath) {
    invoke('save_summary', { path: changed.summaryPath, content: text }).catch((error: unknown) =>
      console.error(failure, error),
    );
  }
  return changed;
}
