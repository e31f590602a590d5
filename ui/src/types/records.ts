// The records the page reads from and writes to the native side. A field that is removed is a
// deleted key, never null: the native writer keeps what it is given.

export type MeetingStatus =
  'recording' | 'pending' | 'transcribing' | 'identifying' | 'summarizing' | 'done' | 'error';

export interface ParticipantData {
  id: string;
  name: string;
  originalName?: string;
  ambiguousCandidates?: string[];
  suggestedName?: string;
  noName?: boolean;
}

export interface MeetingCapture {
  path: string;
  elapsedSec: number;
}

export interface MeetingData {
  id: string;
  title: string;
  date: string;
  duration: string;
  audioPath: string;
  status: MeetingStatus | (string & {});
  participants: ParticipantData[];
  summaryMarkdown?: string;
  transcriptPath?: string;
  summaryPath?: string;
  embeddingsPath?: string;
  errorMessage?: string;
  folderId?: string;
  notes?: string;
  captures?: MeetingCapture[];
  transcribedLocally?: boolean;
  summaryError?: string;
  source?: string;
  cloudRecordingId?: string;
  userRequestedProcessing?: boolean;
  recordingType?: string;
  audioLayout?: string;
  autoTitleFrom?: string;
  numSpeakers?: number;
  pendingRetries?: number;
  nextRetryAt?: number;
  /** Milliseconds since 1970: when the content last changed on this computer. */
  transcriptUpdatedAt?: number;
  accountUid?: string;
  /** Milliseconds since 1970. */
  syncedUpdatedAt?: number;
  /** Any JSON value, stored unchanged. */
  previousVersion?: unknown;
}

/**
 * What `load_meeting_rows` answers of a meeting: what the list shows and what start-up settles
 * a status from, without the minutes, notes and participants; the paths only for a meeting
 * that is not "done".
 */
export type MeetingRow = Pick<
  MeetingData,
  | 'id'
  | 'title'
  | 'date'
  | 'duration'
  | 'status'
  | 'transcriptPath'
  | 'errorMessage'
  | 'folderId'
  | 'source'
  | 'cloudRecordingId'
  | 'userRequestedProcessing'
  | 'recordingType'
> & { audioPath?: string };

export interface FolderData {
  id: string;
  name: string;
  accountUid?: string;
}

export interface RecordingNotification {
  recording: boolean;
  startedAt: number | null;
  source: string | null;
  numSpeakers: number | null;
}

/** What the meeting watcher left for the meeting prompt: the service seen in window titles,
 * the how-manieth prompt for this meeting, and how long the prompt may wait. */
export interface PendingMeetingPrompt {
  service: string;
  attempt: number;
  holdSecs: number;
}

export interface AppSettings {
  slack_webhook_url?: string;
  default_participants?: string;
  audio_source?: string;
  audio_retention_days?: number;
  auto_title?: boolean;
  [key: string]: unknown;
}

/** One speaker label of a transcription answer. */
export interface SpeakerSuggestion {
  id: string;
  sample: string;
  suggestedName?: string;
  confidence?: number | null;
  ambiguousCandidates?: string[];
}

/** The answer of `transcribe_only`. */
export interface TranscriptionResult {
  transcript: string;
  transcript_path: string;
  speakers: SpeakerSuggestion[];
  embeddingsPath?: string;
  transcribedLocally: boolean;
  /** The length of our recorder's WAV, in seconds; absent for other audio. */
  durationSecs?: number;
}

/** The answer of `summarize_transcript`. */
export interface SummaryResult {
  summary: string;
  summary_path: string;
}
