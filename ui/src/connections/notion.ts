// Notion delivery: the connection state (cached for 5 minutes), whether a meeting can be
// exported, and the export of one meeting's minutes as a Notion page.
import { fetchServerFlag } from '../backend/authConfig';
import { exportToNotion, getNotionStatus } from '../backend/client';
import type { FolderData, MeetingData } from '../types/records';

export interface NotionStatus {
  connected: boolean;
  auto_export: boolean;
  database_url: string;
  workspace_name: string;
}

export const NOTION_STATE_TTL_MS = 300_000;
/** The page event after the connection or its switch changed. */
export const NOTION_UPDATED_EVENT = 'tesmera-notion-updated';

let cache: { value: NotionStatus | null; at: number } | null = null;

function statusOf(body: unknown): NotionStatus | null {
  if (typeof body !== 'object' || body === null) return null;
  const b = body as Record<string, unknown>;
  return {
    connected: b.connected === true,
    auto_export: b.auto_export === true,
    database_url: typeof b.database_url === 'string' ? b.database_url : '',
    workspace_name: typeof b.workspace_name === 'string' ? b.workspace_name : '',
  };
}

/** The Notion status, or null when the feature is off, nobody is signed in or the call failed. */
export async function getNotionState(force = false): Promise<NotionStatus | null> {
  if (!force && cache && Date.now() - cache.at < NOTION_STATE_TTL_MS) return cache.value;
  let value: NotionStatus | null = null;
  try {
    if (await fetchServerFlag('notion_export')) value = statusOf(await getNotionStatus());
  } catch {
    value = null;
  }
  cache = { value, at: Date.now() };
  return value;
}

export function clearNotionState(): void {
  cache = null;
}

/** Empties the cache and tells the main window to read the state again. */
export function announceNotionChange(): void {
  clearNotionState();
  window.dispatchEvent(new Event(NOTION_UPDATED_EVENT));
}

export function isNotionExportable(meeting: Pick<MeetingData, 'status' | 'summaryMarkdown'>) {
  return meeting.status === 'done' && (meeting.summaryMarkdown ?? '').trim() !== '';
}

const SPEAKER_LABEL = /^SPEAKER_\d+$/;
const DAY_PREFIX = /^(\d{4})-(\d{2})-(\d{2})/;

/** The meeting's start as ISO 8601 UTC, or null. */
export function meetingStartIso(meeting: Pick<MeetingData, 'id' | 'date'>): string | null {
  const fromId = Number(meeting.id);
  if (Number.isFinite(fromId) && fromId > 1e12) return new Date(fromId).toISOString();
  const date = meeting.date ?? '';
  if (date.includes('T')) {
    const at = Date.parse(date);
    if (Number.isFinite(at)) return new Date(at).toISOString();
  }
  const day = DAY_PREFIX.exec(date);
  if (day) {
    const at = new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
    if (Number.isFinite(at.getTime())) return at.toISOString();
  }
  return null;
}

/** "h:mm:ss" or "m:ss" in seconds; anything else is null. */
export function durationSeconds(duration: string | undefined): number | null {
  const parts = (duration ?? '').trim().split(':');
  if (parts.length < 2 || parts.length > 3) return null;
  let total = 0;
  for (const part of parts) {
    const value = part.trim() === '' ? NaN : Number(part);
    if (!Number.isFinite(value) || value < 0) return null;
    total = total * 60 + value;
  }
  return total;
}

export interface NotionPayload {
  client_id: string;
  title: string;
  recorded_at: string | null;
  duration_sec: number | null;
  participants: string[];
  project: string | null;
  summary_markdown: string;
}

export function buildNotionPayload(
  meeting: MeetingData,
  folders: readonly FolderData[],
): NotionPayload {
  const participants: string[] = [];
  for (const p of meeting.participants ?? []) {
    const name = (p.name ?? '').trim();
    if (name === '' || SPEAKER_LABEL.test(name) || participants.includes(name)) continue;
    participants.push(name);
  }
  const folder = meeting.folderId ? folders.find((f) => f.id === meeting.folderId) : undefined;
  return {
    client_id: meeting.id,
    title: meeting.title ?? '',
    recorded_at: meetingStartIso(meeting),
    duration_sec: durationSeconds(meeting.duration),
    participants,
    project: folder ? folder.name : null,
    summary_markdown: meeting.summaryMarkdown ?? '',
  };
}

/** Exports the minutes; answers the page's address. Failures reach the caller. */
export async function exportMeetingToNotion(
  meeting: MeetingData,
  folders: readonly FolderData[],
): Promise<string> {
  const reply = await exportToNotion(buildNotionPayload(meeting, folders));
  const url =
    typeof reply === 'object' && reply !== null ? (reply as Record<string, unknown>).page_url : '';
  return typeof url === 'string' ? url : '';
}
