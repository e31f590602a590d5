import { describe, expect, it, vi } from 'vitest';
import {
  applySummaryEdit,
  applyTranscriptLineEdit,
  blockKey,
  blockLineRange,
  locateSummaryEdit,
  markdownPlainText,
  patchMarkdownBlock,
  replaceWholeWord,
} from './textCorrections';

describe('applyTranscriptLineEdit', () => {
  it('spreads a whole-word fix to free-standing occurrences, never to labels', () => {
    const lines = [
      'SPEAKER_00: 議事録を作製します',
      '作製: 作製の手順です',
      'SPEAKER_01: 試作製品と作製所、それから作製。',
      '作製は来週',
    ];
    const edit = applyTranscriptLineEdit(lines, 0, '議事録を作製します', '議事録を作成します');
    expect(edit.pairs).toEqual([{ wrong: '作製', correct: '作成' }]);
    expect(edit.lines).toEqual([
      'SPEAKER_00: 議事録を作成します',
      '作製: 作成の手順です',
      'SPEAKER_01: 試作製品と作製所、それから作成。',
      '作成は来週',
    ]);
  });

  it('keeps pairs that are not spread, and edits a line without a label whole', () => {
    const lines = ['メモ: 会議の前に', 'SPEAKER_00: ありがとう'];
    const none = applyTranscriptLineEdit(lines, 1, 'ありがとう', 'ありがとうございます');
    expect(none).toEqual({
      lines: ['メモ: 会議の前に', 'SPEAKER_00: ありがとうございます'],
      pairs: [],
    });
    const plain = applyTranscriptLineEdit(['前置きの行', 'A: 行'], 0, '前置きの行', '前書きの行');
    expect(plain.lines).toEqual(['前書きの行', 'A: 行']);
  });

  // A line edit keeps one line, so the file keeps its line count and the line times still fit.
  it.each([
    ['a typed break', '予算は\n来週', 'SPEAKER_00: 予算は 来週'],
    ['a Windows break', '予算は\r\n来週', 'SPEAKER_00: 予算は 来週'],
    ['pasted paragraphs', '予算は  \r\n\r\n  来週\nに決める', 'SPEAKER_00: 予算は 来週 に決める'],
    ['a break at the end', '予算は来週\n', 'SPEAKER_00: 予算は来週'],
  ])('%s becomes a space', (_case, typed, expected) => {
    const lines = ['SPEAKER_00: 予算は再来週', 'SPEAKER_01: はい'];
    const edit = applyTranscriptLineEdit(lines, 0, '予算は再来週', typed);
    expect(edit.lines).toEqual([expected, 'SPEAKER_01: はい']);
    expect(edit.lines.join('\n').split('\n')).toHaveLength(lines.length);
  });

  it.each([
    ['ab・ab', 'ab', 'X', 'X・X'],
    ['aaa', 'aa', 'b', 'aaa'],
    ['(aa)(aa)', 'aa', 'b', '(b)(b)'],
    ['田中: 見積 見積書', '見積', '見積り', '田中: 見積り 見積書'],
  ])('replaceWholeWord(%s, %s -> %s)', (line, wrong, correct, expected) => {
    expect(replaceWholeWord(line, wrong, correct)).toBe(expected);
  });
});

describe('markdownPlainText', () => {
  it('drops markers, emphasis and link targets and maps each character to its source', () => {
    const source = '> - [x] **田中**: [資料](https://x.test/a) を `送付`  \n  2. 次 ~~案~~';
    const plain = markdownPlainText(source);
    expect(plain.text).toBe('田中: 資料 を 送付\n次 案');
    expect([...plain.text].map((ch, i) => (ch === '\n' ? '\n' : source[plain.map[i]]))).toEqual([
      ...plain.text,
    ]);
  });
});

