// Labels and formats every meeting view shares: start time, dates, clock, duration, type,
// untitled titles, status badges, elapsed time and the list's day headings.
import { isPhoneAwaitingUser } from '../kit/phoneImportLedger';

interface Timed {
  id: string;
  date?: string;
}

const DAY_MS = 86_400_000;
const WEEKDAYS = ['日', '月', '火', '水', '木', '金', '土'];

const two = (n: number) => String(n).padStart(2, '0');

/** The id read as a number, when its whole text is one. */
function idNumber(id: string): number | undefined {
  if (!/^\s*-?\d+(\.\d+)?\s*$/.test(id ?? '')) return undefined;
  const n = Number(id);
  return Number.isFinite(n) ? n : undefined;
}

/**
 * When the meeting started: its id as milliseconds when that is a number above 1e12, else its
 * date-time text, else the local midnight of a YYYY-MM-DD date; undefined when none applies.
 */
export function meetingStartTime(meeting: Timed): Date | undefined {
  const n = idNumber(meeting.id);
  if (n !== undefined && n > 1e12) return new Date(n);
  const date = meeting.date ?? '';
  if (date.includes('T')) {
    const parsed = new Date(date);
    if (!Number.isNaN(parsed.getTime())) return parsed;
  }
  const day = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (day) {
    const local = new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
    if (!Number.isNaN(local.getTime())) return local;
  }
  return undefined;
}

/**
 * The local day the meeting started, as YYYY-MM-DD; the `date` text itself when no start time
 * is known. A recording's stored `date` is its UTC day, which in Japan is the day before for
 * every recording made before 09:00; the views date, filter and sort by this instead.
 */
export function meetingLocalDate(meeting: Timed): string {
  const start = meetingStartTime(meeting);
  if (!start) return meeting.date ?? '';
  return `${start.getFullYear()}-${two(start.getMonth() + 1)}-${two(start.getDate())}`;
}

/** False for a meeting that only knows its day (a date without a time and an id that is no time). */
function knowsTime(meeting: Timed): boolean {
  const date = meeting.date ?? '';
  return !(date !== '' && !date.includes('T') && idNumber(meeting.id) === undefined);
}

/** "2024年6月1日 10:05", or without the time for a meeting that only knows its day. */
export function detailDateLabel(meeting: Timed): string {
  const start = meetingStartTime(meeting);
  if (!start) return meeting.date ?? '';
  const day = `${start.getFullYear()}年${start.getMonth() + 1}月${start.getDate()}日`;
  if (!knowsTime(meeting)) return day;
  return `${day} ${two(start.getHours())}:${two(start.getMinutes())}`;
}

/** "9:05" (hours unpadded); empty when the start time is not known. */
export function clockLabel(meeting: Timed): string {
  const start = meetingStartTime(meeting);
  if (!start || !knowsTime(meeting)) return '';
  return `${start.getHours()}:${two(start.getMinutes())}`;
}

/** Seconds of an "H:MM:SS" or "MM:SS" text; undefined when it is neither. */
export function durationSeconds(duration: string | undefined): number | undefined {
  const parts = (duration ?? '').split(':');
  if (parts.length !== 2 && parts.length !== 3) return undefined;
  let total = 0;
  for (const part of parts) {
    if (!/^\s*\d+(\.\d+)?\s*$/.test(part)) return undefined;
    total = total * 60 + Number(part);
  }
  return total;
}

function hoursMinutes(seconds: number): string {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return h > 0 ? `${h}時間${m}分` : `${m}分`;
}

/** "1時間2分", "5分", "1分未満"; empty for an unreadable or zero duration. */
export function durationLabel(duration: string | undefined): string {
  const seconds = durationSeconds(duration);
  if (seconds === undefined || seconds <= 0) return '';
  if (seconds < 60) return '1分未満';
  return hoursMinutes(seconds);
}

