import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedShell } from '../../../tests/support/scriptedShell';
import { setShellAdapter } from '../../bridge';
import type { ScriptedShell } from '../../bridge/scripted';
import type { FolderData, MeetingData } from '../../types/records';
import { ProjectOverview } from './ProjectOverview';

const folder = { id: 'f1', name: '定例' } as FolderData;
const summary = (...items: string[]) =>
  `## アクションアイテム\n${items.join('\n')}\n## 決定事項\n- 予算を承認\n- 特になし`;

function meeting(id: string, date: string, body: string, status = 'done'): MeetingData {
  return {
    id,
    title: id === 'p' ? '' : `会議${id}`,
    date,
    status,
    folderId: 'f1',
    summaryMarkdown: body,
    summaryPath: `/out/${id}.md`,
  } as MeetingData;
}

let shell: ScriptedShell;
beforeEach(() => {
  shell = scriptedShell({ answers: { save_summary: { value: null } } });
  setShellAdapter(shell);
});

describe('project page', () => {
  it('a project whose only meeting is processing has no carry-over but lists the meeting', () => {
    render(
      <ProjectOverview
        folder={folder}
        meetings={[meeting('p', '2026-12-15T10:00:00+09:00', '', 'processing')]}
        onRecord={() => {}}
        onSelectMeeting={() => {}}
      />,
    );
    expect(screen.getByText('まだ会議なし')).toBeInTheDocument();
    expect(screen.getByText('前回の続きは、会議が溜まるとここに出ます')).toBeInTheDocument();
    expect(screen.getByText('このプロジェクトは、これから育ちます')).toBeInTheDocument();
    const row = screen.getByTestId('project-log-row');
    expect(row).toHaveTextContent('タイトル未設定');
  });

  it('closes a promise from the carry-over dialog and saves the summary', () => {
    const onUpdate = vi.fn();
    const onRecord = vi.fn();
    render(
      <ProjectOverview
        folder={folder}
        meetings={[
          meeting('a', '2026-12-08T10:00:00+09:00', summary('- [ ] **田中** 見積を送る')),
          meeting('b', '2026-12-15T10:00:00+09:00', summary('- [ ] **佐藤** 議題を集める')),
        ]}
        onRecord={onRecord}
        onSelectMeeting={() => {}}
        onUpdateMeeting={onUpdate}
      />,
    );
    expect(screen.getByText('最終会議 2026年12月15日 · 会議 2 回')).toBeInTheDocument();
    expect(screen.getByText('前回から：新しい約束 +1')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '録音' }));
    expect(onRecord).toHaveBeenCalledWith('f1');
    fireEvent.click(screen.getByRole('button', { name: /前回の続き/ }));
    const dialog = screen.getByRole('dialog', { name: '前回の続き' });
    expect(dialog).toHaveTextContent('直近3回の会議の未完了 2 · 決定 2');
    fireEvent.click(within(dialog).getAllByRole('button', { name: '完了にする' })[1]);
    expect(onUpdate.mock.calls[0][0].summaryMarkdown).toContain('- [x] **田中** 見積を送る');
    const saved = shell.calls.filter((c) => c.op === 'invoke' && c.args[0] === 'save_summary');
    expect(saved[0].args[1]).toMatchObject({ path: '/out/a.md' });
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('searches the minutes and transcripts of this project; a new project starts with no query', async () => {
    const onSelect = vi.fn();
    const searched: string[] = [];
    // The native search: /t/b.txt holds "冒頭\n見積の金額を確認".
    const search = (_id: number, query: string, paths: string[]) => {
      searched.push(...paths);
      return Promise.resolve(
        paths.flatMap((path, index) =>
          path === '/t/b.txt' && query === '見積'
            ? [{ index, lineNo: 2, line: '見積の金額を確認', matchStart: 0, matchEnd: 2 }]
            : [],
        ),
      );
    };
    const a = meeting('a', '2026-12-08T10:00:00+09:00', summary('- [ ] **田中** 見積を送る'));
    const b = { ...meeting('b', '2026-12-15T10:00:00+09:00', ''), transcriptPath: '/t/b.txt' };
    const props = { onRecord: () => {}, onSelectMeeting: onSelect, searchTranscripts: search };
    const view = render(<ProjectOverview folder={folder} meetings={[a, b]} {...props} />);
    const field = screen.getByRole('textbox', { name: 'このプロジェクトの議事録を検索' });
    fireEvent.change(field, { target: { value: ' 見積 ' } });
    // Summary hits show at once; the transcript's hit follows once its search answers.
    await waitFor(() => expect(screen.getAllByTestId('search-hit')).toHaveLength(2), {
      timeout: 2000,
    });
    const hits = screen.getAllByTestId('search-hit');
    // Summaries first, then transcripts; the log rows give way to the hits.
    expect(hits.map((h) => h.textContent)).toEqual([
      expect.stringContaining('見積を送る'),
      expect.stringContaining('見積の金額を確認'),
    ]);
    expect(screen.queryByTestId('project-log-row')).toBeNull();
    expect(searched).toEqual(['/t/b.txt']);
    fireEvent.click(hits[1]);
    expect(onSelect).toHaveBeenCalledWith('b', {
      source: 'transcript',
      query: '見積',
      line: '見積の金額を確認',
      lineNo: 2,
    });

    fireEvent.click(screen.getByRole('button', { name: '検索をクリア' }));
    expect(field).toHaveValue('');
    await screen.findAllByTestId('project-log-row', {}, { timeout: 2000 });

    fireEvent.change(field, { target: { value: '見積' } });
    const other = { id: 'f2', name: '採用' } as FolderData;
    const c = { ...meeting('c', '2026-12-16T10:00:00+09:00', '- 見積'), folderId: 'f2' };
    await act(async () => {
      view.rerender(<ProjectOverview folder={other} meetings={[c]} {...props} />);
    });
    expect(screen.getByRole('textbox', { name: 'このプロジェクトの議事録を検索' })).toHaveValue('');
    expect(screen.getAllByTestId('project-log-row')).toHaveLength(1);
  });
});
