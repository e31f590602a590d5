// Every action item of every meeting's minutes, with filters, sorting and undo. Ticks and deletes
// are written back into the minutes.
import { useEffect, useMemo, useRef, useState } from 'react';
import { deleteActionItem, toggleActionItem } from '../../meetings/actionItems';
import { useWindowedList } from '../../kit/windowedList';
import { WindowedItems } from '../../kit/WindowedItems';
import { writeSummary } from '../detail/done/summaryWrite';
import type { FolderData, MeetingData } from '../../types/records';
import {
  buildTaskLists,
  EMPTY_TEXTS,
  emptyKind,
  filterSummary,
  filterTasks,
  groupTasks,
  SORT_LABELS,
  taskDateLabel,
  type TaskEntry,
  type TaskFilters,
  type TaskGroup,
  type TaskSort,
  type TaskTab,
} from './taskRules';

export const TOAST_MS = 6000;
const WINDOW_FROM_TASKS = 200;
const ESTIMATED_TASK_PX = 56;

const taskKey = (task: TaskEntry) => `${task.meetingId}:${task.lineIndex}:${task.title}`;

type ListItem = { kind: 'group'; name: string; count: number } | { kind: 'task'; task: TaskEntry };

/** The groups as one list of headings and rows, for the window. */
function flattenGroups(groups: readonly TaskGroup[]): ListItem[] {
  const items: ListItem[] = [];
  for (const g of groups) {
    if (g.name !== '') items.push({ kind: 'group', name: g.name, count: g.tasks.length });
    for (const task of g.tasks) items.push({ kind: 'task', task });
  }
  return items;
}

export interface TasksViewProps {
  meetings: MeetingData[];
  folders?: FolderData[];
  selfNames: string[];
  selectedMeetingId?: string | null;
  onSelectMeeting(meetingId: string): void;
  onUpdateMeeting?(meeting: MeetingData): void;
}

interface Toast {
  text: string;
  undo(): void;
}

/** A press outside `ref` calls `close` while `open`. */
function useOutsidePress(
  ref: React.RefObject<HTMLElement | null>,
  open: boolean,
  close: () => void,
) {
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent | MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [ref, open, close]);
}

