// Six weeks of days around a month, each listing its first meetings with a status dot.
import { useMemo } from 'react';
import type { MeetingData } from '../../types/records';
import { type DotKind, WEEKDAY_LABELS, calendarTitle, dotKind, monthGrid } from './calendarLayout';

export interface MonthCalendarProps {
  year: number;
  /** 1..12. */
  month: number;
  meetings: MeetingData[];
  now: Date;
  onSelectMeeting(meetingId: string): void;
}

const DOT_STYLE: Record<DotKind, string> = {
  active: 'animate-pulse bg-indigo-500',
  error: 'bg-red-500',
  neutral: 'bg-neutral-400 dark:bg-neutral-500',
};

export function MonthCalendar({ year, month, meetings, now, onSelectMeeting }: MonthCalendarProps) {
  const days = useMemo(() => monthGrid(year, month, meetings, now), [year, month, meetings, now]);
  return (
    <div data-testid="month-calendar" className="flex flex-col">
      <div className="grid grid-cols-7 text-center text-xs text-neutral-500">
        {WEEKDAY_LABELS.map((label) => (
          <div key={label} role="columnheader" className="py-1">
            {label}
          </div>
        ))}
      </div>
      <div className="grid grid-cols-7 border-t border-l border-neutral-200 dark:border-neutral-700">
        {days.map((day) => (
          <div
            key={day.date.getTime()}
            data-testid="month-day"
            data-date={`${day.date.getFullYear()}-${day.date.getMonth() + 1}-${day.date.getDate()}`}
            data-today={day.isToday || undefined}
            data-outside={!day.inMonth || undefined}
            className={`flex min-h-20 min-w-0 flex-col gap-0.5 border-r border-b border-neutral-200 p-1 dark:border-neutral-700 ${
              day.isToday ? 'bg-indigo-50 dark:bg-indigo-950' : ''
            } ${day.inMonth ? '' : 'opacity-40'}`}
          >
            <span
              data-testid="day-number"
              className={`flex h-5 w-5 items-center justify-center self-start rounded-full text-xs tabular-nums ${
                day.isToday ? 'bg-indigo-600 font-semibold text-white' : ''
              }`}
            >
              {day.date.getDate()}
            </span>
            {day.shown.map((m) => {
              const title = calendarTitle(m.title);
              const kind = dotKind(m.status);
              return (
                <button
                  key={m.id}
                  type="button"
                  title={title}
                  data-testid="month-meeting"
                  data-meeting-id={m.id}
                  onClick={() => onSelectMeeting(m.id)}
                  className="flex w-full min-w-0 items-center gap-1 rounded px-1 text-left text-xs hover:bg-neutral-100 dark:hover:bg-neutral-800"
                >
                  <span
                    data-testid="status-dot"
                    data-kind={kind}
                    aria-hidden="true"
                    className={`h-1.5 w-1.5 shrink-0 rounded-full ${DOT_STYLE[kind]}`}
                  />
                  <span className="truncate">{title}</span>
                </button>
              );
            })}
            {day.more > 0 && (
              <span data-testid="month-more" className="px-1 text-xs text-neutral-500">
                {`+${day.more}`}
              </span>
            )}
          </div>
        ))}
      </div>
    </div>
  );
}
