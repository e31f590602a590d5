// The list of meetings.
import type { FolderData, MeetingData } from '../../types/records';

export interface MeetingListViewProps {
  meetings: MeetingData[];
  folders: FolderData[];
  onSelectMeeting(meetingId: string): void;
}

export function MeetingListView({ meetings, onSelectMeeting }: MeetingListViewProps) {
  return (
    <ul data-testid="meeting-list">
      {meetings.map((m) => (
        <li key={m.id}>
          <button type="button" onClick={() => onSelectMeeting(m.id)}>
            {m.title}
          </button>
        </li>
      ))}
    </ul>
  );
}
