// Where the calendar puts each meeting: the month grid of 42 days and the week grid with hours,
// lanes for meetings that overlap and the week's labels. Pure: the caller gives "now".
import { durationSeconds, meetingStartTime } from '../../meetings/MeetingDisplayFormat';
import type { MeetingData } from '../../types/records';

/** Height of one hour in the week grid, in pixels. */
export const HOUR_HEIGHT = 44;
/** How long a meeting without a readable duration is drawn. */
export const DEFAULT_EVENT_SECONDS = 1800;
/** The smallest block height in the week grid, in pixels: one line of the title. */
export const MIN_BLOCK_HEIGHT = 18;
/** A block lower than this shows its title alone: a second line would be cut in half. */
export const TWO_LINE_BLOCK_HEIGHT = 28;
/** Meetings a month cell lists before "+{n}". */
export const MONTH_CELL_LIMIT = 3;
/** Column headings, Monday first. */
export const WEEKDAY_LABELS = ['月', '火', '水', '木', '金', '土', '日'] as const;

const HOUR_MS = 3_600_000;
const FIRST_HOUR_AT_LATEST = 8;
const LAST_HOUR_AT_EARLIEST = 20;

type CalendarMeeting = Pick<MeetingData, 'id' | 'title' | 'date' | 'duration' | 'status'>;

/** When a meeting sits in the month grid: its start time, or the day of a date-only meeting. */
export const monthStartTime = (meeting: CalendarMeeting): Date | undefined =>
  meetingStartTime(meeting);

/** When a meeting sits in the week grid; undefined for a meeting that only knows its day. */
export function weekStartTime(meeting: CalendarMeeting): Date | undefined {
  const byId = meetingStartTime({ id: meeting.id });
  if (byId) return byId;
  if (!(meeting.date ?? '').includes('T')) return undefined;
  const parsed = new Date(meeting.date);
  return Number.isNaN(parsed.getTime()) ? undefined : parsed;
}

const startOfDay = (time: Date) => new Date(time.getFullYear(), time.getMonth(), time.getDate());
/** The local day `days` after `day`, at its midnight. */
export const addDays = (day: Date, days: number) =>
  new Date(day.getFullYear(), day.getMonth(), day.getDate() + days);
const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() &&
  a.getMonth() === b.getMonth() &&
  a.getDate() === b.getDate();
const dayKey = (day: Date) => `${day.getFullYear()}-${day.getMonth()}-${day.getDate()}`;
const two = (n: number) => String(n).padStart(2, '0');
/** "2024-06-01" of a local day. */
const isoDay = (day: Date) =>
  `${day.getFullYear()}-${two(day.getMonth() + 1)}-${two(day.getDate())}`;

/** Monday = 0 .. Sunday = 6. */
const mondayIndex = (day: Date) => (day.getDay() + 6) % 7;

/** The Monday, at local midnight, of the week that holds `time`. */
export function mondayOf(time: Date): Date {
  const day = startOfDay(time);
  return addDays(day, -mondayIndex(day));
}

/** The title a calendar shows: "無題の録音" for a blank or generated "録音…"/"Recording…" one. */
export function calendarTitle(title: string | undefined): string {
  const t = (title ?? '').trim();
  if (t === '' || t === '録音' || /^録音\s/.test(t) || /^recording/i.test(t)) return '無題の録音';
  return title ?? '';
}

export type DotKind = 'active' | 'error' | 'neutral';

const ACTIVE_STATUSES = new Set(['recording', 'transcribing', 'identifying', 'summarizing']);

/** The colour of a meeting's dot in the month grid. */
export function dotKind(status: string | undefined): DotKind {
  if (ACTIVE_STATUSES.has(status ?? '')) return 'active';
  return status === 'error' ? 'error' : 'neutral';
}

/** "2024年6月". */
export const monthLabel = (year: number, month: number) => `${year}年${month}月`;

// ---- month ----

export interface MonthDay<M> {
  date: Date;
  inMonth: boolean;
  isToday: boolean;
  /** The day's meetings, earliest first. */
  meetings: M[];
  /** The first `MONTH_CELL_LIMIT` of them. */
  shown: M[];
  /** How many more the cell leaves out ("+{n}"). */
  more: number;
}

/**
 * The 42 days (6 weeks) shown for `month` (1..12) of `year`, from the Monday on or before the
 * 1st, each with its meetings. Meetings without a start time are left out.
 */
export function monthGrid<M extends CalendarMeeting>(
  year: number,
  month: number,
  meetings: readonly M[],
  now: Date,
): MonthDay<M>[] {
  const byDay = new Map<string, { start: number; meeting: M }[]>();
  for (const meeting of meetings) {
    const start = monthStartTime(meeting);
    if (!start) continue;
    const key = dayKey(start);
    const list = byDay.get(key) ?? [];
    list.push({ start: start.getTime(), meeting });
    byDay.set(key, list);
  }
  const first = new Date(year, month - 1, 1);
  const gridStart = addDays(first, -mondayIndex(first));
  return Array.from({ length: 42 }, (_, i) => {
    const date = addDays(gridStart, i);
    const dayMeetings = (byDay.get(dayKey(date)) ?? [])
      .sort((a, b) => a.start - b.start)
      .map((entry) => entry.meeting);
    return {
      date,
      inMonth: date.getMonth() === first.getMonth(),
      isToday: sameDay(date, now),
      meetings: dayMeetings,
      shown: dayMeetings.slice(0, MONTH_CELL_LIMIT),
      more: Math.max(0, dayMeetings.length - MONTH_CELL_LIMIT),
    };
  });
}