/** The summed duration of a list ("2時間5分", "0分" under a minute); empty when nothing adds up. */
export function totalDurationLabel(meetings: readonly { duration?: string }[]): string {
  let total = 0;
  for (const m of meetings) total += durationSeconds(m.duration) ?? 0;
  return total > 0 ? hoursMinutes(total) : '';
}

export function recordingTypeLabel(meeting: { recordingType?: string; source?: string }): string {
  switch (meeting.recordingType) {
    case 'online':
      return 'オンライン会議';
    case 'mobile':
      return 'iPhone';
    case 'offline':
      return '対面';
  }
  return meeting.source === 'iphone' ? 'iPhone' : '';
}

const BARE_DATE_TIME = /^\d{4}[/-]\d{1,2}[/-]\d{1,2}[\sT]*\d{1,2}:\d{2}(:\d{2})?$/;

/** True for a title the system gave (or none): "録音 …", "Recording …" or a bare date and time. */
export function isUntitled(title: string | undefined): boolean {
  const t = (title ?? '').trim();
  return (
    t === '' || t === '録音' || /^録音\s/.test(t) || /^recording/i.test(t) || BARE_DATE_TIME.test(t)
  );
}

export type BadgeKind = 'active' | 'pending' | 'error';

export interface StatusBadge {
  label: string;
  kind: BadgeKind;
}

export function statusBadge(meeting: {
  status?: string;
  errorMessage?: string;
}): StatusBadge | null {
  switch (meeting.status) {
    case 'recording':
      return { label: '録音中', kind: 'active' };
    case 'transcribing':
    case 'identifying':
      return { label: '文字起こし中', kind: 'active' };
    case 'summarizing':
      return { label: '要約中', kind: 'active' };
    case 'pending':
      return { label: '保留中', kind: 'pending' };
    case 'error':
      return isPhoneAwaitingUser(meeting)
        ? { label: '未作成 — 開いて作成', kind: 'pending' }
        : { label: '失敗 — 再試行', kind: 'error' };
  }
  return null;
}

/** "MM:SS" of whole seconds; the minutes do not wrap (75 minutes show as 75:00). */
export function elapsedLabel(seconds: number): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${two(Math.floor(total / 60))}:${two(total % 60)}`;
}

/** `elapsedLabel` of the time since a millisecond timestamp; "00:00" without one. */
export function elapsedSince(
  startedAt: number | null | undefined,
  now: number = Date.now(),
): string {
  if (startedAt === null || startedAt === undefined || !Number.isFinite(startedAt)) return '00:00';
  return elapsedLabel((now - startedAt) / 1000);
}

/** Local midnight of a time's day. */
export function localDay(time: Date): Date {
  return new Date(time.getFullYear(), time.getMonth(), time.getDate());
}

export interface DayGroupParts {
  /** "今日" or "昨日", when the day is one of them. */
  relative?: '今日' | '昨日';
  /** "6月1日 土曜日". */
  date: string;
}

export function dayGroupParts(day: Date, now: Date = new Date()): DayGroupParts {
  const midnight = localDay(day);
  const days = Math.round((localDay(now).getTime() - midnight.getTime()) / DAY_MS);
  const date = `${midnight.getMonth() + 1}月${midnight.getDate()}日 ${WEEKDAYS[midnight.getDay()]}曜日`;
  if (days === 0) return { relative: '今日', date };
  if (days === 1) return { relative: '昨日', date };
  return { date };
}

/** "今日 — 6月1日 土曜日", "昨日 — 5月31日 金曜日" or "5月29日 水曜日". */
export function dayGroupLabel(day: Date, now: Date = new Date()): string {
  const parts = dayGroupParts(day, now);
  return parts.relative ? `${parts.relative} — ${parts.date}` : parts.date;
}

export const MeetingDisplayFormat = {
  meetingStartTime,
  meetingLocalDate,
  detailDateLabel,
  clockLabel,
  durationSeconds,
  durationLabel,
  totalDurationLabel,
  recordingTypeLabel,
  isUntitled,
  statusBadge,
  elapsedLabel,
  elapsedSince,
  dayGroupLabel,
};
