import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { scriptedShell } from '../../../../tests/support/scriptedShell';
import { mainAppServices, MainAppServicesContext } from '../../../app/mainAppServices';
import { setShellAdapter } from '../../../bridge';
import type { ScriptedAnswer } from '../../../bridge/scripted';
import type { MeetingData, ParticipantData } from '../../../types/records';
import { MeetingDetailView, type MeetingDetailViewProps } from '../MeetingDetailView';
import { FINISHING_DISMISSED_KEY } from './finishingChecklist';
import { type SearchJump, shownLineOfHit } from './searchJump';
import { UNPLACEABLE_TEXT } from './SummaryPanel';

const SUMMARY = [
  '## 決定事項',
  '- 予算を承認',
  '',
  '## アクションアイテム',
  '- [ ] **田中** 見積を送る',
  '- [ ] **鈴木** 議事録を共有',
  '  社内と社外の両方',
  '',
  '## 補足',
  '- **田中**: 資料を作製',
  '',
  '前<br>後',
].join('\n');

const TRANSCRIPT = [
  '田中: おはようございます',
  '鈴木: 予算は来週に決めます',
  '田中: 了解です',
].join('\n');

const named = (name: string, i: number): ParticipantData => ({
  id: `SPEAKER_0${i}`,
  name,
  originalName: `SPEAKER_0${i}`,
});

const meeting = (extra: Partial<MeetingData> = {}): MeetingData => ({
  duration: '30:00',
  id: 'm1',
  title: '週次定例',
  date: '2026-12-17T10:00:00+09:00',
  audioPath: '/o/m1.wav',
  status: 'done',
  participants: [named('田中', 0), named('鈴木', 1)],
  summaryMarkdown: SUMMARY,
  summaryPath: '/o/m1.md',
  transcriptPath: '/o/m1.txt',
  ...extra,
});

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

function setup(
  given: Partial<MeetingData> = {},
  overrides: Partial<MeetingDetailViewProps> = {},
  answers: Record<string, ScriptedAnswer> = {},
) {
  const shell = scriptedShell({
    answers: {
      file_exists: { value: true },
      read_speaker_samples: { value: {} },
      read_line_times: { value: null },
      read_transcript: { value: TRANSCRIPT },
      load_dictionary: { value: { terms: { 作製: '作成' }, people: {} } },
      save_summary: { value: null },
      ...answers,
    },
  });
  setShellAdapter(shell);
  const prompts: unknown[] = [];
  const services = mainAppServices({
    renderCorrectionPrompt: (pairs) => {
      prompts.push(pairs);
      return <span>prompt</span>;
    },
  });
  const updates: MeetingData[] = [];
  let setJump: (jump: SearchJump | null) => void = () => {};
  const handled = vi.fn();
  function Harness() {
    const [m, setM] = useState(() => meeting(given));
    const [jump, setJumpState] = useState<SearchJump | null>(null);
    setJump = setJumpState;
    return (
      <MainAppServicesContext.Provider value={services}>
        <MeetingDetailView
          meeting={m}
          folders={[]}
          onUpdate={(next) => {
            updates.push(next);
            setM(next);
          }}
          onUpdateNotes={vi.fn()}
          onTranscriptEdited={vi.fn()}
          onDelete={vi.fn()}
          recordingStartedAt={null}
          searchJump={jump}
          onSearchJumpHandled={() => {
            handled();
            setJumpState(null);
          }}
          onCreateFolder={vi.fn()}
          doneCount={1}
          projectMeetings={[]}
          {...overrides}
        />
      </MainAppServicesContext.Provider>
    );
  }
  render(<Harness />);
  const saved = () =>
    shell.calls
      .filter((c) => c.op === 'invoke' && c.args[0] === 'save_summary')
      .map((c) => (c.args[1] as { content: string }).content);
  return {
    shell,
    prompts,
    updates,
    saved,
    handled,
    jump: (j: SearchJump) => act(() => setJump(j)),
  };
}

const tab = (name: RegExp) => screen.getByRole('tab', { name });
// A block shows its formatting, so its text may span several elements.
const editBlock = (text: string, next: string) => {
  const blocks = screen.getAllByTitle('クリックして編集');
  fireEvent.click(blocks.find((b) => b.textContent === text)!);
  const area = screen.getByRole('textbox');
  fireEvent.change(area, { target: { value: next } });
  fireEvent.keyDown(area, { key: 'Enter' });
};

