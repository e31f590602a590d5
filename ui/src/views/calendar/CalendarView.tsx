// Every recording by when it was made, as a month grid or a week with hours; choosing a meeting
// opens it. The view only reads the list; its mode, month and week start afresh when opened.
import { useEffect, useState } from 'react';
import type { MeetingData } from '../../types/records';
import { MonthCalendar } from './MonthCalendar';
import { WeekCalendar } from './WeekCalendar';
import { addDays, mondayOf, monthLabel, weekRangeLabel } from './calendarLayout';

export interface CalendarViewProps {
  meetings: MeetingData[];
  onSelectMeeting(meetingId: string): void;
}

type Mode = 'month' | 'week';

/** The current time, moved on every minute so that today and the time line follow the clock. */
function useMinuteClock(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

const NAV_BUTTON =
  'rounded px-2 py-0.5 text-base leading-none text-neutral-600 hover:bg-neutral-100 dark:text-neutral-300 dark:hover:bg-neutral-800';
const TODAY_BUTTON =
  'rounded border border-neutral-300 px-2 py-0.5 text-xs hover:bg-neutral-100 dark:border-neutral-600 dark:hover:bg-neutral-800';

interface NavProps {
  label: string;
  previous: string;
  next: string;
  current: string;
  onPrevious(): void;
  onNext(): void;
  onCurrent(): void;
}

function Navigation(props: NavProps) {
  return (
    <div className="flex items-center gap-2">
      <button
        type="button"
        aria-label={props.previous}
        title={props.previous}
        onClick={props.onPrevious}
        className={NAV_BUTTON}
      >
        ‹
      </button>
      <span data-testid="calendar-label" className="min-w-32 text-center text-sm font-semibold">
        {props.label}
      </span>
      <button
        type="button"
        aria-label={props.next}
        title={props.next}
        onClick={props.onNext}
        className={NAV_BUTTON}
      >
        ›
      </button>
      <button type="button" onClick={props.onCurrent} className={TODAY_BUTTON}>
        {props.current}
      </button>
    </div>
  );
}

export function CalendarView({ meetings, onSelectMeeting }: CalendarViewProps) {
  const now = useMinuteClock();
  const [mode, setMode] = useState<Mode>('month');
  const [shownMonth, setShownMonth] = useState(() => ({
    year: now.getFullYear(),
    month: now.getMonth() + 1,
  }));
  const [monday, setMonday] = useState(() => mondayOf(now));

  const stepMonth = (by: number) =>
    setShownMonth(({ year, month }) => {
      const first = new Date(year, month - 1 + by, 1);
      return { year: first.getFullYear(), month: first.getMonth() + 1 };
    });

  return (
    <section data-testid="calendar-view" className="mx-auto flex max-w-5xl flex-col gap-4">
      <header className="flex flex-wrap items-end justify-between gap-2">
        <div>
          <h1 className="text-lg font-bold">カレンダー</h1>
          <p className="text-xs text-neutral-500">録音した議事録を、いつ録ったかで振り返れます</p>
        </div>
        <div
          role="group"
          className="flex overflow-hidden rounded-md border border-neutral-300 text-xs dark:border-neutral-600"
        >
          {(
            [
              ['month', '月'],
              ['week', '週'],
            ] as const
          ).map(([value, label]) => (
            <button
              key={value}
              type="button"
              aria-pressed={mode === value}
              data-testid={`calendar-mode-${value}`}
              onClick={() => setMode(value)}
              className={`px-3 py-1 ${
                mode === value
                  ? 'bg-indigo-600 text-white'
                  : 'hover:bg-neutral-100 dark:hover:bg-neutral-800'
              }`}
            >
              {label}
            </button>
          ))}
        </div>
      </header>

      {mode === 'month' ? (
        <>
          <Navigation
            label={monthLabel(shownMonth.year, shownMonth.month)}
            previous="前の月"
            next="次の月"
            current="今日"
            onPrevious={() => stepMonth(-1)}
            onNext={() => stepMonth(1)}
            onCurrent={() =>
              setShownMonth({ year: new Date().getFullYear(), month: new Date().getMonth() + 1 })
            }
          />
          <MonthCalendar
            year={shownMonth.year}
            month={shownMonth.month}
            meetings={meetings}
            now={now}
            onSelectMeeting={onSelectMeeting}
          />
        </>
      ) : (
        <>
          <Navigation
            label={weekRangeLabel(monday)}
            previous="前の週"
            next="次の週"
            current="今週"
            onPrevious={() => setMonday((m) => addDays(m, -7))}
            onNext={() => setMonday((m) => addDays(m, 7))}
            onCurrent={() => setMonday(mondayOf(new Date()))}
          />
          <WeekCalendar
            monday={monday}
            meetings={meetings}
            now={now}
            onSelectMeeting={onSelectMeeting}
          />
        </>
      )}
    </section>
  );
}
