import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedShell } from '../../../tests/support/scriptedShell';
import { setShellAdapter } from '../../bridge';
import type { ScriptedShell } from '../../bridge/scripted';
import type { MeetingData } from '../../types/records';
import { TasksView } from './TasksView';

const SUMMARY = [
  '# 議事録',
  '## アクションアイテム',
  '- [ ] **田中** 見積を送る',
  '  - 金額は先方と確認',
  '  - 期限は金曜',
  '- [ ] **佐藤** 議題を集める',
  '## 決定事項',
  '- 予算を承認',
].join('\r\n');

function meeting(over: Partial<MeetingData> = {}): MeetingData {
  return {
    id: 'm1',
    title: '週次定例',
    date: '2026-12-14',
    status: 'done',
    summaryMarkdown: SUMMARY,
    summaryPath: '/out/m1.md',
    ...over,
  } as MeetingData;
}

function Host({ initial, selfNames = [] }: { initial: MeetingData[]; selfNames?: string[] }) {
  const [meetings, setMeetings] = useState(initial);
  return (
    <>
      <TasksView
        meetings={meetings}
        selfNames={selfNames}
        onSelectMeeting={() => {}}
        onUpdateMeeting={(m) => setMeetings((list) => list.map((x) => (x.id === m.id ? m : x)))}
      />
      <pre data-testid="summary">{meetings[0].summaryMarkdown}</pre>
    </>
  );
}

let shell: ScriptedShell;
beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-12-17T10:00:00+09:00') });
  shell = scriptedShell({ answers: { save_summary: { value: null } } });
  setShellAdapter(shell);
});
afterEach(() => vi.useRealTimers());

const saved = () =>
  shell.calls
    .filter((c) => c.op === 'invoke' && c.args[0] === 'save_summary')
    .map((c) => (c.args[1] as { content: string }).content);
const summaryText = () => screen.getByTestId('summary').textContent;

describe('tasks view', () => {
  it('completes a task, writes "[x]" and undoes it', () => {
    render(<Host initial={[meeting()]} />);
    fireEvent.click(screen.getAllByRole('button', { name: '完了にする' })[0]);
    expect(screen.getByRole('status')).toHaveTextContent('タスクを完了しました');
    expect(saved()[0]).toContain('- [x] **田中** 見積を送る\r\n');
    expect(screen.getByRole('tab', { name: /完了済み/ })).toHaveTextContent('1');
    fireEvent.click(screen.getByRole('button', { name: '取り消す' }));
    expect(summaryText()).toBe(SUMMARY);
    expect(saved()).toHaveLength(2);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('deletes a task and restores the summary byte for byte', () => {
    render(<Host initial={[meeting()]} />);
    fireEvent.click(screen.getAllByRole('button', { name: 'タスクを削除' })[0]);
    expect(summaryText()).not.toContain('金額');
    expect(screen.getByRole('status')).toHaveTextContent('タスクを削除しました');
    fireEvent.click(screen.getByRole('button', { name: '取り消す' }));
    expect(summaryText()).toBe(SUMMARY);
    expect(saved()[1]).toBe(SUMMARY);
  });

  it('hides a toast after 6 s; a second one restarts the time', () => {
    render(<Host initial={[meeting()]} />);
    fireEvent.click(screen.getAllByRole('button', { name: '完了にする' })[0]);
    act(() => vi.advanceTimersByTime(4000));
    fireEvent.click(screen.getAllByRole('button', { name: 'タスクを削除' })[0]);
    expect(screen.getByRole('status')).toHaveTextContent('タスクを削除しました');
    act(() => vi.advanceTimersByTime(5900));
    expect(screen.getByRole('status')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(100));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('the period filter hides the only task until "全期間を表示"', () => {
    render(<Host initial={[meeting({ date: '2026-10-01' })]} />);
    expect(screen.getByText('直近30日のタスクはありません。')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '全期間を表示' }));
    expect(screen.getAllByTestId('task-row')).toHaveLength(2);
    expect(screen.getByRole('button', { name: /絞り込み/ })).toHaveTextContent('絞り込み: 全期間');
  });

  // aria-checked alone is invisible: the chosen option carries a mark that moves with the choice.
  it.each([
    { group: '担当', chosen: '自分', pick: 'すべて' },
    { group: '期間', chosen: '直近30日', pick: '全期間' },
    { group: 'プロジェクト', chosen: 'すべて', pick: '未設定' },
  ])('the filter group $group marks $chosen, then $pick', ({ group, chosen, pick }) => {
    render(<Host initial={[meeting()]} selfNames={['田中']} />);
    fireEvent.click(screen.getByRole('button', { name: /絞り込み/ }));
    const marked = () =>
      within(screen.getByRole('radiogroup', { name: group }))
        .getAllByRole('radio')
        .filter((option) => within(option).getByTestId('choice-mark').textContent === '✓')
        .map((option) => option.textContent);
    expect(marked()).toEqual([`✓${chosen}`]);
    fireEvent.click(
      within(screen.getByRole('radiogroup', { name: group })).getByRole('radio', { name: pick }),
    );
    expect(marked()).toEqual([`✓${pick}`]);
  });

  it('starts on the own tasks with self names, and the filter panel closes on an outside press', () => {
    render(<Host initial={[meeting()]} selfNames={['田中']} />);
    expect(screen.getAllByTestId('task-row')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: /絞り込み/ }));
    const owner = screen.getByRole('radiogroup', { name: '担当' });
    fireEvent.click(within(owner).getByRole('radio', { name: 'すべて' }));
    expect(screen.getAllByTestId('task-row')).toHaveLength(2);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('radiogroup', { name: '担当' })).toBeNull();
  });
});

describe('a heavy user', () => {
  it('thousands of tasks over all time draw only a window of rows; a tick still shows', () => {
    // The test page has no layout: the scrolling box is given a screen's height, a row its own.
    vi.spyOn(Element.prototype, 'clientHeight', 'get').mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(48);
    const meetings = Array.from({ length: 600 }, (_, i) =>
      meeting({ id: `m${i}`, summaryPath: `/out/m${i}.md`, date: '2020-01-01' }),
    );
    render(<Host initial={meetings} />);
    fireEvent.click(screen.getByRole('button', { name: '全期間を表示' }));
    const rows = screen.getAllByTestId('task-row');
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(100);
    fireEvent.click(within(rows[0]).getByRole('button', { name: '完了にする' }));
    expect(summaryText()).toContain('- [x] **田中** 見積を送る');
    vi.restoreAllMocks();
  });
});
