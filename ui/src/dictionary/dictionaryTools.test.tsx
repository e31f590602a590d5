import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedShell, type SupportScript } from '../../tests/support/scriptedShell';
import { setShellAdapter } from '../bridge';
import type { ScriptedAnswer } from '../bridge/scripted';
import { DictionaryGrowthPanel } from './DictionaryGrowthPanel';
import { DictionaryRegisterPrompt } from './DictionaryRegisterPrompt';
import { DictionarySuggestionBanner, SCAN_DELAY_MS } from './DictionarySuggestionBanner';
import { MisrecognitionScanPanel } from './MisrecognitionScanPanel';
import { clearSuggestionCache, DISMISSED_KEY } from './suggestions';
import type { DictionaryImpact } from './types';

const OUT = '/home/tester/.tesmera/output';

/** Past transcripts where テスメラ is misheard as テスマラ three times. */
const transcriptFiles = {
  [`${OUT}/transcript_1.txt`]: 'SPEAKER_00: テスメラで録音する。\n'.repeat(10),
  [`${OUT}/transcript_2.txt`]: 'SPEAKER_01: テスメラで録音する。\n'.repeat(10),
  [`${OUT}/transcript_3.txt`]: 'SPEAKER_00: テスマラで録音した。\n'.repeat(3),
  [`${OUT}/summary_1.md`]: 'テスマラ テスマラ テスマラ',
};

function installShell(script: SupportScript) {
  const shell = scriptedShell(script);
  setShellAdapter(shell);
  return shell;
}

function shellWith(answers: Record<string, ScriptedAnswer> = {}) {
  return installShell({
    dataFolder: {
      files: transcriptFiles,
      dictionary: { people: {}, terms: { テシメラ: 'テスメラ' } },
    },
    answers,
  });
}

const calls = (shell: ReturnType<typeof shellWith>, name: string) =>
  shell.calls.filter((c) => c.op === 'invoke' && c.args[0] === name).map((c) => c.args[1]);

/** Lets the bridge's promises and the search settle (timers are fake). */
async function settle() {
  for (let i = 0; i < 20; i++) await act(async () => {});
}