export function TasksView({
  meetings,
  folders = [],
  selfNames,
  onSelectMeeting,
  onUpdateMeeting = () => {},
}: TasksViewProps) {
  const hasSelf = selfNames.some((n) => n.trim() !== '');
  const [filters, setFilters] = useState<TaskFilters>({
    owner: hasSelf ? 'self' : 'all',
    period: true,
    project: undefined,
  });
  const [sort, setSort] = useState<TaskSort>('date_desc');
  const [tab, setTab] = useState<TaskTab>('active');
  const [filterOpen, setFilterOpen] = useState(false);
  const [sortOpen, setSortOpen] = useState(false);
  const [toast, setToast] = useState<Toast | null>(null);
  const filterRef = useRef<HTMLDivElement>(null);
  const sortRef = useRef<HTMLDivElement>(null);
  const closeFilter = useMemo(() => () => setFilterOpen(false), []);
  const closeSort = useMemo(() => () => setSortOpen(false), []);
  useOutsidePress(filterRef, filterOpen, closeFilter);
  useOutsidePress(sortRef, sortOpen, closeSort);

  // The owner filter falls back to everyone once the self names are gone.
  const owner = hasSelf ? filters.owner : 'all';

  // The latest meetings, for undo actions run after the list moved on.
  const meetingsRef = useRef(meetings);
  useEffect(() => {
    meetingsRef.current = meetings;
  }, [meetings]);

  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  const lists = useMemo(() => buildTaskLists(meetings), [meetings]);
  const list = tab === 'active' ? lists.open : lists.completed;
  const outcome = useMemo(
    () => filterTasks(list, { ...filters, owner }, selfNames, new Date()),
    [list, filters, owner, selfNames],
  );
  const groups = useMemo(
    () => groupTasks(outcome.shown, sort, selfNames),
    [outcome, sort, selfNames],
  );
  // Over all time a heavy user has thousands of tasks: only the rows on screen are drawn.
  const windowed = outcome.shown.length > WINDOW_FROM_TASKS;
  const items = useMemo(() => (windowed ? flattenGroups(groups) : []), [windowed, groups]);
  const shown = useWindowedList<HTMLDivElement>(items.length, ESTIMATED_TASK_PX);

  const current = (id: string) => meetingsRef.current.find((m) => m.id === id);

  const toggle = (task: TaskEntry, checked: boolean) => {
    const meeting = current(task.meetingId);
    if (!meeting?.summaryMarkdown) return;
    const text = toggleActionItem(
      meeting.summaryMarkdown,
      task.assignee,
      task.title,
      checked,
      task.lineIndex,
    );
    if (text === meeting.summaryMarkdown) return;
    writeSummary(meeting, text, onUpdateMeeting);
    setToast({
      text: checked ? '未完了に戻しました' : 'タスクを完了しました',
      undo: () => {
        const now = current(task.meetingId);
        if (!now?.summaryMarkdown) return;
        const back = toggleActionItem(
          now.summaryMarkdown,
          task.assignee,
          task.title,
          !checked,
          task.lineIndex,
        );
        if (back !== now.summaryMarkdown) writeSummary(now, back, onUpdateMeeting);
      },
    });
  };

  const taskRow = (task: TaskEntry) => (
    <TaskRow
      key={taskKey(task)}
      task={task}
      completed={tab === 'completed'}
      projectName={folderName(task.folderId)}
      onToggle={() => toggle(task, tab === 'completed')}
      onDelete={() => remove(task)}
      onOpen={() => onSelectMeeting(task.meetingId)}
    />
  );

  const remove = (task: TaskEntry) => {
    const meeting = current(task.meetingId);
    if (!meeting?.summaryMarkdown) return;
    const before = meeting.summaryMarkdown;
    const text = deleteActionItem(
      before,
      task.assignee,
      task.title,
      tab === 'completed',
      task.lineIndex,
    );
    if (text === before) return;
    writeSummary(meeting, text, onUpdateMeeting);
    setToast({
      text: 'タスクを削除しました',
      undo: () => {
        const now = current(task.meetingId);
        if (now) writeSummary(now, before, onUpdateMeeting, 'save_summary revert failed');
      },
    });
  };

  const kind = emptyKind(tab, outcome, owner, lists.open.length);
  const folderName = (id?: string) => (id ? (folders.find((f) => f.id === id)?.name ?? '') : '');

  return (
    <section data-testid="tasks-view" className="flex h-full flex-col gap-3 overflow-auto p-6">
      <header>
        <h1 className="text-xl font-semibold">タスク</h1>
        <p className="text-sm text-neutral-500">議事録のアクションアイテムから自動で集約</p>
      </header>

      <div className="flex items-center gap-2">
        <div role="tablist" aria-label="タスクの表示切替" className="flex gap-1">
          {(
            [
              ['active', '未完了', lists.open.length],
              ['completed', '完了済み', lists.completed.length],
            ] as const
          ).map(([id, label, count]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              onClick={() => setTab(id)}
              className={tab === id ? 'font-semibold' : 'text-neutral-500'}
            >
              {label} <span>{count}</span>
            </button>
          ))}
        </div>

        <div ref={filterRef} className="relative ml-auto">
          <button type="button" aria-expanded={filterOpen} onClick={() => setFilterOpen((o) => !o)}>
            絞り込み{filterSummary({ ...filters, owner }, hasSelf, folders)}
          </button>
          {filterOpen && (
            <div
              role="group"
              aria-label="絞り込み"
              className="absolute right-0 z-10 flex flex-col gap-2 rounded border bg-white p-3 shadow"
            >
              {hasSelf && (
                <FilterGroup
                  label="担当"
                  options={[
                    ['自分', owner === 'self', () => setFilters((f) => ({ ...f, owner: 'self' }))],
                    ['すべて', owner === 'all', () => setFilters((f) => ({ ...f, owner: 'all' }))],
                  ]}
                />
              )}
              <FilterGroup
                label="期間"
                options={[
                  ['直近30日', filters.period, () => setFilters((f) => ({ ...f, period: true }))],
                  ['全期間', !filters.period, () => setFilters((f) => ({ ...f, period: false }))],
                ]}
              />
              <FilterGroup
                label="プロジェクト"
                options={[
                  [
                    'すべて',
                    filters.project === undefined,
                    () => setFilters((f) => ({ ...f, project: undefined })),
                  ],
                  [
                    '未設定',
                    filters.project === null,
                    () => setFilters((f) => ({ ...f, project: null })),
                  ],
                  ...folders.map(
                    (folder) =>
                      [
                        folder.name,
                        filters.project === folder.id,
                        () => setFilters((f) => ({ ...f, project: folder.id })),
                      ] as const,
                  ),
                ]}
              />
            </div>
          )}
        </div>

        <div ref={sortRef} className="relative">
          <button type="button" aria-expanded={sortOpen} onClick={() => setSortOpen((o) => !o)}>
            {SORT_LABELS[sort]}
          </button>
          {sortOpen && (
            <div role="menu" className="absolute right-0 z-10 rounded border bg-white p-1 shadow">
              {(Object.keys(SORT_LABELS) as TaskSort[]).map((s) => (
                <button
                  key={s}
                  type="button"
                  role="menuitemradio"
                  aria-checked={sort === s}
                  className={`flex w-full items-center gap-1 px-2 py-1 text-left ${
                    sort === s ? 'font-semibold' : ''
                  }`}
                  onClick={() => {
                    setSort(s);
                    setSortOpen(false);
                  }}
                >
                  <ChoiceMark on={sort === s} />
                  {SORT_LABELS[s]}
                </button>
              ))}
            </div>
          )}
        </div>
      </div>

      {outcome.shown.length === 0 ? (
        <div data-testid="tasks-empty" className="py-8 text-center text-neutral-500">
          <p>{EMPTY_TEXTS[kind]}</p>
          {kind === 'period' && (
            <button
              type="button"
              className="underline"
              onClick={() => setFilters((f) => ({ ...f, period: false }))}
            >
              全期間を表示
            </button>
          )}
        </div>
      ) : windowed ? (
        <WindowedItems
          window={shown}
          items={items}
          keyOf={(entry) => (entry.kind === 'group' ? `g:${entry.name}` : taskKey(entry.task))}
          render={(entry) =>
            entry.kind === 'group' ? (
              <h2 className="mt-2 text-sm font-semibold">
                {entry.name} <span>{entry.count}</span>
              </h2>
            ) : (
              <ul>{taskRow(entry.task)}</ul>
            )
          }
        />
      ) : (
        groups.map((group) => (
          <div key={group.name || 'all'} role="group" aria-label={group.name || undefined}>
            {group.name !== '' && (
              <h2 className="mt-2 text-sm font-semibold">
                {group.name} <span>{group.tasks.length}</span>
              </h2>
            )}
            <ul>{group.tasks.map(taskRow)}</ul>
          </div>
        ))
      )}

      {toast && (
        <div
          role="status"
          className="fixed bottom-6 left-1/2 flex -translate-x-1/2 items-center gap-3 rounded bg-neutral-800 px-4 py-2 text-white"
        >
          <span>{toast.text}</span>
          <button
            type="button"
            onClick={() => {
              toast.undo();
              setToast(null);
            }}
          >
            取り消す
          </button>
          <button type="button" onClick={() => setToast(null)}>
            閉じる
          </button>
        </div>
      )}
    </section>
  );
}

