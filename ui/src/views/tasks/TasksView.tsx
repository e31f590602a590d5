// The action items of every meeting.
import type { MeetingData } from '../../types/records';

export interface TasksViewProps {
  meetings: MeetingData[];
  selfNames: string[];
  onSelectMeeting(meetingId: string): void;
}

export function TasksView(props: TasksViewProps) {
  return <section data-testid="tasks-view" data-count={props.meetings.length} />;
}