describe('patchMarkdownBlock', () => {
  const line = '- **田中**: 見積を送付';
  it.each([
    [
      'an insertion keeps the bold',
      '田中: 見積を送付',
      '田中: 見積書を送付',
      '- **田中**: 見積書を送付',
    ],
    ['a change inside the bold', '田中: 見積を送付', '佐藤: 見積を送付', '- **佐藤**: 見積を送付'],
    ['a change across the bold mark', '田中: 見積を送付', '田口、見積を送付', '- 田口、見積を送付'],
    [
      'an addition at the end',
      '田中: 見積を送付',
      '田中: 見積を送付済み',
      '- **田中**: 見積を送付済み',
    ],
  ])('%s', (_case, before, after, expected) => {
    expect(patchMarkdownBlock(line, before, after)).toBe(expected);
  });

  it('finds a changed part by its context when the shown text differs from the source', () => {
    const block = '**注意**: 見積を送付。予算を送付。';
    expect(
      patchMarkdownBlock(block, '注意: 見積を送付。予算を送付', '注意: 見積を送付。予算を送信'),
    ).toBe('**注意**: 見積を送付。予算を送信。');
  });

  it.each([
    [
      'ambiguous up to 8 characters of context',
      '見積を送付します。見積を送付します。見積を送付します。見積を送付します。',
      '見積を送付します。見積を送付します。',
      '見積を送信します。見積を送付します。',
    ],
    ['the context is not in the source', '別の文です', '見積を送付', '見積を送信'],
    ['the only occurrence holds markup', '**田中**と**田中**さん*', '田中*', '田口*'],
  ])('gives up: %s', (_case, block, before, after) => {
    expect(patchMarkdownBlock(block, before, after)).toBeNull();
  });
});

describe('locateSummaryEdit', () => {
  const summary = [
    '## 決定事項',
    '- 予算を承認',
    '## アクションアイテム',
    '- [ ] **田中** 見積を送る',
    '## 次回',
    '来週の会議で確認',
  ].join('\n');
  // The rendered text is the summary without lines 2-3: its line 3 is the summary's line 5.

  it('places an edit through the rest line map and offers its pair', () => {
    const onSave = vi.fn();
    const onUnplaceable = vi.fn();
    const kind = applySummaryEdit(
      summary,
      { first: 3, last: 3 },
      ' 来週の会議で確認 ',
      '来週の打合せで確認',
      onSave,
      onUnplaceable,
    );
    expect(kind).toBe('apply');
    expect(onSave).toHaveBeenCalledExactlyOnceWith(
      summary.replace('来週の会議で確認', '来週の打合せで確認'),
      [{ wrong: '会議', correct: '打合せ' }],
    );
    expect(onUnplaceable).not.toHaveBeenCalled();
    expect(locateSummaryEdit(summary, { first: 1, last: 1 }, '予算を承認', '予箕を承認')).toEqual({
      kind: 'apply',
      markdown: summary.replace('予算', '予箕'),
      pairs: [{ wrong: '予算', correct: '予箕' }],
    });
  });

  it.each([
    [
      'a block reaching into the action section',
      { first: 1, last: 2 },
      '予算を承認',
      '予算を否決',
      'unlocatable',
    ],
    ['no range', null, '予算を承認', '予算を否決', 'unlocatable'],
    ['an emptied text', { first: 1, last: 1 }, '予算を承認', '  ', 'unlocatable'],
    ['a line past the end', { first: 9, last: 9 }, '予算を承認', '予算を否決', 'unlocatable'],
    ['a text not in the block', { first: 1, last: 1 }, '別の文', '別の文章', 'unlocatable'],
    ['only blanks changed', { first: 1, last: 1 }, '予算を承認 ', '予算を承認', 'unchanged'],
  ])('%s is %s', (_case, range, before, after, kind) => {
    const onSave = vi.fn();
    const onUnplaceable = vi.fn();
    expect(applySummaryEdit(summary, range, before, after, onSave, onUnplaceable)).toBe(kind);
    expect(onSave).not.toHaveBeenCalled();
    expect(onUnplaceable).toHaveBeenCalledTimes(kind === 'unlocatable' ? 1 : 0);
  });
});

it('block ranges come from 1-based renderer positions; keys fall back to the text', () => {
  expect(blockLineRange({ position: { start: { line: 2 }, end: { line: 4 } } })).toEqual({
    first: 1,
    last: 3,
  });
  expect(blockLineRange({})).toBeNull();
  expect(blockKey({ first: 1, last: 3 }, 'x')).toBe('1-3');
  expect(blockKey(null, '予算')).toBe('text:予算');
});