describe('tabs and action items', () => {
  it('a summary that is only an action section: empty summary panel, items in the first tab', async () => {
    setup({ summaryMarkdown: '## アクションアイテム\n- [ ] **田中** 見積を送る' });
    expect(tab(/アクションアイテム/)).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByText('見積を送る')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '文字起こしを閉じる' })).toBeNull();
    fireEvent.click(tab(/AI要約/));
    const panel = screen.getByTestId('summary-panel');
    expect(panel.querySelectorAll('p, li')).toHaveLength(0);
    expect(screen.getByRole('button', { name: '文字起こしを見る' })).toBeInTheDocument();
  });

  it('without a summary: opens on the summary tab with the transcript open and the banner', async () => {
    setup({ summaryMarkdown: undefined, summaryError: 'boom' });
    expect(tab(/AI要約/)).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByText('AI要約はまだありません')).toBeInTheDocument();
    expect(await screen.findByText('予算は来週に決めます', { exact: false })).toBeInTheDocument();
    expect(
      screen.getByText('文字起こしは完了しましたが、AI要約の生成に失敗しました'),
    ).toBeInTheDocument();
  });

  it('ticking item 2 of 2 writes "- [x]" on that line only and the count falls', async () => {
    const { saved } = setup();
    expect(within(tab(/アクションアイテム/)).getByText('2')).toBeInTheDocument();
    const items = screen.getAllByRole('checkbox');
    expect(items[1]).toHaveTextContent('社内と社外の両方');
    fireEvent.keyDown(items[1]!, { key: ' ' });
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0]).toBe(SUMMARY.replace('- [ ] **鈴木**', '- [x] **鈴木**'));
    expect(within(tab(/アクションアイテム/)).getByText('1')).toBeInTheDocument();
    expect(screen.getAllByRole('checkbox')[1]).toHaveAttribute('aria-checked', 'true');
  });
});

describe('summary corrections', () => {
  it('「田中: 資料を作成」 lands in the bold line and offers 作製 → 作成', async () => {
    const { saved, prompts } = setup();
    fireEvent.click(tab(/AI要約/));
    editBlock('田中: 資料を作製', '田中: 資料を作成');
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0]).toContain('- **田中**: 資料を作成');
    expect(saved()[0]).not.toContain('作製');
    expect(prompts.at(-1)).toEqual([{ wrong: '作製', correct: '作成' }]);
    expect(screen.getByTestId('summary-correction-prompt')).toHaveTextContent('prompt');
  });

  it('an edit that cannot be placed shows the old text and the note, and saves nothing', async () => {
    const { saved, updates } = setup();
    fireEvent.click(tab(/AI要約/));
    editBlock('前後', '前と後');
    expect(await screen.findByText(UNPLACEABLE_TEXT)).toBeInTheDocument();
    expect(screen.getByText('前後')).toBeInTheDocument();
    expect(saved()).toEqual([]);
    expect(updates).toEqual([]);
    fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: '閉じる' }));
    expect(screen.queryByText(UNPLACEABLE_TEXT)).toBeNull();
  });
});

describe('finishing checklist', () => {
  it('three labels, two named 田中: one name is missing', async () => {
    setup({ participants: [named('田中', 0), named('田中', 1), named('SPEAKER_02', 2)] });
    const card = await screen.findByRole('region', { name: '議事録の仕上げ' });
    expect(within(card).getByText('1 人の名前がまだありません')).toBeInTheDocument();
    expect(within(card).getByRole('button', { name: '話した言葉から付ける' })).toBeInTheDocument();
  });

  it('the last item done is struck for 900 ms, then the card is gone for that meeting', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    setup();
    const card = await screen.findByRole('region', { name: '議事録の仕上げ' });
    expect(within(card).getByText('約束を 1 つチェックしてみる')).toBeInTheDocument();
    fireEvent.click(screen.getAllByRole('checkbox')[0]!);
    expect(screen.getByTestId('checklist-promise')).toHaveAttribute('data-done', 'true');
    await act(async () => vi.advanceTimersByTime(950));
    expect(screen.queryByRole('region', { name: '議事録の仕上げ' })).toBeNull();
    expect(JSON.parse(localStorage.getItem(FINISHING_DISMISSED_KEY)!)).toEqual(['m1']);
  });

  it.each([
    ['an empty dictionary', { value: { terms: {}, people: {} } }, true],
    ['a failed read', { error: 'unreadable' }, false],
  ] as [string, ScriptedAnswer, boolean][])('%s: dict item shown %s', async (_, answer, shown) => {
    setup({}, {}, { load_dictionary: answer });
    await screen.findByRole('region', { name: '議事録の仕上げ' });
    await act(async () => {});
    expect(screen.queryByText('よく間違う言葉を 1 つ辞書に入れる') !== null).toBe(shown);
  });
});

