// Seven days with hours: timed meetings as blocks in lanes, day-long ones in the "終日" row,
// and a line at the current time on today's column.
import { useMemo } from 'react';
import { clockLabel } from '../../meetings/MeetingDisplayFormat';
import type { MeetingData } from '../../types/records';
import {
  HOUR_HEIGHT,
  WEEKDAY_LABELS,
  type WeekBlock,
  calendarTitle,
  weekLayout,
} from './calendarLayout';

export interface WeekCalendarProps {
  /** The week's Monday, at local midnight. */
  monday: Date;
  meetings: MeetingData[];
  now: Date;
  onSelectMeeting(meetingId: string): void;
}

const GUTTER = 'w-12 shrink-0';

function blockStyle(status: string) {
  if (status === 'error')
    return 'border-red-500 bg-red-50 text-red-800 dark:bg-red-950 dark:text-red-200';
  if (status === 'pending')
    return 'border-neutral-400 bg-neutral-100 text-neutral-500 dark:bg-neutral-800 dark:text-neutral-400';
  return 'border-indigo-500 bg-indigo-50 text-indigo-900 dark:bg-indigo-950 dark:text-indigo-100';
}

function Block({ block, onSelect }: { block: WeekBlock<MeetingData>; onSelect(): void }) {
  const { meeting } = block;
  const title = calendarTitle(meeting.title);
  const clock = clockLabel(meeting);
  return (
    <button
      type="button"
      data-testid="week-block"
      data-meeting-id={meeting.id}
      data-lane={block.lane}
      data-lanes={block.lanes}
      title={`${title} (${clock}〜)`}
      onClick={onSelect}
      style={{
        top: block.top,
        height: block.height,
        left: `${block.leftPercent}%`,
        width: `calc(${block.widthPercent}% - 3px)`,
      }}
      // Above the current-time line, which would strike through a short block's title.
      className={`absolute z-[1] overflow-hidden rounded border-l-2 px-1 text-left text-[11px] leading-tight ${blockStyle(meeting.status)}`}
    >
      <span className="block truncate font-medium">{title}</span>
      {!block.titleOnly && (
        <span className="block truncate opacity-80">{`${clock} · ${meeting.duration}`}</span>
      )}
    </button>
  );
}

export function WeekCalendar({ monday, meetings, now, onSelectMeeting }: WeekCalendarProps) {
  const layout = useMemo(() => weekLayout(monday, meetings, now), [monday, meetings, now]);
  const hours = Array.from(
    { length: layout.lastHour - layout.firstHour },
    (_, i) => layout.firstHour + i,
  );
  return (
    <div data-testid="week-calendar" className="flex flex-col">
      <div className="flex border-b border-neutral-200 dark:border-neutral-700">
        <div className={GUTTER} />
        {layout.days.map((day, i) => (
          <div
            key={day.date.getTime()}
            role="columnheader"
            data-today={day.isToday || undefined}
            className="flex flex-1 items-center justify-center gap-1 py-1 text-xs text-neutral-500"
          >
            <span>{WEEKDAY_LABELS[i]}</span>
            <span
              className={`flex h-5 min-w-5 items-center justify-center rounded-full px-1 tabular-nums ${
                day.isToday ? 'bg-indigo-600 font-semibold text-white' : ''
              }`}
            >
              {day.date.getDate()}
            </span>
          </div>
        ))}
      </div>

      {layout.hasAllDay && (
        <div
          data-testid="all-day-row"
          className="flex border-b border-neutral-200 dark:border-neutral-700"
        >
          <div className={`${GUTTER} py-1 pr-1 text-right text-[11px] text-neutral-500`}>終日</div>
          {layout.days.map((day) => (
            <div key={day.date.getTime()} className="flex min-w-0 flex-1 flex-col gap-0.5 p-0.5">
              {day.allDay.map((m) => {
                const title = calendarTitle(m.title);
                return (
                  <button
                    key={m.id}
                    type="button"
                    title={title}
                    data-testid="all-day-meeting"
                    data-meeting-id={m.id}
                    onClick={() => onSelectMeeting(m.id)}
                    className="truncate rounded bg-neutral-100 px-1 text-left text-[11px] hover:bg-neutral-200 dark:bg-neutral-800 dark:hover:bg-neutral-700"
                  >
                    {title}
                  </button>
                );
              })}
            </div>
          ))}
        </div>
      )}

      <div className="flex" data-testid="week-grid" data-first-hour={layout.firstHour}>
        <div className={`${GUTTER} relative`} style={{ height: layout.height }}>
          {hours.slice(1).map((h) => (
            <span
              key={h}
              data-testid="hour-label"
              className="absolute right-1 -translate-y-1/2 text-[10px] text-neutral-400 tabular-nums"
              style={{ top: (h - layout.firstHour) * HOUR_HEIGHT }}
            >
              {`${h}:00`}
            </span>
          ))}
        </div>
        {layout.days.map((day, i) => (
          <div
            key={day.date.getTime()}
            data-testid="week-day"
            className={`relative min-w-0 flex-1 overflow-hidden border-l border-neutral-200 dark:border-neutral-700 ${
              day.isToday ? 'bg-indigo-50/40 dark:bg-indigo-950/40' : ''
            }`}
            style={{ height: layout.height }}
          >
            {hours.slice(1).map((h) => (
              <div
                key={h}
                aria-hidden="true"
                className="absolute inset-x-0 border-t border-neutral-100 dark:border-neutral-800"
                style={{ top: (h - layout.firstHour) * HOUR_HEIGHT }}
              />
            ))}
            {day.blocks.map((block) => (
              <Block
                key={block.meeting.id}
                block={block}
                onSelect={() => onSelectMeeting(block.meeting.id)}
              />
            ))}
            {layout.now?.day === i && (
              <div
                data-testid="now-line"
                aria-hidden="true"
                className="pointer-events-none absolute inset-x-0 border-t-2 border-red-500"
                style={{ top: layout.now.top }}
              />
            )}
          </div>
        ))}
      </div>

      {layout.empty && (
        <p className="py-6 text-center text-sm text-neutral-500">この週の録音はありません</p>
      )}
    </div>
  );
}
