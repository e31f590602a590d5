// One meeting: its minutes, transcript, participants and actions.
import type { SearchJump } from '../../meetings/meetingSearch';
import type { FolderData, MeetingData } from '../../types/records';

export interface MeetingDetailViewProps {
  meeting: MeetingData;
  folders: FolderData[];
  onBack(): void;
  onUpdate(meeting: MeetingData): void;
  onUpdateNotes(meetingId: string, notes: string): void;
  onTranscriptEdited(meetingId: string): void;
  onDelete(meeting: MeetingData): void;
  onRetry(meeting: MeetingData): void;
  onRecoverAudio(meeting: MeetingData): void;
  onReprocess(meeting: MeetingData): void;
  onCancelProcessing(meeting: MeetingData): void;
  /** Present only while Notion is connected; answers the page address. */
  onExportNotion?: (meeting: MeetingData) => Promise<string>;
  /** Takes a screenshot for the recording meeting; rejects when it could not. */
  onCapture(): Promise<void>;
  recordingStartedAt: number | null;
  searchJump: SearchJump | null;
  onSearchJumpHandled?(): void;
  onCreateFolder(name: string): FolderData | undefined;
  doneCount: number;
  projectMeetings: MeetingData[];
}

export function MeetingDetailView(props: MeetingDetailViewProps) {
  const { meeting } = props;
  const actions: [string, () => void][] = [
    ['戻る', props.onBack],
    ['削除', () => props.onDelete(meeting)],
    ['再試行', () => props.onRetry(meeting)],
    ['音声を復元', () => props.onRecoverAudio(meeting)],
    ['再処理', () => props.onReprocess(meeting)],
    ['処理を中止', () => props.onCancelProcessing(meeting)],
    ['画面を撮る', () => void props.onCapture().catch((e) => console.error('capture failed', e))],
  ];
  const exportNotion = props.onExportNotion;
  if (exportNotion)
    actions.push([
      'Notion に書き出す',
      () => void exportNotion(meeting).catch((e) => console.error('notion export failed', e)),
    ]);
  return (
    <section
      data-testid="meeting-detail"
      data-meeting-id={meeting.id}
      data-search-source={props.searchJump?.source}
      data-search-line={props.searchJump?.line}
    >
      <h1>{meeting.title}</h1>
      {actions.map(([label, run]) => (
        <button key={label} type="button" onClick={run}>
          {label}
        </button>
      ))}
    </section>
  );
}
