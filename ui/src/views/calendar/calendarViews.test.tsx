import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MeetingData } from '../../types/records';
import { CalendarView } from './CalendarView';
import { MonthCalendar } from './MonthCalendar';
import { WeekCalendar } from './WeekCalendar';

const meeting = (id: string, date: string, extra: Partial<MeetingData> = {}): MeetingData => ({
  id,
  title: `会議${id}`,
  date,
  duration: '1:00:00',
  audioPath: '',
  status: 'done',
  participants: [],
  ...extra,
});

// Vitest runs with TZ=Asia/Tokyo; the clock stands at Wednesday 2024-06-26 12:00.
const NOW = new Date(2024, 5, 26, 12, 0);
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

const dayCell = (date: string) =>
  screen.getAllByTestId('month-day').find((cell) => cell.dataset.date === date)!;

describe('MonthCalendar', () => {
  it('lists three meetings a day with "+n", dots by status, untitled titles, and opens one', () => {
    const busy = ['10', '09', '11', '15', '16'].map((h, i) =>
      meeting(`b${i}`, `2024-06-26T${h}:00:00+09:00`),
    );
    const meetings = [
      ...busy,
      meeting('rec', '2024-06-03T09:00:00+09:00', { title: 'Recording 2', status: 'recording' }),
      meeting('err', '2024-06-03T10:00:00+09:00', { title: '', status: 'error' }),
      meeting('bare', '2024-06-04', { title: '2024-06-01 10:00' }),
      meeting('none', '', { title: '日付なし' }),
    ];
    const onSelect = vi.fn();
    render(
      <MonthCalendar
        year={2024}
        month={6}
        meetings={meetings}
        now={NOW}
        onSelectMeeting={onSelect}
      />,
    );

    expect(screen.getAllByRole('columnheader').map((h) => h.textContent)).toEqual([
      '月',
      '火',
      '水',
      '木',
      '金',
      '土',
      '日',
    ]);
    // June 2024 starts on a Saturday: the grid opens on Monday 27 May, dimmed.
    const cells = screen.getAllByTestId('month-day');
    expect(cells).toHaveLength(42);
    expect(cells[0]).toHaveAttribute('data-date', '2024-5-27');
    expect(cells[0]).toHaveAttribute('data-outside');

    const today = dayCell('2024-6-26');
    expect(today).toHaveAttribute('data-today');
    expect(
      within(today)
        .getAllByTestId('month-meeting')
        .map((b) => b.textContent),
    ).toEqual(['会議b1', '会議b0', '会議b2']);
    expect(within(today).getByTestId('month-more')).toHaveTextContent('+2');

    const third = within(dayCell('2024-6-3')).getAllByTestId('month-meeting');
    expect(third.map((b) => [b.textContent, b.title])).toEqual([
      ['無題の録音', '無題の録音'],
      ['無題の録音', '無題の録音'],
    ]);
    const dots = third.map((b) => within(b).getByTestId('status-dot'));
    expect(dots.map((d) => d.dataset.kind)).toEqual(['active', 'error']);
    expect(dots[0].className).toContain('animate-pulse');
    expect(within(dayCell('2024-6-4')).getByRole('button')).toHaveTextContent('2024-06-01 10:00');
    expect(screen.queryByText('日付なし')).toBeNull();

    fireEvent.click(screen.getByText('会議b1'));
    expect(onSelect).toHaveBeenCalledWith('b1');
  });
});

