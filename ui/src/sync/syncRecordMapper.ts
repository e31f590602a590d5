// A meeting as the server holds it. Audio is never sent: metadata, participants, transcript
// text, summary and notes.
import { invoke } from '../bridge';
import type { FolderData, MeetingData } from '../types/records';
import { localUpdatedAt } from './signatures';

export interface SyncParticipant {
  id: string;
  name: string;
  originalName?: string;
  noName?: true;
}

export interface SyncRecord {
  client_id: string;
  title: string;
  recorded_at: string;
  duration_sec: number;
  status: string;
  participants: SyncParticipant[];
  folder_id: string | null;
  folder_name: string | null;
  source_device: 'iphone' | 'windows' | 'mac';
  recording_type?: string;
  transcript?: string;
  summary_md?: string;
  notes?: string;
  num_speakers?: number;
  updated_at: string;
}

export type ReadTranscript = (path: string) => Promise<string>;

const readTranscriptCommand: ReadTranscript = (path) => invoke<string>('read_transcript', { path });

const ID_WALL_TIME = /^(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})$/;
/** Ids of the form YYYYMMDD_HHMMSS are wall times in Japan (UTC+09:00). */
const ID_ZONE_OFFSET_MS = 9 * 3600 * 1000;

/** When the meeting was recorded, as ISO 8601 UTC with milliseconds. */
export function recordedAtOf(meeting: Pick<MeetingData, 'id' | 'date'>, now = Date.now()): string {
  const asNumber = Number(meeting.id);
  if (meeting.id !== '' && Number.isFinite(asNumber) && asNumber > 1e12)
    return new Date(asNumber).toISOString();
  const wall = ID_WALL_TIME.exec(meeting.id);
  if (wall) {
    const [, y, mo, d, h, mi, s] = wall.map(Number);
    const ms = Date.UTC(y!, mo! - 1, d!, h!, mi!, s!) - ID_ZONE_OFFSET_MS;
    if (Number.isFinite(ms)) return new Date(ms).toISOString();
  }
  const fromDate = typeof meeting.date === 'string' ? Date.parse(meeting.date) : NaN;
  if (Number.isFinite(fromDate)) return new Date(fromDate).toISOString();
  return new Date(now).toISOString();
}

/** "h:m:s", "m:s" or a number of seconds; 0 for anything unreadable. */
export function durationSecondsOf(duration: string | undefined): number {
  if (!duration) return 0;
  const parts = duration.split(':').map((p) => (p.trim() === '' ? NaN : Number(p)));
  if (parts.some((n) => !Number.isFinite(n))) return 0;
  if (parts.length === 3) return parts[0]! * 3600 + parts[1]! * 60 + parts[2]!;
  if (parts.length === 2) return parts[0]! * 60 + parts[1]!;
  if (parts.length === 1) return parts[0]!;
  return 0;
}

function sourceDevice(source: string | undefined): SyncRecord['source_device'] {
  if (source === 'iphone') return 'iphone';
  if (source === 'windows') return 'windows';
  return 'mac';
}

/** The meeting's record; the transcript is left out when its file cannot be read. */
export async function toSyncRecord(
  meeting: MeetingData,
  folders: readonly FolderData[],
  readTranscript: ReadTranscript = readTranscriptCommand,
  now = Date.now(),
): Promise<SyncRecord> {
  const folderId = meeting.folderId || null;
  const folder = folderId ? folders.find((f) => f.id === folderId) : undefined;
  const updated = localUpdatedAt(meeting);
  const record: SyncRecord = {
    client_id: meeting.id,
    title: meeting.title,
    recorded_at: recordedAtOf(meeting, now),
    duration_sec: durationSecondsOf(meeting.duration),
    status: meeting.status,
    participants: (meeting.participants ?? []).map((p) => {
      const out: SyncParticipant = { id: p.id, name: p.name };
      if (p.originalName !== undefined) out.originalName = p.originalName;
      if (p.noName === true) out.noName = true;
      return out;
    }),
    folder_id: folderId,
    folder_name: folder ? folder.name : null,
    source_device: sourceDevice(meeting.source),
    updated_at: new Date(updated > 0 ? updated : now).toISOString(),
  };
  if (meeting.recordingType) record.recording_type = meeting.recordingType;
  if (meeting.transcriptPath) {
    try {
      const text = await readTranscript(meeting.transcriptPath);
      if (typeof text === 'string') record.transcript = text;
    } catch {
      // Sent without the transcript.
    }
  }
  if (meeting.summaryMarkdown) record.summary_md = meeting.summaryMarkdown;
  if (meeting.notes) record.notes = meeting.notes;
  if (typeof meeting.numSpeakers === 'number') record.num_speakers = meeting.numSpeakers;
  return record;
}

const utf8 = new TextEncoder();

/** Bytes of the record's compact JSON in UTF-8. */
export function recordSize(record: unknown): number {
  return utf8.encode(JSON.stringify(record)).length;
}