// ---- week ----

export interface WeekBlock<M> {
  meeting: M;
  start: Date;
  end: Date;
  lane: number;
  /** The lane count of the block's day. */
  lanes: number;
  top: number;
  height: number;
  /** Too low for the clock line under the title. */
  titleOnly: boolean;
  leftPercent: number;
  /** The width before the 3 px gap between lanes. */
  widthPercent: number;
}

export interface WeekDay<M> {
  date: Date;
  isToday: boolean;
  /** Timed meetings, by start. */
  blocks: WeekBlock<M>[];
  allDay: M[];
}

export interface WeekLayout<M> {
  days: WeekDay<M>[];
  firstHour: number;
  lastHour: number;
  /** Pixel height of the hour grid. */
  height: number;
  hasAllDay: boolean;
  /** True when nothing of the week was placed, timed or all-day. */
  empty: boolean;
  /** The current-time line: its day (0..6) and top, when it falls inside the grid. */
  now?: { day: number; top: number };
}

/** Seconds a meeting is drawn: its duration text, or `DEFAULT_EVENT_SECONDS` when unreadable. */
export const eventSeconds = (duration: string | undefined) =>
  durationSeconds(duration) ?? DEFAULT_EVENT_SECONDS;

const hoursFrom = (midnight: Date, time: Date) => (time.getTime() - midnight.getTime()) / HOUR_MS;

/** The week of `monday` (a local midnight): timed blocks with lanes, all-day meetings, hours. */
export function weekLayout<M extends CalendarMeeting>(
  monday: Date,
  meetings: readonly M[],
  now: Date,
): WeekLayout<M> {
  const dates = Array.from({ length: 7 }, (_, i) => addDays(startOfDay(monday), i));
  const timed: { meeting: M; start: Date; end: Date }[][] = dates.map(() => []);
  const allDay: M[][] = dates.map(() => []);
  const isoDays = dates.map(isoDay);

  for (const meeting of meetings) {
    if (meeting.status === 'recording') continue;
    const start = weekStartTime(meeting);
    if (start) {
      const day = dates.findIndex((d) => sameDay(d, start));
      if (day < 0) continue;
      const end = new Date(start.getTime() + eventSeconds(meeting.duration) * 1000);
      timed[day].push({ meeting, start, end });
    } else {
      const day = isoDays.indexOf((meeting.date ?? '').slice(0, 10));
      if (day >= 0) allDay[day].push(meeting);
    }
  }

  let firstHour = FIRST_HOUR_AT_LATEST;
  let lastHour = LAST_HOUR_AT_EARLIEST;
  timed.forEach((list, day) => {
    for (const { start, end } of list) {
      firstHour = Math.min(firstHour, start.getHours());
      lastHour = Math.max(lastHour, Math.ceil(hoursFrom(dates[day], end)));
    }
  });
  firstHour = Math.max(0, firstHour);
  lastHour = Math.min(24, lastHour);

  const days = dates.map((date, day): WeekDay<M> => {
    const list = [...timed[day]].sort((a, b) => a.start.getTime() - b.start.getTime());
    const laneEnds: number[] = [];
    const lanesOf = list.map(({ start, end }) => {
      let lane = laneEnds.findIndex((laneEnd) => laneEnd <= start.getTime());
      if (lane < 0) lane = laneEnds.length;
      laneEnds[lane] = end.getTime();
      return lane;
    });
    const lanes = Math.max(1, laneEnds.length);
    return {
      date,
      isToday: sameDay(date, now),
      blocks: list.map(({ meeting, start, end }, i) => {
        const height = Math.max(
          MIN_BLOCK_HEIGHT,
          ((end.getTime() - start.getTime()) / HOUR_MS) * HOUR_HEIGHT,
        );
        return {
          meeting,
          start,
          end,
          lane: lanesOf[i],
          lanes,
          top: (hoursFrom(date, start) - firstHour) * HOUR_HEIGHT,
          height,
          titleOnly: height < TWO_LINE_BLOCK_HEIGHT,
          leftPercent: (lanesOf[i] * 100) / lanes,
          widthPercent: 100 / lanes,
        };
      }),
      allDay: allDay[day],
    };
  });

  const height = (lastHour - firstHour) * HOUR_HEIGHT;
  const today = days.findIndex((d) => d.isToday);
  let nowLine: WeekLayout<M>['now'];
  if (today >= 0) {
    const top = (now.getHours() + now.getMinutes() / 60 - firstHour) * HOUR_HEIGHT;
    if (top >= 0 && top <= height) nowLine = { day: today, top };
  }
  const hasAllDay = days.some((d) => d.allDay.length > 0);
  return {
    days,
    firstHour,
    lastHour,
    height,
    hasAllDay,
    empty: !hasAllDay && days.every((d) => d.blocks.length === 0),
    now: nowLine,
  };
}

/** "2024年6月24日 – 30日", or "2024年7月29日 – 8月4日" when the week ends in another month. */
export function weekRangeLabel(monday: Date): string {
  const last = addDays(monday, 6);
  const lastLabel =
    last.getMonth() === monday.getMonth()
      ? `${last.getDate()}日`
      : `${last.getMonth() + 1}月${last.getDate()}日`;
  return `${monday.getFullYear()}年${monday.getMonth() + 1}月${monday.getDate()}日 – ${lastLabel}`;
}
