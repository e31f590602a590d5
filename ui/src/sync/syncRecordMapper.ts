// A meeting as the server holds it. Audio is never sent: metadata, participants, transcript
// text, summary and notes.
import { invoke } from '../bridge';
import type { FolderData, MeetingData } from '../types/records';
import { hashString, localUpdatedAt, remoteUpdatedAt } from './signatures';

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

/** The transcript's text; null leaves it out of the record. */
export type ReadTranscript = (path: string) => Promise<string | null>;
export type FileExists = (path: string) => Promise<boolean>;

/** The transcript's file is there but could not be read: the record waits for a later push. */
export class TranscriptUnreadable extends Error {
  constructor(readonly meetingId: string) {
    super(`transcript of ${meetingId} could not be read`);
  }
}

const readTranscriptCommand: ReadTranscript = (path) => invoke<string>('read_transcript', { path });
/** Whether the file is on disk, asked of the native side. */
export const fileExistsCommand: FileExists = (path) => invoke<boolean>('file_exists', { path });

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

/**
 * The meeting's record; the transcript is left out when its file cannot be read. With
 * `transcriptExists`, only a file that is gone is left out: one that is there but failed to read
 * throws `TranscriptUnreadable`, since a record without it would pass for the newest copy.
 */
export async function toSyncRecord(
  meeting: MeetingData,
  folders: readonly FolderData[],
  readTranscript: ReadTranscript = readTranscriptCommand,
  now = Date.now(),
  transcriptExists?: FileExists,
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
      // Sent without the transcript when its file is gone for good (or nobody asks).
      if (transcriptExists && (await transcriptExists(meeting.transcriptPath).catch(() => true)))
        throw new TranscriptUnreadable(meeting.id);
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

// ---- the receiving side ----

/**
 * A meeting as the server sends it: the keys of `SyncRecord`, read without trusting their types,
 * with `deleted_at` set when the server's copy was deleted; participants may be plain names.
 */
export type ReceivedRecord = { [K in keyof SyncRecord]?: unknown } & { deleted_at?: unknown };

/** A project as the server sends it. */
export interface ReceivedFolder {
  client_id?: unknown;
  name?: unknown;
  deleted_at?: unknown;
}

const MEETING_STATUSES = new Set([
  'recording',
  'transcribing',
  'identifying',
  'summarizing',
  'done',
  'error',
  'pending',
]);
/** Meetings the processing sequence is still working on: the pull leaves them alone. */
const BUSY_STATUSES = new Set([
  'recording',
  'transcribing',
  'identifying',
  'summarizing',
  'pending',
]);
export const isBusy = (meeting: MeetingData): boolean => BUSY_STATUSES.has(meeting.status);
const RECORDING_TYPES = new Set(['online', 'offline', 'mobile']);

const textOf = (value: unknown): string => (typeof value === 'string' ? value : '');
const trimmed = (value: unknown): string => textOf(value).trim();
const isBlank = (value: unknown): boolean => trimmed(value) === '';
export const isSet = (value: unknown): boolean =>
  value !== undefined && value !== null && value !== '' && value !== false;

/** "h:mm:ss" from an hour on, else "mm:ss"; negative or unreadable lengths count as 0. */
export function durationText(seconds: unknown): string {
  const n = typeof seconds === 'number' && Number.isFinite(seconds) ? seconds : 0;
  const s = Math.max(0, Math.round(n));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const x = s % 60;
  const two = (v: number) => String(v).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(x)}` : `${two(m)}:${two(x)}`;
}

function receivedParticipants(value: unknown): MeetingData['participants'] {
  if (!Array.isArray(value)) return [];
  const out: MeetingData['participants'] = [];
  for (const element of value) {
    if (typeof element === 'string') {
      const name = element.trim();
      if (name !== '') out.push({ id: name, name, originalName: name });
      continue;
    }
    if (typeof element !== 'object' || element === null) continue;
    const p = element as Record<string, unknown>;
    const name = trimmed(p.name === undefined ? p.id : p.name);
    if (name === '') continue;
    const participant: MeetingData['participants'][number] = {
      id: trimmed(p.id) || name,
      name,
      originalName: trimmed(p.originalName) || name,
    };
    if (p.noName === true) participant.noName = true;
    out.push(participant);
  }
  return out;
}

export interface LocalisedPaths {
  transcriptPath?: string;
  summaryPath?: string;
  audioPath: string;
}

/** The local meeting of a received record; a phone's recording keeps its cloud id beside it. */
export function fromSyncRecord(
  record: ReceivedRecord,
  paths: LocalisedPaths,
  now = Date.now(),
): MeetingData {
  const clientId = textOf(record.client_id);
  const phone = record.source_device === 'iphone';
  const status = textOf(record.status);
  const meeting: MeetingData = {
    id: phone ? `cloud-${clientId}` : clientId,
    title: trimmed(record.title) || (phone ? 'iPhone 録音' : 'タイトル未設定'),
    date: textOf(record.recorded_at) || new Date(now).toISOString(),
    duration: durationText(record.duration_sec),
    audioPath: paths.audioPath,
    status: MEETING_STATUSES.has(status) ? status : 'done',
    participants: receivedParticipants(record.participants),
    source: phone ? 'iphone' : record.source_device === 'windows' ? 'windows' : 'mac',
  };
  if (paths.transcriptPath) meeting.transcriptPath = paths.transcriptPath;
  if (paths.summaryPath) meeting.summaryPath = paths.summaryPath;
  const summary = trimmed(record.summary_md);
  if (summary) meeting.summaryMarkdown = summary;
  const folderId = trimmed(record.folder_id);
  if (folderId) meeting.folderId = folderId;
  const notes = trimmed(record.notes);
  if (notes) meeting.notes = notes;
  if (phone) meeting.cloudRecordingId = clientId;
  const type = textOf(record.recording_type);
  if (RECORDING_TYPES.has(type)) meeting.recordingType = type;
  else if (phone) meeting.recordingType = 'mobile';
  if (typeof record.num_speakers === 'number') meeting.numSpeakers = record.num_speakers;
  const updated = remoteUpdatedAt(record);
  if (updated > 0) meeting.syncedUpdatedAt = updated;
  return meeting;
}

export interface PullPlan {
  /** Received records with no local meeting. */
  toAdd: ReceivedRecord[];
  /** Local meetings whose server copy was deleted. */
  toRemoveIds: string[];
  /** Local meetings whose server copy was deleted while they are busy here: removed once idle. */
  toRemoveLater: string[];
  /** Local meetings without minutes that the server has minutes for. */
  toFill: { id: string; record: ReceivedRecord }[];
  /** Local meetings whose server copy is newer. */
  toUpdate: { id: string; record: ReceivedRecord }[];
  folderAdds: { id: string; name: string }[];
  folderRemoveIds: string[];
  /** Local folders renamed elsewhere and not here since this computer last pushed their name. */
  folderRenames: { id: string; name: string }[];
  /** Every project the server says was deleted: no meeting here may point at one. */
  foldersGone: string[];
}

export interface PullPlanOptions {
  /**
   * `hashString` of the name this computer last pushed for a folder: a local name still equal to
   * it was not changed here, so a new name from the server is taken; a name changed here stays
   * and is pushed.
   */
  pushedFolderName?: (id: string) => string | undefined;
  /**
   * The projects deleted on the server as its project list last said; they count for a page
   * that comes without the list, so that a meeting record naming such a project does not bring
   * it back.
   */
  goneBefore?: ReadonlySet<string>;
  /**
   * No project list was read yet (the page loaded, or every read failed): which projects the
   * server deleted is unknown, so no project is added for a meeting record that names one.
   */
  foldersUnknown?: boolean;
  /** The meeting is as this computer last pushed it: nothing changed here since. */
  pushedUnchanged?: (meeting: MeetingData) => boolean;
  /** The record's transcript is not the meeting's file here (asked only of records stamped alike). */
  transcriptDiffers?: (meeting: MeetingData) => boolean;
}

/**
 * A record stamped as the local meeting but holding other content: another computer's change
 * stamped alike, which the server kept over this computer's push.
 */
function differsFrom(meeting: MeetingData, record: ReceivedRecord): boolean {
  const folder = trimmed(record.folder_id);
  return (
    trimmed(record.title) !== (meeting.title ?? '').trim() ||
    trimmed(record.notes) !== (meeting.notes ?? '').trim() ||
    trimmed(record.summary_md) !== (meeting.summaryMarkdown ?? '').trim() ||
    folder !== (meeting.folderId ?? '')
  );
}

/** What one page of the pull changes of the local lists (nothing is changed here). */
export function planPull(
  meetings: readonly MeetingData[],
  folders: readonly FolderData[],
  records: readonly unknown[],
  receivedFolders: readonly unknown[] | null | undefined,
  options: PullPlanOptions = {},
): PullPlan {
  const pushedFolderName = options.pushedFolderName ?? (() => undefined);
  const goneBefore = options.goneBefore ?? new Set<string>();
  const plan: PullPlan = {
    toAdd: [],
    toRemoveIds: [],
    toRemoveLater: [],
    toFill: [],
    toUpdate: [],
    folderAdds: [],
    folderRemoveIds: [],
    folderRenames: [],
    foldersGone: [],
  };
  for (const element of records) {
    if (typeof element !== 'object' || element === null) continue;
    const record = element as ReceivedRecord;
    const clientId = textOf(record.client_id);
    if (clientId.trim() === '') continue;
    const match = meetings.find(
      (m) => m.id === clientId || m.id === `cloud-${clientId}` || m.cloudRecordingId === clientId,
    );
    // A meeting being recorded or processed here is never changed, not even removed: its removal
    // waits until it is idle.
    const busy = match !== undefined && isBusy(match);
    if (isSet(record.deleted_at)) {
      if (match) (busy ? plan.toRemoveLater : plan.toRemoveIds).push(match.id);
      continue;
    }
    if (match) {
      if (busy) continue;
      const hasLocal = !!match.transcriptPath || !!match.summaryMarkdown;
      const hasRemote = !isBlank(record.transcript) || !isBlank(record.summary_md);
      if (!hasLocal && hasRemote) plan.toFill.push({ id: match.id, record });
      else if (hasLocal && hasRemote) {
        const local = localUpdatedAt(match);
        const remote = remoteUpdatedAt(record);
        // Two computers can stamp their changes alike (each one past the copy both had): the
        // server keeps the one pushed last, which a computer with nothing new to push takes.
        const tie =
          remote === local &&
          !!options.pushedUnchanged?.(match) &&
          (differsFrom(match, record) || !!options.transcriptDiffers?.(match));
        if (local > 0 && (remote > local || tie)) plan.toUpdate.push({ id: match.id, record });
      }
      continue;
    }
    const status = textOf(record.status);
    if (status === '' || status === 'done') plan.toAdd.push(record);
  }

  const local = new Map(folders.map((f) => [f.id, f]));
  const listed = new Set(local.keys());
  const gone = new Set<string>(receivedFolders ? [] : goneBefore);
  for (const element of receivedFolders ?? []) {
    if (typeof element !== 'object' || element === null) continue;
    const folder = element as ReceivedFolder;
    const id = trimmed(folder.client_id);
    if (id === '') continue;
    if (isSet(folder.deleted_at)) {
      if (listed.has(id)) plan.folderRemoveIds.push(id);
      gone.add(id);
      continue;
    }
    const name = trimmed(folder.name);
    if (name === '') continue;
    const mine = local.get(id);
    if (mine && mine.name !== name) {
      // Without a base the name was never pushed from here nor taken from the server: the
      // project was made here and its push has not come back (or was never answered), so the
      // name here is the user's and goes to the server.
      const base = pushedFolderName(id);
      if (base !== undefined && base === hashString(mine.name ?? ''))
        plan.folderRenames.push({ id, name });
    }
    if (!listed.has(id)) {
      plan.folderAdds.push({ id, name });
      listed.add(id);
    }
  }
  plan.foldersGone = [...gone];
  if (!receivedFolders && options.foldersUnknown) return plan;
  for (const record of plan.toAdd) {
    const id = trimmed(record.folder_id);
    const name = trimmed(record.folder_name);
    if (id !== '' && name !== '' && !listed.has(id) && !gone.has(id)) {
      plan.folderAdds.push({ id, name });
      listed.add(id);
    }
  }
  return plan;
}

/** A local meeting's id, its localised form and the server's `updated_at` to stamp on it. */
export interface PulledChange {
  id: string;
  meeting: MeetingData;
  stamp?: number;
  /** `localUpdatedAt` of the local meeting when the change was planned. */
  planned?: number;
  /** The server's copy names no project. */
  clearsFolder?: boolean;
}

/** The change of a local meeting by a received record, planned against `localMeeting`. */
export function pulledChange(
  id: string,
  meeting: MeetingData,
  record: ReceivedRecord,
  localMeeting: MeetingData | undefined,
): PulledChange {
  const change: PulledChange = { id, meeting };
  const stamp = remoteUpdatedAt(record);
  if (stamp > 0) change.stamp = stamp;
  if (localMeeting) change.planned = localUpdatedAt(localMeeting);
  if (
    record.folder_id === null ||
    (typeof record.folder_id === 'string' && isBlank(record.folder_id))
  )
    change.clearsFolder = true;
  return change;
}

/**
 * The meeting list after one page: removals (files stay), fills that keep what the meeting has,
 * updates that take the server's content, and additions not yet in the list. A meeting that
 * became busy, or was edited here after the change was planned (the pull writes files in
 * between), is left as it is: the newer edit here wins and is pushed.
 */
export function applyPullPlan(
  meetings: readonly MeetingData[],
  removedIds: readonly string[],
  fills: readonly PulledChange[],
  updates: readonly PulledChange[],
  additions: readonly { meeting: MeetingData; clientId: string }[],
): MeetingData[] {
  const removed = new Set(removedIds);
  let list = meetings.filter((m) => !removed.has(m.id) || isBusy(m));
  const current = (m: MeetingData, change: PulledChange | undefined) =>
    change !== undefined &&
    !isBusy(m) &&
    (change.planned === undefined || localUpdatedAt(m) === change.planned);
  const fillOf = new Map(fills.map((f) => [f.id, f]));
  const updateOf = new Map(updates.map((u) => [u.id, u]));
  const take = (to: MeetingData, from: MeetingData, fields: (keyof MeetingData)[]) => {
    const out = to as unknown as Record<string, unknown>;
    for (const field of fields) if (from[field]) out[field] = from[field];
  };
  list = list.map((m) => {
    let next = m;
    const fill = fillOf.get(m.id);
    if (fill && current(m, fill)) {
      const f = fill.meeting;
      next = { ...next };
      take(next, f, ['transcriptPath', 'summaryPath', 'summaryMarkdown']);
      if ((next.participants ?? []).length === 0) next.participants = f.participants;
      if (!next.title) next.title = f.title;
      if (fill.stamp) next.syncedUpdatedAt = fill.stamp;
    }
    const update = updateOf.get(m.id);
    if (update && current(m, update)) {
      const f = update.meeting;
      next = { ...next };
      take(next, f, ['transcriptPath', 'summaryPath', 'summaryMarkdown', 'notes', 'folderId']);
      // The server's copy is newer: notes cleared there (our push leaves empty notes out) and a
      // project taken away there are cleared here too. A missing transcript or summary clears
      // nothing: they are also left out for size or after a failed read.
      if (!f.notes) delete next.notes;
      if (update.clearsFolder) delete next.folderId;
      if (f.participants.length > 0) next.participants = f.participants;
      if (f.title) next.title = f.title;
      if (update.stamp) next.syncedUpdatedAt = update.stamp;
    }
    return next;
  });
  for (const { meeting, clientId } of additions) {
    if (list.some((m) => m.id === meeting.id || m.cloudRecordingId === clientId)) continue;
    list.push(meeting);
  }
  return list;
}
