// The rules of the tasks view: which tasks exist, whose they are, which the filters keep and how
// they are grouped. Pure, so the view only renders what these answer.
import { parseActionItems } from '../../meetings/actionItems';
import { sortByStart } from '../../meetings/CarryOverDigest';
import { meetingLocalDate } from '../../meetings/MeetingDisplayFormat';
import type { FolderData, MeetingData } from '../../types/records';

export const TASK_PERIOD_DAYS = 30;
export const UNASSIGNED_LABEL = '未割り当て';

export interface TaskEntry {
  meetingId: string;
  meetingTitle: string;
  /** The local day the meeting started (`meetingLocalDate`), not its stored UTC `date`. */
  meetingDate: string;
  folderId?: string;
  assignee: string;
  title: string;
  detail: string;
  lineIndex: number;
}

export type OwnerFilter = 'self' | 'all';
export type TaskSort = 'date_desc' | 'date_asc' | 'assignee';
export type TaskTab = 'active' | 'completed';

export interface TaskFilters {
  owner: OwnerFilter;
  /** On: only the last TASK_PERIOD_DAYS days. */
  period: boolean;
  /** undefined: every project; null: meetings without one; else one folder id. */
  project: string | null | undefined;
}

export const SORT_LABELS: Record<TaskSort, string> = {
  date_desc: '新しい順',
  date_asc: '古い順',
  assignee: '担当者別',
};

export interface TaskLists {
  open: TaskEntry[];
  completed: TaskEntry[];
}

// A meeting's entries, kept while the meeting is the same record: ticking one task gives that
// meeting a new record, so only its minutes are read again.
const entriesOf = new WeakMap<MeetingData, TaskLists>();

function meetingEntries(m: MeetingData): TaskLists {
  const known = entriesOf.get(m);
  if (known) return known;
  const entries: TaskLists = { open: [], completed: [] };
  for (const item of parseActionItems(m.summaryMarkdown ?? '').items) {
    const entry: TaskEntry = {
      meetingId: m.id,
      meetingTitle: m.title,
      meetingDate: meetingLocalDate(m),
      folderId: m.folderId,
      assignee: item.assignee,
      title: item.title,
      detail: item.detail,
      lineIndex: item.lineIndex,
    };
    (item.checked ? entries.completed : entries.open).push(entry);
  }
  entriesOf.set(m, entries);
  return entries;
}

/** Every item of every summary, meetings by start time newest first, items in summary order. */
export function buildTaskLists(meetings: readonly MeetingData[]): TaskLists {
  const sorted = sortByStart(meetings).map(({ meeting }) => meeting);
  const lists: TaskLists = { open: [], completed: [] };
  for (const m of sorted) {
    if (!m.summaryMarkdown) continue;
    const entries = meetingEntries(m);
    for (const e of entries.open) lists.open.push(e);
    for (const e of entries.completed) lists.completed.push(e);
  }
  return lists;
}

/**
 * Whether the assignee is the user. With no self names everyone is. An empty assignee is nobody's:
 * every name "contains" the empty text, which would make every unassigned task the user's.
 */
export function isSelfMatch(assignee: string, selfNames: readonly string[]): boolean {
  const names = selfNames.map((n) => n.trim()).filter((n) => n !== '');
  if (names.length === 0) return true;
  const a = assignee.trim();
  if (a === '') return false;
  return names.some((n) => n === a || a.includes(n) || n.includes(a));
}

/** The meeting's date as a time: local midnight for YYYY-MM-DD; undefined when it does not parse. */
export function taskDate(text: string): Date | undefined {
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (day) return new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
  if (text.trim() === '') return undefined;
  const parsed = new Date(text);
  return Number.isNaN(parsed.getTime()) ? undefined : parsed;
}

/** "{M}/{D}" of the meeting's date; the raw text when it does not parse. */
export function taskDateLabel(text: string): string {
  const d = taskDate(text);
  return d ? `${d.getMonth() + 1}/${d.getDate()}` : text;
}

