// Every meeting, newest first, grouped by day; a line search over minutes and transcripts; rows
// that open a meeting, drag onto a project, or move through their context menu.
import { type DragEvent, useCallback, useMemo, useState } from 'react';
import {
  clockLabel,
  dayGroupParts,
  durationLabel,
  isUntitled,
  localDay,
  meetingStartTime,
  recordingTypeLabel,
  statusBadge,
  totalDurationLabel,
  type StatusBadge,
} from '../../meetings/MeetingDisplayFormat';
import { sortByStart } from '../../meetings/CarryOverDigest';
import {
  type SearchJump,
  type TranscriptSearcher,
  searchTranscriptsCommand,
  useMeetingSearch,
} from '../../meetings/meetingSearch';
import type { FolderData, MeetingData } from '../../types/records';
import { useWindowedList } from '../../kit/windowedList';
import { WindowedItems } from '../../kit/WindowedItems';
import { MoveToProjectMenu } from './MoveToProjectMenu';
import { SearchField } from './SearchField';
import { SearchResults } from './SearchResults';

/** The drag data of a meeting row. */
export const MEETING_DRAG_TYPE = 'meetingId';

export interface MeetingListViewProps {
  meetings: MeetingData[];
  folders: FolderData[];
  selectedMeetingId?: string | null;
  onSelectMeeting(meetingId: string, jump?: SearchJump): void;
  onSelectFolder?(folderId: string): void;
  /** Absent for a read-only list: rows are not dragged and offer no menu. */
  onMoveMeetingToFolder?(meetingId: string, folderId: string | undefined): void;
  /**
   * The list drawn from the meetings' rows while the whole meetings load: no search (it needs
   * the minutes), no moving; a chosen meeting still goes to `onSelectMeeting`.
   */
  readOnly?: boolean;
  /** Searches transcripts on disk (the native command unless a test gives another). */
  searchTranscripts?: TranscriptSearcher;
}

export interface DayGroup {
  day: Date;
  meetings: MeetingData[];
}

/** Newest start first, grouped by the local day each meeting started (none: 1 January 1970). */
export function groupByDay(meetings: readonly MeetingData[]): DayGroup[] {
  const sorted = sortByStart(meetings).map(({ meeting }) => meeting);
  const groups = new Map<number, DayGroup>();
  for (const m of sorted) {
    const day = localDay(meetingStartTime(m) ?? new Date(1970, 0, 1));
    const key = day.getTime();
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { day, meetings: [] }));
    group.meetings.push(m);
  }
  return [...groups.values()];
}

const BADGE_STYLE: Record<StatusBadge['kind'], string> = {
  active: 'text-indigo-600 dark:text-indigo-300',
  pending: 'text-neutral-500',
  error: 'text-red-600 dark:text-red-400',
};

export function Badge({ badge }: { badge: StatusBadge }) {
  return (
    <span
      data-testid="status-badge"
      className={`inline-flex shrink-0 items-center gap-1 text-xs ${BADGE_STYLE[badge.kind]}`}
    >
      {badge.kind === 'active' && (
        <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-current" aria-hidden="true" />
      )}
      {badge.label}
    </span>
  );
}

interface RowProps {
  meeting: MeetingData;
  folders: readonly FolderData[];
  selected: boolean;
  onOpen(): void;
  /** Absent: the row is not dragged and offers no menu. */
  onMenu?(x: number, y: number): void;
}

function MeetingRow({ meeting, folders, selected, onOpen, onMenu }: RowProps) {
  const clock = clockLabel(meeting);
  const untitled = isUntitled(meeting.title);
  const project = folders.find((f) => f.id === meeting.folderId)?.name ?? '未設定';
  const details = [recordingTypeLabel(meeting), durationLabel(meeting.duration), project]
    .filter((part) => part !== '')
    .join(' · ');
  const badge = statusBadge(meeting);
  const onDragStart = (event: DragEvent) => {
    event.dataTransfer.setData(MEETING_DRAG_TYPE, meeting.id);
    event.dataTransfer.effectAllowed = 'move';
  };
  return (
    <li>
      <button
        type="button"
        draggable={onMenu !== undefined}
        data-testid="meeting-row"
        data-meeting-id={meeting.id}
        aria-current={selected ? 'true' : undefined}
        onClick={onOpen}
        onDragStart={onMenu ? onDragStart : undefined}
        onContextMenu={(event) => {
          event.preventDefault();
          onMenu?.(event.clientX, event.clientY);
        }}
        className={`flex w-full items-center gap-3 rounded-md px-3 py-2 text-left hover:bg-neutral-100 dark:hover:bg-neutral-800 ${selected ? 'bg-indigo-50 dark:bg-indigo-950' : ''}`}
      >
        <span className="w-12 shrink-0 text-xs text-neutral-500 tabular-nums">{clock}</span>
        <span className="min-w-0 flex-1">
          {untitled ? (
            <span className="block truncate text-neutral-400">
              {clock ? `録音 ${clock} — タイトル未設定` : '録音 — タイトル未設定'}
            </span>
          ) : (
            <span className="block truncate font-medium">{meeting.title}</span>
          )}
          {details && <span className="block truncate text-xs text-neutral-500">{details}</span>}
        </span>
        {badge && <Badge badge={badge} />}
      </button>
    </li>
  );
}

