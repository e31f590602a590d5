// Writing an edited summary: the changed meeting goes to the store, then the markdown goes to its
// file when the meeting has one. A failed write is only logged: the list keeps the new summary.
import { invoke } from '../../../bridge';
import type { MeetingData } from '../../../types/records';

export function writeSummary(
  meeting: MeetingData,
  markdown: string,
  onUpdate: (meeting: MeetingData) => void,
): MeetingData {
  const changed = { ...meeting, summaryMarkdown: markdown };
  onUpdate(changed);
  if (meeting.summaryPath)
    invoke('save_summary', { path: meeting.summaryPath, content: markdown }).catch((error) =>
      console.error('save_summary failed', error),
    );
  return changed;
}
