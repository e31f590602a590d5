import { describe, expect, it } from 'vitest';
import type { MeetingData } from '../../types/records';
import {
  buildTaskLists,
  emptyKind,
  filterSummary,
  filterTasks,
  groupTasks,
  isSelfMatch,
  taskDateLabel,
  type TaskEntry,
} from './taskRules';

const now = new Date('2026-12-17T10:00:00+09:00');

function task(assignee: string, meetingDate = '2026-12-10', folderId?: string): TaskEntry {
  return {
    meetingId: 'm',
    meetingTitle: 't',
    meetingDate,
    folderId,
    assignee,
    title: 'x',
    detail: '',
    lineIndex: 0,
  };
}

describe('task rules', () => {
  it.each([
    [['田中', '佐藤'], '田中太郎', true],
    [['田中', '佐藤'], '中', true],
    [['田中', '佐藤'], '', false],
    [['田中', '佐藤'], '  ', false],
    [['田中', '佐藤'], '鈴木', false],
    [[], '', true],
    [[''], '鈴木', true],
  ])('self names %j, assignee %j: %s', (names, assignee, expected) => {
    expect(isSelfMatch(assignee, names)).toBe(expected);
  });

  it('lists tasks by meeting date, newest first, split by state', () => {
    const m = (id: string, date: string, body: string) =>
      ({
        id,
        title: id,
        date,
        status: 'done',
        summaryMarkdown: `## アクションアイテム\n${body}`,
      }) as MeetingData;
    const lists = buildTaskLists([
      m('old', '2026-11-01', '- [ ] **A** 一\n- [x] **B** 二'),
      m('new', '2026-12-01', '- [ ] **C** 三\n- [ ] **D** 四'),
      { id: 'none', title: '', date: '2026-12-30', status: 'done' } as MeetingData,
    ]);
    expect(lists.open.map((t) => t.title)).toEqual(['三', '四', '一']);
    expect(lists.completed.map((t) => [t.meetingId, t.lineIndex])).toEqual([['old', 2]]);
  });

  // A recording's stored date is its UTC day: in Japan, the day before for every recording made
  // before 09:00. A pulled meeting carries its start time in `date`.
  it('dates, sorts and filters by the local day the meeting started', () => {
    const body = '## アクションアイテム\n- [ ] **A** 一';
    const early = {
      id: String(new Date('2026-03-02T08:00:00+09:00').getTime()),
      title: '朝会',
      date: '2026-03-01',
      status: 'done',
      summaryMarkdown: body,
    } as MeetingData;
    const pulled = {
      id: 'pulled-1',
      title: '夜会',
      date: '2026-03-01T11:00:00.000Z',
      status: 'done',
      summaryMarkdown: body,
    } as MeetingData;
    const { open } = buildTaskLists([pulled, early]);
    expect(open.map((t) => [t.meetingTitle, taskDateLabel(t.meetingDate)])).toEqual([
      ['朝会', '3/2'],
      ['夜会', '3/1'],
    ]);
    const filters = { owner: 'all', period: true, project: undefined } as const;
    const late = new Date('2026-03-31T23:00:00+09:00');
    expect(filterTasks(open, filters, [], late).shown.map((t) => t.meetingTitle)).toEqual(['朝会']);
  });

  it.each([
    ['owner self', { owner: 'self', period: false, project: undefined }, ['田中', '田中']],
    ['period', { owner: 'all', period: true, project: undefined }, ['田中', '', '田中']],
    ['no project', { owner: 'all', period: false, project: null }, ['田中', '']],
    ['one project', { owner: 'all', period: false, project: 'f1' }, ['田中', '鈴木']],
  ] as const)('filter: %s', (_, filters, expected) => {
    const list = [
      task('田中', '2026-12-10'),
      task('', '2026-12-01'),
      task('田中', 'いつか', 'f1'),
      task('鈴木', '2026-10-01', 'f1'),
    ];
    const out = filterTasks(list, filters, ['田中'], now);
    expect(out.shown.map((t) => t.assignee)).toEqual(expected);
  });

  it('period filter hiding the only task asks to show all', () => {
    const out = filterTasks(
      [task('田中', '2026-10-01')],
      { owner: 'all', period: true, project: undefined },
      [],
      now,
    );
    expect(out.shown).toEqual([]);
    expect(emptyKind('active', out, 'all', 1)).toBe('period');
    expect(emptyKind('active', { shown: [], hiddenOnlyByPeriod: false }, 'self', 1)).toBe('self');
    expect(emptyKind('active', { shown: [], hiddenOnlyByPeriod: false }, 'self', 0)).toBe('none');
  });

  it('groups by assignee: self first, then larger, ties first-seen', () => {
    const list = ['鈴木', '', '佐藤', '鈴木', '田中太郎', '佐藤', '', '高橋'].map((a) => task(a));
    const groups = groupTasks(list, 'assignee', ['田中']);
    expect(groups.map((g) => [g.name, g.tasks.length])).toEqual([
      ['田中太郎', 1],
      ['鈴木', 2],
      ['未割り当て', 2],
      ['佐藤', 2],
      ['高橋', 1],
    ]);
    expect(groupTasks(list, 'date_asc', [])[0].tasks[0].assignee).toBe('高橋');
  });

  it.each([
    ['2026-03-05', '3/5'],
    ['2026-03-05T23:30:00', '3/5'],
    ['来週', '来週'],
  ])('date label of %j is %j', (date, label) => {
    expect(taskDateLabel(date)).toBe(label);
  });

  it('summarises the filters', () => {
    const folders = [{ id: 'f1', name: '定例' }] as never;
    expect(filterSummary({ owner: 'self', period: true, project: 'f1' }, true, folders)).toBe(
      ': 自分 · 30日 · 定例',
    );
    expect(filterSummary({ owner: 'all', period: false, project: null }, false, folders)).toBe(
      ': 全期間 · 未設定',
    );
  });
});