/** The banner's search starts a while after it is shown, unless its list is still fresh. */
async function bannerScanned() {
  await act(() => vi.advanceTimersByTimeAsync(SCAN_DELAY_MS));
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(new Date('2026-12-17T10:00:00+09:00'));
  clearSuggestionCache();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('DictionaryRegisterPrompt', () => {
  const pairs = [{ wrong: 'テスマラ', correct: 'テスメラ' }];

  it('puts the term check refusal in place of the strip and never reports done', async () => {
    const refusal = '正しい表記に誤った表記が含まれているため登録できません。';
    const shell = shellWith({ update_dictionary_term: { error: refusal } });
    const onDone = vi.fn();
    render(<DictionaryRegisterPrompt pairs={pairs} onDone={onDone} />);
    expect(screen.getByText('辞書に登録:')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '登録' }));
    await settle();
    expect(screen.getByTestId('dictionary-register-prompt')).toHaveTextContent(refusal);
    expect(screen.queryByText('辞書に登録:')).toBeNull();
    act(() => vi.advanceTimersByTime(60_000));
    expect(onDone).not.toHaveBeenCalled();
    expect(calls(shell, 'count_term_occurrences')).toEqual([]);
  });

  it.each([
    [
      'past occurrences',
      { value: { files: 2, hits: 5 } },
      '登録しました。過去の議事録 2 本・5 箇所でこの形が出ていました。次回から直ります。',
    ],
    ['none', { value: { files: 0, hits: 0 } }, '登録しました。次回の文字起こしから直ります。'],
    ['a failed count', { error: 'boom' }, '登録しました。次回の文字起こしから直ります。'],
  ] as const)('registers, says so (%s) and reports done 4 s later', async (_case, count, line) => {
    const shell = shellWith({ count_term_occurrences: count });
    const onDone = vi.fn();
    render(<DictionaryRegisterPrompt pairs={pairs} onDone={onDone} />);
    fireEvent.click(screen.getByRole('button', { name: '登録' }));
    await settle();
    expect(calls(shell, 'update_dictionary_term')).toEqual([pairs[0]]);
    expect(screen.getByTestId('dictionary-register-prompt')).toHaveTextContent(line);
    act(() => vi.advanceTimersByTime(3999));
    expect(onDone).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('shows nothing for no pairs; "スキップ" reports done at once', () => {
    shellWith();
    const onDone = vi.fn();
    const { container, rerender } = render(<DictionaryRegisterPrompt pairs={[]} onDone={onDone} />);
    expect(container).toBeEmptyDOMElement();
    rerender(<DictionaryRegisterPrompt pairs={pairs} onDone={onDone} />);
    fireEvent.click(screen.getByRole('button', { name: 'スキップ' }));
    expect(onDone).toHaveBeenCalledTimes(1);
  });
});

async function openBanner() {
  render(<DictionarySuggestionBanner />);
  await bannerScanned();
  const strip = screen.getByTestId('dictionary-suggestion-banner');
  expect(strip).toHaveTextContent(
    'より精度の高い議事録のために — 繰り返し出ている誤変換の候補が 1件 あります',
  );
  fireEvent.click(within(strip).getByRole('button', { name: '確認する' }));
  return screen.getByTestId('dictionary-suggestions');
}

async function scanPanel() {
  const onAdopt = vi.fn();
  render(
    <MisrecognitionScanPanel
      correctTerms={['テスメラ']}
      existingWrongs={['テシメラ']}
      onAdopt={onAdopt}
    />,
  );
  fireEvent.click(screen.getByRole('button', { name: '過去の議事録から候補を探す' }));
  expect(screen.getByRole('button', { name: '解析中...' })).toBeDisabled();
  await settle();
  return onAdopt;
}

describe('DictionarySuggestionBanner', () => {
  it('registers a suggestion and says how often the form occurred', async () => {
    const shell = shellWith();
    const dialog = await openBanner();
    const row = within(dialog).getByTestId('dictionary-suggestion');
    expect(row).toHaveTextContent('テスマラ → テスメラ 誤3回');
    expect(within(row).getByText(/^例:/)).toHaveAttribute(
      'title',
      expect.stringContaining('テスマラで録音した。'),
    );
    fireEvent.click(within(row).getByRole('button', { name: '登録' }));
    await settle();
    expect(calls(shell, 'update_dictionary_term')).toEqual([
      { wrong: 'テスマラ', correct: 'テスメラ' },
    ]);
    expect(within(dialog).getByTestId('dictionary-registered')).toHaveTextContent(
      'テスマラ → テスメラ を登録しました。過去の議事録 1 本・3 箇所でこの形が出ていました。次回から直ります。',
    );
    expect(within(dialog).queryByTestId('dictionary-suggestion')).toBeNull();
    expect(screen.queryByTestId('dictionary-suggestion-banner')).toBeNull();
  });

  it('shows a refused registration in the dialog and keeps the candidate', async () => {
    shellWith({ update_dictionary_term: { error: '数字を含む語は登録できません。' } });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const dialog = await openBanner();
    fireEvent.click(within(dialog).getByRole('button', { name: '登録' }));
    await settle();
    expect(within(dialog).getByRole('alert')).toHaveTextContent('数字を含む語は登録できません。');
    expect(within(dialog).getByTestId('dictionary-suggestion')).toBeInTheDocument();
    expect(error).toHaveBeenCalledWith(
      'dictionary update failed',
      '数字を含む語は登録できません。',
    );
  });

  it('searches only once the meeting it stands on has had time to open', async () => {
    const shell = shellWith();
    render(<DictionarySuggestionBanner />);
    await act(() => vi.advanceTimersByTimeAsync(SCAN_DELAY_MS - 1));
    expect(calls(shell, 'read_all_transcripts')).toHaveLength(0);
    await bannerScanned();
    expect(calls(shell, 'read_all_transcripts')).toHaveLength(1);
    expect(screen.getByTestId('dictionary-suggestion-banner')).toBeInTheDocument();
  });

  it('runs the search once for banners opened within ten minutes', async () => {
    const shell = shellWith();
    const view = render(<DictionarySuggestionBanner />);
    await bannerScanned();
    view.unmount();
    act(() => vi.advanceTimersByTime(9 * 60_000));
    render(<DictionarySuggestionBanner />);
    await bannerScanned();
    expect(screen.getByTestId('dictionary-suggestion-banner')).toBeInTheDocument();
    expect(calls(shell, 'read_all_transcripts')).toHaveLength(1);
    act(() => vi.advanceTimersByTime(60_000));
    render(<DictionarySuggestionBanner />);
    await bannerScanned();
    expect(calls(shell, 'read_all_transcripts')).toHaveLength(2);
  });

  it('"✕" hides the banner on every meeting until the date changes', async () => {
    shellWith();
    const first = render(<DictionarySuggestionBanner />);
    await bannerScanned();
    fireEvent.click(screen.getByRole('button', { name: '今日は表示しない' }));
    expect(screen.queryByTestId('dictionary-suggestion-banner')).toBeNull();
    first.unmount();
    const second = render(<DictionarySuggestionBanner />);
    await bannerScanned();
    expect(screen.queryByTestId('dictionary-suggestion-banner')).toBeNull();
    second.unmount();
    vi.setSystemTime(new Date('2026-12-18T00:00:01+09:00'));
    render(<DictionarySuggestionBanner />);
    await bannerScanned();
    expect(screen.getByTestId('dictionary-suggestion-banner')).toBeInTheDocument();
  });

  it('says nothing when the search fails', async () => {
    shellWith({ read_all_transcripts: { error: 'ファイルの読み込みに失敗しました。' } });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { container } = render(<DictionarySuggestionBanner />);
    await bannerScanned();
    expect(container).toBeEmptyDOMElement();
    expect(error).toHaveBeenCalledWith(
      'dict suggest scan failed',
      'ファイルの読み込みに失敗しました。',
    );
  });
});

describe('dismissals', () => {
  it('a pair dismissed in the banner stays out of the settings scan', async () => {
    shellWith();
    const dialog = await openBanner();
    fireEvent.click(within(dialog).getByRole('button', { name: '表示しない' }));
    expect(JSON.parse(localStorage.getItem(DISMISSED_KEY)!)).toEqual(['テスマラ→テスメラ']);
    expect(screen.queryByTestId('dictionary-suggestion-banner')).toBeNull();
    await scanPanel();
    expect(screen.queryByTestId('scan-candidate')).toBeNull();
    expect(screen.getByText('新しい候補は見つかりませんでした。')).toBeInTheDocument();
  });

  it('a pair ignored in the settings scan stays out of the banner', async () => {
    shellWith();
    await scanPanel();
    const row = screen.getByTestId('scan-candidate');
    expect(row).toHaveTextContent('テスマラ → テスメラ過去の議事録に 3回 ・正しい表記は 20回');
    fireEvent.click(within(row).getByRole('button', { name: '無視' }));
    render(<DictionarySuggestionBanner />);
    await bannerScanned();
    expect(screen.queryByTestId('dictionary-suggestion-banner')).toBeNull();
  });

  it('counts as none a stored value that is not a list', async () => {
    localStorage.setItem(DISMISSED_KEY, '{"テスマラ→テスメラ":true}');
    shellWith();
    await openBanner();
  });
});

describe('MisrecognitionScanPanel', () => {
  it('hands an adopted candidate to the settings and counts it', async () => {
    shellWith({
      suggest_dictionary_kanji: {
        value: [
          // Kept: an unknown pair with a kanji.
          {
            wrong: '議事碌',
            correct: '議事録',
            wrong_count: 2,
            correct_count: 40,
            slot_variety: 2,
            person_like: false,
          },
          // Dropped: a person's name.
          {
            wrong: '田仲さん',
            correct: '田中さん',
            wrong_count: 3,
            correct_count: 30,
            slot_variety: 2,
            person_like: true,
          },
        ],
      },
    });
    const onAdopt = await scanPanel();
    const rows = screen.getAllByTestId('scan-candidate');
    expect(rows.map((r) => r.firstElementChild!.firstElementChild!.textContent)).toEqual([
      '議事碌 → 議事録',
      'テスマラ → テスメラ',
    ]);
    fireEvent.click(within(rows[0]).getByRole('button', { name: '追加' }));
    expect(onAdopt).toHaveBeenCalledWith('議事碌', '議事録');
    expect(screen.getAllByTestId('scan-candidate')).toHaveLength(1);
    expect(screen.getByText('1件を辞書に追加しました')).toBeInTheDocument();
  });
});

describe('DictionaryGrowthPanel', () => {
  const impact = (monthly: DictionaryImpact['monthly']): DictionaryImpact => ({
    terms: 1234,
    corrections: 56789,
    voices: 3,
    transcripts: 42,
    monthly,
    top: [{ wrong: 'テスマラ', correct: 'テスメラ', count: 31 }],
  });

  it('shows the figures, and the chart only from two months on', async () => {
    let answer = impact([{ month: '2026-11', count: 4 }]);
    installShell({ answers: { dictionary_impact: { run: () => answer } } });
    const first = render(<DictionaryGrowthPanel />);
    expect(screen.getByText('数えています…')).toBeInTheDocument();
    await settle();
    const panel = screen.getByTestId('dictionary-growth');
    for (const text of [
      '1,234語',
      '覚えた言葉',
      '3人',
      '56,789箇所',
      'いまの辞書が効く',
      'よく効いている言葉',
    ])
      expect(panel).toHaveTextContent(text);
    expect(panel).toHaveTextContent(
      'いまの辞書なら、これまでの文字起こし 42 件のうち 56,789 箇所が正しい表記になります。',
    );
    expect(screen.queryByTestId('dictionary-growth-chart')).toBeNull();
    first.unmount();
    answer = impact([
      { month: '2026-10', count: 0 },
      { month: '2026-12', count: 0 },
    ]);
    render(<DictionaryGrowthPanel />);
    await settle();
    const chart = screen.getByTestId('dictionary-growth-chart');
    expect(chart).toHaveTextContent('2026/102026/12');
    expect(chart.querySelector('polyline')).toHaveAttribute('points', '0.00,30.00 100.00,30.00');
  });

  it('is not shown at all when the statistics fail', async () => {
    installShell({ answers: { dictionary_impact: { error: 'boom' } } });
    const { container } = render(<DictionaryGrowthPanel />);
    await settle();
    expect(container).toBeEmptyDOMElement();
  });
});
