import { describe, expect, it } from 'vitest';
import { PHONE_AWAITING_USER_TEXT } from '../kit/phoneImportLedger';
import {
  clockLabel,
  dayGroupLabel,
  detailDateLabel,
  durationLabel,
  elapsedLabel,
  elapsedSince,
  isUntitled,
  meetingStartTime,
  recordingTypeLabel,
  statusBadge,
  totalDurationLabel,
} from './MeetingDisplayFormat';

// Vitest runs with TZ=Asia/Tokyo.
describe('meeting display format', () => {
  it.each([
    ['0:45', '1分未満'],
    ['1:02:03', '1時間2分'],
    ['12:30', '12分'],
    ['abc', ''],
    ['0:00', ''],
    ['1:2:3:4', ''],
    ['', ''],
  ])('duration %j reads %j', (duration, label) => {
    expect(durationLabel(duration)).toBe(label);
  });

  it('sums the readable durations of a list', () => {
    expect(
      totalDurationLabel([{ duration: '59:00' }, { duration: '2:00' }, { duration: 'x' }]),
    ).toBe('1時間1分');
    expect(totalDurationLabel([{ duration: '0:30' }])).toBe('0分');
    expect(totalDurationLabel([{ duration: 'abc' }])).toBe('');
  });

  it.each([
    ['録音 2024/6/1 10:00', true],
    ['Recording 3', true],
    ['recording', true],
    ['2024-06-01 10:00', true],
    ['2024-06-01T10:00:00', true],
    ['', true],
    ['  録音  ', true],
    ['録音メモ', false],
    ['2024-06-01 定例', false],
  ])('title %j untitled: %s', (title, untitled) => {
    expect(isUntitled(title)).toBe(untitled);
  });

  it('takes the start from a millisecond id before the date text', () => {
    const m = { id: '1718000000000', date: '2024-06-01T09:00:00+09:00' };
    expect(meetingStartTime(m)?.getTime()).toBe(1718000000000);
    expect(detailDateLabel(m)).toBe('2024年6月10日 15:13');
    expect(clockLabel(m)).toBe('15:13');
  });

  it('shows only the day for a day-only meeting and nothing without a date', () => {
    const m = { id: 'abc', date: '2024-06-01' };
    expect(meetingStartTime(m)?.getTime()).toBe(new Date(2024, 5, 1).getTime());
    expect(detailDateLabel(m)).toBe('2024年6月1日');
    expect(clockLabel(m)).toBe('');
    expect(detailDateLabel({ id: 'x', date: 'someday' })).toBe('someday');
    expect(meetingStartTime({ id: 'x', date: '' })).toBeUndefined();
    expect(detailDateLabel({ id: 'x', date: '2024-06-01T08:05:00+09:00' })).toBe(
      '2024年6月1日 08:05',
    );
  });

  it('labels the day groups relative to today', () => {
    const now = new Date(2024, 5, 1, 12, 0);
    expect(dayGroupLabel(new Date(2024, 5, 1, 23, 59), now)).toBe('今日 — 6月1日 土曜日');
    expect(dayGroupLabel(new Date(2024, 4, 31, 0, 0), now)).toBe('昨日 — 5月31日 金曜日');
    expect(dayGroupLabel(new Date(2024, 4, 29, 10, 0), now)).toBe('5月29日 水曜日');
  });

  it.each([
    [{ status: 'recording' }, { label: '録音中', kind: 'active' }],
    [{ status: 'identifying' }, { label: '文字起こし中', kind: 'active' }],
    [{ status: 'summarizing' }, { label: '要約中', kind: 'active' }],
    [{ status: 'pending' }, { label: '保留中', kind: 'pending' }],
    [
      { status: 'error', errorMessage: PHONE_AWAITING_USER_TEXT },
      { label: '未作成 — 開いて作成', kind: 'pending' },
    ],
    [
      { status: 'error', errorMessage: 'boom' },
      { label: '失敗 — 再試行', kind: 'error' },
    ],
    [{ status: 'done' }, null],
  ])('badge of %j', (meeting, badge) => {
    expect(statusBadge(meeting)).toEqual(badge);
  });

  it('labels types and elapsed time', () => {
    expect(recordingTypeLabel({ recordingType: 'online' })).toBe('オンライン会議');
    expect(recordingTypeLabel({ recordingType: 'offline' })).toBe('対面');
    expect(recordingTypeLabel({ source: 'iphone' })).toBe('iPhone');
    expect(recordingTypeLabel({})).toBe('');
    expect(elapsedLabel(75 * 60 + 0.9)).toBe('75:00');
    expect(elapsedLabel(-3)).toBe('00:00');
    expect(elapsedSince(null)).toBe('00:00');
    expect(elapsedSince(1000, 66_500)).toBe('01:05');
  });
});