/** The mark of the chosen option, seen as well as announced by `aria-checked`. */
function ChoiceMark({ on }: { on: boolean }) {
  return (
    <span aria-hidden="true" data-testid="choice-mark" className="inline-block w-3 text-center">
      {on ? '✓' : ''}
    </span>
  );
}

function FilterGroup({
  label,
  options,
}: {
  label: string;
  options: ReadonlyArray<readonly [string, boolean, () => void]>;
}) {
  return (
    <div role="radiogroup" aria-label={label}>
      <div className="text-xs text-neutral-500">{label}</div>
      <div className="flex flex-wrap gap-1">
        {options.map(([text, on, pick]) => (
          <button
            key={text}
            type="button"
            role="radio"
            aria-checked={on}
            onClick={pick}
            className={`flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs ${
              on
                ? 'border-indigo-600 bg-indigo-50 font-semibold text-indigo-700 dark:bg-indigo-950 dark:text-indigo-200'
                : 'border-neutral-300 text-neutral-600 hover:bg-neutral-100 dark:border-neutral-600 dark:text-neutral-300 dark:hover:bg-neutral-800'
            }`}
          >
            <ChoiceMark on={on} />
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

function TaskRow({
  task,
  completed,
  projectName,
  onToggle,
  onDelete,
  onOpen,
}: {
  task: TaskEntry;
  completed: boolean;
  projectName: string;
  onToggle(): void;
  onDelete(): void;
  onOpen(): void;
}) {
  const meta = [task.assignee, projectName, task.meetingTitle].filter((p) => p !== '').join(' · ');
  return (
    <li
      data-testid="task-row"
      className="group flex cursor-pointer items-start gap-2 py-2"
      onClick={onOpen}
    >
      <button
        type="button"
        aria-label={completed ? '未完了に戻す' : '完了にする'}
        className="mt-1 h-4 w-4 shrink-0 rounded-full border"
        onClick={(e) => {
          e.stopPropagation();
          onToggle();
        }}
      >
        {completed ? '✓' : ''}
      </button>
      <div className="min-w-0 flex-1">
        <div className={completed ? 'line-through text-neutral-400' : ''}>{task.title}</div>
        {meta !== '' && <div className="text-xs text-neutral-500">{meta}</div>}
      </div>
      <span className="text-xs text-neutral-500">{taskDateLabel(task.meetingDate)}</span>
      <button
        type="button"
        aria-label="タスクを削除"
        className="invisible group-hover:visible"
        onClick={(e) => {
          e.stopPropagation();
          onDelete();
        }}
      >
        ×
      </button>
    </li>
  );
}