export function withinPeriod(task: TaskEntry, now: Date): boolean {
  const d = taskDate(task.meetingDate);
  if (!d) return true;
  return d.getTime() >= now.getTime() - TASK_PERIOD_DAYS * 24 * 60 * 60 * 1000;
}

export interface FilterOutcome {
  shown: TaskEntry[];
  /** Tasks would show with the period filter off, and none shows with it on. */
  hiddenOnlyByPeriod: boolean;
}

export function filterTasks(
  list: readonly TaskEntry[],
  filters: TaskFilters,
  selfNames: readonly string[],
  now: Date,
): FilterOutcome {
  const byOwner =
    filters.owner === 'self' ? list.filter((t) => isSelfMatch(t.assignee, selfNames)) : [...list];
  const byProject = (t: TaskEntry) =>
    filters.project === undefined
      ? true
      : filters.project === null
        ? !t.folderId
        : t.folderId === filters.project;
  const withoutPeriod = byOwner.filter(byProject);
  if (!filters.period) return { shown: withoutPeriod, hiddenOnlyByPeriod: false };
  const shown = byOwner.filter((t) => withinPeriod(t, now)).filter(byProject);
  return { shown, hiddenOnlyByPeriod: shown.length === 0 && withoutPeriod.length > 0 };
}

export interface TaskGroup {
  /** Empty for the single group of the date sorts. */
  name: string;
  tasks: TaskEntry[];
}

export function groupTasks(
  list: readonly TaskEntry[],
  sort: TaskSort,
  selfNames: readonly string[],
): TaskGroup[] {
  if (sort === 'date_desc') return [{ name: '', tasks: [...list] }];
  if (sort === 'date_asc') return [{ name: '', tasks: [...list].reverse() }];
  const groups: TaskGroup[] = [];
  const byName = new Map<string, TaskGroup>();
  for (const t of list) {
    const name = t.assignee.trim() === '' ? UNASSIGNED_LABEL : t.assignee.trim();
    let g = byName.get(name);
    if (!g) {
      groups.push((g = { name, tasks: [] }));
      byName.set(name, g);
    }
    g.tasks.push(t);
  }
  // The unassigned group is never the user's, whatever the self names.
  const self = (g: TaskGroup) =>
    g.name !== UNASSIGNED_LABEL && isSelfMatch(g.name, selfNames) ? 1 : 0;
  return groups
    .map((g, i) => ({ g, i }))
    .sort((a, b) => self(b.g) - self(a.g) || b.g.tasks.length - a.g.tasks.length || a.i - b.i)
    .map(({ g }) => g);
}

/** The text after "絞り込み": ": 自分 · 30日 · {project}". */
export function filterSummary(
  filters: TaskFilters,
  hasSelfNames: boolean,
  folders: readonly FolderData[],
): string {
  const parts: string[] = [];
  if (hasSelfNames) parts.push(filters.owner === 'self' ? '自分' : '全員');
  parts.push(filters.period ? '30日' : '全期間');
  if (filters.project === null) parts.push('未設定');
  else if (filters.project !== undefined)
    parts.push(folders.find((f) => f.id === filters.project)?.name ?? '');
  return `: ${parts.filter((p) => p !== '').join(' · ')}`;
}

export type EmptyKind = 'period' | 'completed' | 'self' | 'none';

export function emptyKind(
  tab: TaskTab,
  outcome: FilterOutcome,
  owner: OwnerFilter,
  openCount: number,
): EmptyKind {
  if (outcome.hiddenOnlyByPeriod) return 'period';
  if (tab === 'completed') return 'completed';
  if (owner === 'self' && openCount > 0) return 'self';
  return 'none';
}

export const EMPTY_TEXTS: Record<EmptyKind, string> = {
  period: '直近30日のタスクはありません。',
  completed: '完了済みのタスクはありません',
  self: '自分のタスクはありません',
  none: '未完了のタスクはありません',
};
