// Meetings by day.
import type { MeetingData } from '../../types/records';

export interface CalendarViewProps {
  meetings: MeetingData[];
  onSelectMeeting(meetingId: string): void;
}

export function CalendarView(props: CalendarViewProps) {
  return <section data-testid="calendar-view" data-count={props.meetings.length} />;
}
