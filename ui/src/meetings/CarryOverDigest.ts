// What carries over from one meeting to the next: the promises still open, the decisions taken,
// and what changed in the latest meeting. Everything is read from the minutes' markdown.
import type { MeetingData } from '../types/records';
import { parseActionItems, toggleActionItem, type SummaryActionItem } from './actionItems';
import { isUntitled, meetingStartTime } from './MeetingDisplayFormat';

export const RECENT_MEETING_COUNT = 3;

export interface OpenPromise extends SummaryActionItem {
  meetingId: string;
  meetingTitle: string;
  /** Position of the meeting in the digest's log (0 = newest). */
  meetingIndex: number;
}

export interface Decision {
  meetingId: string;
  meetingTitle: string;
  text: string;
}

export interface LogEntry {
  meeting: MeetingData;
  start: Date | undefined;
}

export interface CarryOverDigestResult {
  log: LogEntry[];
  openPromises: OpenPromise[];
  decisions: Decision[];
  closedInLatest: number;
  newInLatest: number;
  latest: LogEntry | undefined;
}

/** The identity of an item across meetings. */
export function promiseKey(item: { assignee: string; title: string }): string {
  return `${item.assignee.trim()}\u0000${item.title.trim()}`;
}

const DECISION_HEADING = /^#{2,3}\s+決定事項/;
const SECTION_HEADING = /^#{2,3}\s/;
const BULLET = /^\s*[-*]\s+(.*)$/;
const NOTHING = /^(特になし|なし|該当なし)[。.]?$/;

export function isNothingDecision(text: string): boolean {
  return NOTHING.test(text.replaceAll('**', '').trim());
}

/** The bullets of the decisions section, trimmed, without the ones that say nothing. */
export function parseDecisions(summary: string): string[] {
  const out: string[] = [];
  let inSection = false;
  for (const raw of summary.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (DECISION_HEADING.test(line)) {
      inSection = true;
      continue;
    }
    if (SECTION_HEADING.test(line)) {
      inSection = false;
      continue;
    }
    if (!inSection) continue;
    const m = BULLET.exec(line);
    if (!m) continue;
    const text = m[1].trim();
    if (text !== '' && !isNothingDecision(text)) out.push(text);
  }
  return out;
}

/** Meetings by start time, newest first; meetings without a time last, in their given order. */
export function sortByStart(meetings: readonly MeetingData[]): LogEntry[] {
  const entries = meetings.map((meeting) => ({ meeting, start: meetingStartTime(meeting) }));
  return entries
    .map((e, i) => ({ e, i }))
    .sort((a, b) => {
      const ta = a.e.start?.getTime();
      const tb = b.e.start?.getTime();
      if (ta === undefined && tb === undefined) return a.i - b.i;
      if (ta === undefined) return 1;
      if (tb === undefined) return -1;
      return tb - ta || a.i - b.i;
    })
    .map(({ e }) => e);
}

export function buildCarryOverDigest(meetings: readonly MeetingData[]): CarryOverDigestResult {
  const log = sortByStart(meetings.filter((m) => m.status === 'done'));
  const items = log.map((e) => parseActionItems(e.meeting.summaryMarkdown ?? '').items);

  // Oldest position where each key first occurs, and the keys ticked anywhere.
  const firstSeen = new Map<string, number>();
  const closed = new Set<string>();
  for (let i = log.length - 1; i >= 0; i--) {
    for (const item of items[i]) {
      const key = promiseKey(item);
      if (!firstSeen.has(key)) firstSeen.set(key, i);
      if (item.checked) closed.add(key);
    }
  }

  const openPromises: OpenPromise[] = [];
  const taken = new Set<string>();
  log.forEach((entry, i) => {
    for (const item of items[i]) {
      const key = promiseKey(item);
      if (item.checked || closed.has(key) || taken.has(key)) continue;
      taken.add(key);
      openPromises.push({
        ...item,
        meetingId: entry.meeting.id,
        meetingTitle: entry.meeting.title,
        meetingIndex: i,
      });
    }
  });

  const decisions: Decision[] = log.flatMap((e) =>
    parseDecisions(e.meeting.summaryMarkdown ?? '').map((text) => ({
      meetingId: e.meeting.id,
      meetingTitle: e.meeting.title,
      text,
    })),
  );

  const latestItems = items[0] ?? [];
  return {
    log,
    openPromises,
    decisions,
    latest: log[0],
    closedInLatest: latestItems.filter((i) => i.checked).length,
    newInLatest: latestItems.filter((i) => !i.checked && firstSeen.get(promiseKey(i)) === 0).length,
  };
}

export function splitRecentPromises(
  promises: readonly OpenPromise[],
  n: number = RECENT_MEETING_COUNT,
): { recent: OpenPromise[]; older: OpenPromise[] } {
  return {
    recent: promises.filter((p) => p.meetingIndex < n),
    older: promises.filter((p) => p.meetingIndex >= n),
  };
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function meetingTimeLabel(meeting: MeetingData | undefined): string {
  const start = meeting ? meetingStartTime(meeting) : undefined;
  if (!start) return '会議';
  return `${start.getMonth() + 1}/${start.getDate()} ${pad2(start.getHours())}:${pad2(start.getMinutes())}`;
}

export function meetingLabel(meeting: MeetingData | undefined): string {
  if (!meeting) return '';
  if (!isUntitled(meeting.title)) return meeting.title;
  const start = meetingStartTime(meeting);
  return start ? `${start.getMonth() + 1}/${start.getDate()} の会議` : '会議';
}

/**
 * Ticks the promise in its own meeting. The changed meeting goes to `update`; answers it, or
 * undefined when nothing changed.
 */
export function closePromise(
  meetings: readonly MeetingData[],
  promise: OpenPromise,
  update: (meeting: MeetingData) => void,
): MeetingData | undefined {
  const meeting = meetings.find((m) => m.id === promise.meetingId);
  if (!meeting?.summaryMarkdown) return undefined;
  const text = toggleActionItem(
    meeting.summaryMarkdown,
    promise.assignee,
    promise.title,
    false,
    promise.lineIndex,
  );
  if (text === meeting.summaryMarkdown) return undefined;
  const changed = { ...meeting, summaryMarkdown: text };
  update(changed);
  return changed;
}
