// Where the meeting's share button stands in the header, left of the menu. The share button
// with its popover (link, copy, revoke, sign-in first) is mounted here once the sharing
// components are part of the page; until then the place stays empty.
import type { FolderData, MeetingData } from '../../types/records';

export interface MeetingShareSlotProps {
  meeting: MeetingData;
  folders: readonly FolderData[];
}

export function MeetingShareSlot(props: MeetingShareSlotProps) {
  void props;
  return null;
}
