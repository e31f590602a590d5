// One project: its meetings and the record action for it.
import type { FolderData, MeetingData } from '../../types/records';

export interface ProjectOverviewProps {
  folder: FolderData;
  meetings: MeetingData[];
  onRecord(): void;
  onSelectMeeting(meetingId: string): void;
  onRename(name: string): void;
  onDelete(): void;
}

export function ProjectOverview({ folder, onRecord, onDelete }: ProjectOverviewProps) {
  return (
    <section data-testid="project-overview">
      <h1>{folder.name}</h1>
      <button type="button" onClick={onRecord}>
        録音
      </button>
      <button type="button" onClick={onDelete}>
        削除
      </button>
    </section>
  );
}