describe('search jump', () => {
  it('to a transcript line: the transcript opens, the line flashes 2400 ms, handled is called', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { jump, handled } = setup();
    await jump({ source: 'transcript', query: '予算', line: '予算は来週に決めます' });
    expect(tab(/AI要約/)).toHaveAttribute('aria-selected', 'true');
    await act(async () => vi.advanceTimersByTime(750));
    expect(handled).toHaveBeenCalledTimes(1);
    const line = screen
      .getAllByTestId('transcript-line')
      .find((l) => l.textContent?.includes('予算は来週'))!;
    expect(line).toHaveClass('search-highlight-flash');
    await act(async () => vi.advanceTimersByTime(2400));
    expect(line).not.toHaveClass('search-highlight-flash');
  });

  // Lines 1, 3 and 5 of the file are shown as lines 0, 1 and 2: blank lines are not shown.
  const SPOKEN = ['田中: 来期の予算について話します', '', '佐藤: 予算', '', '田中: 予算'].join(
    '\n',
  );
  it.each([
    ['a speaker line', 1, '田中: 来期の予算について話します', 0],
    ['the same words under another speaker', 5, '田中: 予算', 2],
    ['a line after blank lines', 3, '佐藤: 予算', 1],
  ])('to %s: lands on that shown line', async (_case, lineNo, line, shown) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { jump } = setup({}, {}, { read_transcript: { value: SPOKEN } });
    await jump({ source: 'transcript', query: '予算', line, lineNo });
    await act(async () => vi.advanceTimersByTime(750));
    const lines = screen.getAllByTestId('transcript-line');
    expect(lines.map((l) => l.classList.contains('search-highlight-flash'))).toEqual(
      [0, 1, 2].map((i) => i === shown),
    );
  });

  it.each([
    ['counts blank and \\r\\n lines', 'a\r\n\r\n b\n\nc', 5, 'c', 2],
    ['a line that changed since the search', 'a\nb', 2, 'x', null],
    ['a line number past the end', 'a\nb', 3, 'b', null],
    ['a blank line', 'a\n\nb', 2, '', null],
  ])('shownLineOfHit %s', (_case, text, lineNo, line, expected) => {
    expect(shownLineOfHit(text, lineNo, line)).toBe(expected);
  });

  it('to a transcript that takes longer to read than the pause: lands once it is read', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const slow = () => new Promise((resolve) => setTimeout(() => resolve(TRANSCRIPT), 1500));
    const { jump, handled } = setup({}, {}, { read_transcript: { run: slow } });
    await jump({
      source: 'transcript',
      query: '予算',
      line: '鈴木: 予算は来週に決めます',
      lineNo: 2,
    });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(handled).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    // The transcript's view is loaded on demand: on a busy machine it may draw the line a
    // little after the read.
    await waitFor(() => expect(handled).toHaveBeenCalledTimes(1));
    const flashed = screen
      .getAllByTestId('transcript-line')
      .filter((l) => l.classList.contains('search-highlight-flash'));
    expect(flashed.map((l) => l.dataset.index)).toEqual(['1']);
  });

  it('a missing section still reports the jump handled', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { jump, handled } = setup({ transcriptPath: undefined });
    await jump({ source: 'transcript', query: '予算', line: '' });
    await act(async () => vi.advanceTimersByTime(750));
    expect(handled).toHaveBeenCalledTimes(1);
  });
});
