// Vitest runs with TZ=Asia/Tokyo; every case gives its own "now".
import { describe, expect, it } from 'vitest';
import type { MeetingData } from '../../types/records';
import {
  calendarTitle,
  dotKind,
  mondayOf,
  monthGrid,
  weekLayout,
  weekRangeLabel,
} from './calendarLayout';

const at = (text: string) => new Date(text);

let serial = 0;
/** A meeting that started at a local date-time ("2024-06-26T10:00"), id not a time. */
const meeting = (date: string, extra: Partial<MeetingData> = {}): MeetingData => ({
  id: `m${++serial}`,
  title: `会議${serial}`,
  date: date.includes('T') ? `${date}:00+09:00` : date,
  duration: '1:00:00',
  audioPath: '',
  status: 'done',
  participants: [],
  ...extra,
});

const NOW = at('2024-06-26T12:00:00+09:00'); // a Wednesday
const MONDAY = at('2024-06-24T00:00:00+09:00');
const week = (meetings: MeetingData[], now = NOW) => weekLayout(MONDAY, meetings, now);
const ymd = (d: Date) => `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
const blocksOf = (meetings: MeetingData[]) =>
  week(meetings)
    .days.flatMap((d) => d.blocks)
    .map((b) => ({ id: b.meeting.id, lane: b.lane, width: b.widthPercent, left: b.leftPercent }));

const five = [
  meeting('2024-06-26T15:00'),
  meeting('2024-06-26T09:00'),
  meeting('2024-06-26T11:00'),
  meeting('2024-06-26T10:00'),
  meeting('2024-06-26T16:00'),
];
const overlapping = [
  meeting('2024-06-25T11:00', { id: 'c', duration: '15:00' }),
  meeting('2024-06-25T10:30', { id: 'b' }),
  meeting('2024-06-25T10:00', { id: 'a' }),
];
const dateOnly = meeting('2024-06-27', { id: 'day-only' });
const recording = meeting('2024-06-26T09:30', { status: 'recording' });

const cases: { name: string; got: () => unknown; want: unknown }[] = [
  {
    name: 'a month whose 1st is a Monday starts its grid on the 1st',
    got: () => {
      const grid = monthGrid(2024, 7, [], NOW);
      return [grid.length, ymd(grid[0].date), grid[0].inMonth, ymd(grid[41].date)];
    },
    want: [42, '2024-7-1', true, '2024-8-11'],
  },
  {
    name: 'a month whose 1st is a Sunday starts six days before it',
    got: () => {
      const grid = monthGrid(2024, 9, [], NOW);
      return [ymd(grid[0].date), grid[0].inMonth, ymd(grid[6].date), grid[6].inMonth];
    },
    want: ['2024-8-26', false, '2024-9-1', true],
  },
  {
    name: 'five meetings on one day: the earliest three and two more',
    got: () => {
      const day = monthGrid(2024, 6, five, NOW).find((d) => ymd(d.date) === '2024-6-26')!;
      return [day.isToday, day.shown.map((m) => m.date.slice(11, 16)), day.more];
    },
    want: [true, ['09:00', '10:00', '11:00'], 2],
  },
  {
    name: 'a meeting of 2:30:00 from 21:00 ends the range at 24',
    got: () => {
      const w = week([meeting('2024-06-28T21:00', { duration: '2:30:00' })]);
      return [w.firstHour, w.lastHour, w.height];
    },
    want: [8, 24, 16 * 44],
  },
  {
    name: 'a meeting at 06:15 starts the range at 6 and sits a quarter hour down',
    got: () => {
      const w = week([meeting('2024-06-24T06:15')]);
      return [w.firstHour, w.lastHour, w.days[0].blocks[0].top];
    },
    want: [6, 20, 11],
  },
  {
    name: 'without timed meetings the range is 8..20',
    got: () => [week([]).firstHour, week([]).lastHour, week([]).empty],
    want: [8, 20, true],
  },
  {
    name: 'overlapping meetings take lanes 0, 1, 0 and are all half wide',
    got: () => blocksOf(overlapping),
    want: [
      { id: 'a', lane: 0, width: 50, left: 0 },
      { id: 'b', lane: 1, width: 50, left: 50 },
      { id: 'c', lane: 0, width: 50, left: 0 },
    ],
  },
  {
    name: 'an empty or unreadable duration is drawn 30 minutes long; a short one 18 px',
    got: () =>
      week([
        meeting('2024-06-24T10:00', { duration: '' }),
        meeting('2024-06-25T10:00', { duration: '1:xx:00' }),
        meeting('2024-06-26T10:00', { duration: '5:00' }),
      ]).days.flatMap((d) =>
        d.blocks.map((b) => [(b.end.getTime() - b.start.getTime()) / 60_000, b.height]),
      ),
    want: [
      [30, 22],
      [30, 22],
      [5, 18],
    ],
  },
  {
    name: 'a block too low for the clock line shows its title alone',
    got: () =>
      week(
        ['1:00', '30:00', '40:00', '1:00:00'].map((duration, i) =>
          meeting(`2024-06-2${4 + i}T10:00`, { duration }),
        ),
      ).days.flatMap((d) => d.blocks.map((b) => [Math.round(b.height), b.titleOnly])),
    want: [
      [18, true],
      [22, true],
      [29, false],
      [44, false],
    ],
  },
  {
    name: 'a date-only meeting is on its day in the month and in the week all-day row',
    got: () => {
      const day = monthGrid(2024, 6, [dateOnly], NOW).find((d) => ymd(d.date) === '2024-6-27')!;
      const w = week([dateOnly]);
      return [
        day.shown.map((m) => m.id),
        w.hasAllDay,
        w.days[3].allDay.map((m) => m.id),
        w.days.every((d) => d.blocks.length === 0),
        w.empty,
      ];
    },
    want: [['day-only'], true, ['day-only'], true, false],
  },
  {
    name: 'a meeting whose id is its start time is timed even with a date-only date',
    got: () => {
      const id = String(at('2024-06-25T14:00:00+09:00').getTime());
      const w = week([meeting('2024-06-25', { id })]);
      return [w.hasAllDay, w.days[1].blocks.map((b) => b.top)];
    },
    want: [false, [6 * 44]],
  },
  {
    name: 'a meeting still recording pulses in the month and is left out of the week',
    got: () => {
      const day = monthGrid(2024, 6, [recording], NOW).find((d) => ymd(d.date) === '2024-6-26')!;
      return [dotKind(day.shown[0]?.status), week([recording]).empty];
    },
    want: ['active', true],
  },
  {
    name: 'status dots: active while processing, error, neutral otherwise',
    got: () => ['summarizing', 'identifying', 'error', 'pending', 'done'].map(dotKind),
    want: ['active', 'active', 'error', 'neutral', 'neutral'],
  },
  {
    name: 'meetings outside the week or without any time are not placed',
    got: () => week([meeting('2024-07-01T10:00'), meeting('2024-06-30', { date: '' })]).empty,
    want: true,
  },
  {
    name: 'the now line is on today at the current time, and only inside the grid',
    got: () => [
      week([]).now,
      week([], at('2024-06-26T21:30:00+09:00')).now,
      week([], at('2024-07-02T12:00:00+09:00')).now,
    ],
    want: [{ day: 2, top: 4 * 44 }, undefined, undefined],
  },
  {
    name: 'week range labels within one month and across two',
    got: () => [weekRangeLabel(MONDAY), weekRangeLabel(mondayOf(at('2024-08-04T23:00:00+09:00')))],
    want: ['2024年6月24日 – 30日', '2024年7月29日 – 8月4日'],
  },
  {
    name: 'titles: blank and generated ones are untitled, bare dates stay',
    got: () =>
      ['', ' ', '録音', '録音 10:00', 'Recording 2', 'recording', '2024-06-01 10:00', '録音機'].map(
        calendarTitle,
      ),
    want: [
      '無題の録音',
      '無題の録音',
      '無題の録音',
      '無題の録音',
      '無題の録音',
      '無題の録音',
      '2024-06-01 10:00',
      '録音機',
    ],
  },
];

describe('calendar layout', () => {
  it.each(cases)('$name', ({ got, want }) => {
    expect(got()).toEqual(want);
  });
});
