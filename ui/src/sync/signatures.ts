// Signatures of what was pushed: a meeting is pushed again only when its signature changes.
import type { MeetingData } from '../types/records';

/** djb2 over the UTF-16 code units, modulo 2^32, in base 36. */
export function hashString(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return h.toString(36);
}

const text = (value: unknown): string =>
  value === undefined || value === null ? '' : String(value);

/**
 * The meeting's content as one hash. The transcript's text is not part of it: an edit of the
 * transcript moves `transcriptUpdatedAt` instead.
 */
export function meetingSignature(meeting: MeetingData): string {
  const participants = (meeting.participants ?? [])
    .map((p) => `${text(p.id)}:${text(p.name)}${p.noName === true ? ':noName' : ''}`)
    .join(',');
  return hashString(
    [
      text(meeting.status),
      text(meeting.title),
      text(meeting.summaryMarkdown),
      participants,
      text(meeting.folderId),
      text(meeting.duration),
      text(meeting.notes),
      text(meeting.transcriptPath),
      typeof meeting.transcriptUpdatedAt === 'number' ? String(meeting.transcriptUpdatedAt) : '',
      typeof meeting.numSpeakers === 'number' ? String(meeting.numSpeakers) : '',
    ].join('\u0000'),
  );
}

const millis = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : 0;

/** When the meeting last changed here or on the server, whichever is later. */
export function localUpdatedAt(meeting: MeetingData): number {
  return Math.max(millis(meeting.transcriptUpdatedAt), millis(meeting.syncedUpdatedAt));
}

/**
 * The stamp of a change made here at `now`: later than the copy it replaces, also when that copy
 * came from a device whose clock runs ahead of this one's. A stamp at or below the copy's would
 * be pushed as no newer than it, and the other device would never take the change.
 */
export function editStamp(meeting: MeetingData, now: number): number {
  return Math.max(now, localUpdatedAt(meeting) + 1);
}

/** The record's `updated_at` in milliseconds; 0 when missing or unreadable. */
export function remoteUpdatedAt(record: { updated_at?: unknown }): number {
  if (typeof record.updated_at !== 'string') return 0;
  const ms = Date.parse(record.updated_at);
  return Number.isFinite(ms) ? ms : 0;
}