/** Longer lists render only what is on screen. */
export const WINDOW_FROM_MEETINGS = 200;
const ESTIMATED_ROW_PX = 56;

type ListItem = { kind: 'day'; day: Date } | { kind: 'meeting'; meeting: MeetingData };

/** The day groups as one list: each day's heading, then its meetings. */
function flattenGroups(groups: readonly DayGroup[]): ListItem[] {
  return groups.flatMap((g) => [
    { kind: 'day' as const, day: g.day },
    ...g.meetings.map((meeting) => ({ kind: 'meeting' as const, meeting })),
  ]);
}

function DayHeading({ day, now }: { day: Date; now: Date }) {
  const label = dayGroupParts(day, now);
  return (
    <h2 className="mb-1 px-3 text-xs font-semibold text-neutral-500" data-testid="day-heading">
      {label.relative && (
        <>
          <span className={label.relative === '今日' ? 'text-indigo-600 dark:text-indigo-300' : ''}>
            {label.relative}
          </span>
          {' — '}
        </>
      )}
      {label.date}
    </h2>
  );
}

export function MeetingListView({
  meetings,
  folders,
  selectedMeetingId,
  onSelectMeeting,
  onMoveMeetingToFolder,
  readOnly = false,
  searchTranscripts = searchTranscriptsCommand,
}: MeetingListViewProps) {
  const movable = !readOnly && onMoveMeetingToFolder !== undefined;
  const search = useMeetingSearch(meetings, 'all', searchTranscripts);
  const [menu, setMenu] = useState<{ meetingId: string; x: number; y: number } | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const groups = useMemo(() => groupByDay(meetings), [meetings]);
  // The menu and every search keystroke render the list again: sum the lengths once per list.
  const total = useMemo(() => totalDurationLabel(meetings), [meetings]);
  const now = new Date();
  const menuMeeting = menu ? meetings.find((m) => m.id === menu.meetingId) : undefined;
  // A long list renders only the day headings and rows on screen.
  const windowed = meetings.length > WINDOW_FROM_MEETINGS;
  const items = useMemo(() => (windowed ? flattenGroups(groups) : []), [windowed, groups]);
  const shown = useWindowedList<HTMLDivElement>(items.length, ESTIMATED_ROW_PX);
  const row = (m: MeetingData) => (
    <MeetingRow
      key={m.id}
      meeting={m}
      folders={folders}
      selected={m.id === selectedMeetingId}
      onOpen={() => onSelectMeeting(m.id)}
      onMenu={movable ? (x, y) => setMenu({ meetingId: m.id, x, y }) : undefined}
    />
  );

  return (
    <section data-testid="meeting-list" className="mx-auto flex max-w-3xl flex-col gap-4">
      <header className="flex flex-col gap-2">
        <h1 className="text-lg font-bold">すべての打ち合わせ</h1>
        <p className="text-xs text-neutral-500" data-testid="meeting-count">
          {`${meetings.length}件`}
          {total && ` · ${total}`}
        </p>
        <SearchField
          label="議事録を検索"
          value={search.query}
          onChange={search.setQuery}
          disabled={readOnly}
        />
      </header>

      {search.debouncedQuery !== '' ? (
        <SearchResults
          hits={search.hits}
          searching={search.searching}
          query={search.debouncedQuery}
          selectedMeetingId={selectedMeetingId}
          onSelect={onSelectMeeting}
          folderName={(id) => folders.find((f) => f.id === id)?.name ?? '未設定'}
        />
      ) : windowed ? (
        <WindowedItems
          window={shown}
          items={items}
          keyOf={(entry) => (entry.kind === 'day' ? `d${entry.day.getTime()}` : entry.meeting.id)}
          render={(entry) =>
            entry.kind === 'day' ? (
              <DayHeading day={entry.day} now={now} />
            ) : (
              <ul>{row(entry.meeting)}</ul>
            )
          }
        />
      ) : (
        groups.map((group) => (
          <section key={group.day.getTime()} data-testid="day-group">
            <DayHeading day={group.day} now={now} />
            <ul>{group.meetings.map(row)}</ul>
          </section>
        ))
      )}

      {menu && menuMeeting && onMoveMeetingToFolder && (
        <MoveToProjectMenu
          folders={folders}
          currentFolderId={menuMeeting.folderId}
          onMove={(folderId) => onMoveMeetingToFolder(menuMeeting.id, folderId)}
          onClose={closeMenu}
          x={menu.x}
          y={menu.y}
        />
      )}
    </section>
  );
}