describe('WeekCalendar', () => {
  const monday = new Date(2024, 5, 24);

  it('draws blocks with clock and duration, the all-day row, the now line, and opens one', () => {
    const meetings = [
      meeting('a', '2024-06-25T10:00:00+09:00', { title: '定例', duration: '1:00:00' }),
      meeting('b', '2024-06-25T10:30:00+09:00', { title: '面談', status: 'error' }),
      meeting('p', '2024-06-27T13:05:00+09:00', { title: '保留', status: 'pending' }),
      meeting('rec', '2024-06-26T09:00:00+09:00', { title: '録音中の会議', status: 'recording' }),
      meeting('day', '2024-06-28', { title: '研修' }),
    ];
    const onSelect = vi.fn();
    render(
      <WeekCalendar monday={monday} meetings={meetings} now={NOW} onSelectMeeting={onSelect} />,
    );

    expect(screen.getAllByRole('columnheader').map((h) => h.textContent)).toEqual([
      '月24',
      '火25',
      '水26',
      '木27',
      '金28',
      '土29',
      '日30',
    ]);
    const labels = screen.getAllByTestId('hour-label').map((l) => l.textContent);
    expect(labels[0]).toBe('9:00');
    expect(labels.at(-1)).toBe('19:00');

    const blocks = screen.getAllByTestId('week-block');
    expect(blocks.map((b) => b.dataset.meetingId)).toEqual(['a', 'b', 'p']);
    expect(blocks[0]).toHaveTextContent('定例10:00 · 1:00:00');
    expect(blocks[0]).toHaveAttribute('title', '定例 (10:00〜)');
    expect(blocks[0].style.width).toBe('calc(50% - 3px)');
    expect(blocks[1].style.left).toBe('50%');
    expect(blocks[1].className).toContain('text-red');
    expect(blocks[2].className).toContain('text-neutral-500');
    expect(blocks[2].style.top).toBe(`${(13 + 5 / 60 - 8) * 44}px`);
    expect(screen.queryByText('録音中の会議')).toBeNull();

    const allDay = screen.getByTestId('all-day-row');
    expect(within(allDay).getByText('終日')).toBeInTheDocument();
    expect(within(allDay).getByRole('button')).toHaveTextContent('研修');
    const days = screen.getAllByTestId('week-day');
    expect(within(days[2]).getByTestId('now-line').style.top).toBe(`${4 * 44}px`);
    expect(screen.queryByText('この週の録音はありません')).toBeNull();

    fireEvent.click(blocks[1]);
    fireEvent.click(within(allDay).getByRole('button'));
    expect(onSelect.mock.calls).toEqual([['b'], ['day']]);
  });

  it('a one-minute block shows its title alone, above the current-time line', () => {
    const now = new Date('2024-06-26T12:00:30+09:00');
    render(
      <WeekCalendar
        monday={monday}
        meetings={[
          meeting('short', '2024-06-26T12:00:00+09:00', { title: '立ち話', duration: '1:00' }),
        ]}
        now={now}
        onSelectMeeting={() => {}}
      />,
    );
    const block = screen.getByTestId('week-block');
    expect(block).toHaveTextContent(/^立ち話$/);
    expect(block.style.height).toBe('18px');
    expect(block.className).toContain('z-[1]');
    expect(screen.getByTestId('now-line').className).not.toMatch(/\bz-/);
  });

  it('says so when nothing of the week was placed, without an all-day row', () => {
    render(
      <WeekCalendar
        monday={monday}
        meetings={[meeting('x', '2024-07-02T10:00:00+09:00')]}
        now={NOW}
        onSelectMeeting={() => {}}
      />,
    );
    expect(screen.getByText('この週の録音はありません')).toBeInTheDocument();
    expect(screen.queryByTestId('all-day-row')).toBeNull();
    expect(screen.queryByTestId('week-block')).toBeNull();
  });
});

describe('CalendarView', () => {
  it('steps months and weeks, returns to today, and follows changes of the list', () => {
    const onSelect = vi.fn();
    const m = meeting('m', '2024-06-20T10:00:00+09:00', { status: 'summarizing' });
    const { rerender } = render(<CalendarView meetings={[m]} onSelectMeeting={onSelect} />);
    const label = () => screen.getByTestId('calendar-label').textContent;

    expect(screen.getByRole('heading')).toHaveTextContent('カレンダー');
    expect(screen.getByText('録音した議事録を、いつ録ったかで振り返れます')).toBeInTheDocument();
    expect(screen.getByTestId('calendar-mode-month')).toHaveAttribute('aria-pressed', 'true');
    expect(label()).toBe('2024年6月');
    for (let i = 0; i < 6; i++) fireEvent.click(screen.getByRole('button', { name: '前の月' }));
    expect(label()).toBe('2023年12月');
    fireEvent.click(screen.getByRole('button', { name: '次の月' }));
    expect(label()).toBe('2024年1月');
    fireEvent.click(screen.getByText('今日'));
    expect(label()).toBe('2024年6月');

    // Processing finished: the dot changes colour in place.
    const dot = () => within(dayCell('2024-6-20')).getByTestId('status-dot').dataset.kind;
    expect(dot()).toBe('active');
    rerender(<CalendarView meetings={[{ ...m, status: 'done' }]} onSelectMeeting={onSelect} />);
    expect(dot()).toBe('neutral');

    fireEvent.click(screen.getByTestId('calendar-mode-week'));
    expect(label()).toBe('2024年6月24日 – 30日');
    expect(screen.getByText('この週の録音はありません')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '前の週' }));
    expect(label()).toBe('2024年6月17日 – 23日');
    fireEvent.click(screen.getByTestId('week-block'));
    expect(onSelect).toHaveBeenCalledWith('m');
    fireEvent.click(screen.getByRole('button', { name: '次の週' }));
    fireEvent.click(screen.getByRole('button', { name: '次の週' }));
    expect(label()).toBe('2024年7月1日 – 7日');
    fireEvent.click(screen.getByText('今週'));
    expect(label()).toBe('2024年6月24日 – 30日');
  });
});
