import { describe, expect, it } from 'vitest';
import {
  completeAllActionItems,
  deleteActionItem,
  matchActionLine,
  parseActionItems,
  toggleActionItem,
  type SummaryActionItem,
} from './actionItems';

const text = (...lines: string[]) => lines.join('\n');
const item = (
  assignee: string,
  title: string,
  lineIndex: number,
  checked = false,
  detail = '',
): SummaryActionItem => ({ checked, assignee, title, detail, lineIndex });

describe('parseActionItems', () => {
  it.each<{
    case: string;
    summary: string;
    items: SummaryActionItem[];
    rest: string;
    map: number[];
  }>([
    {
      case: 'one item with an indented detail; the rest keeps the next heading onward',
      summary: text(
        '# 定例会議',
        '## アクションアイテム',
        '- [ ] **田中** 見積を送る',
        '  期限: 金曜',
        '## 次回',
        '来週',
      ),
      items: [item('田中', '見積を送る', 2, false, '期限: 金曜')],
      rest: text('# 定例会議', '## 次回', '来週'),
      map: [0, 4, 5],
    },
    {
      case: 'upper-case X, no bold assignee, indented item, level-1 and level-4 headings',
      summary: text(
        '### アクションアイテム（担当・期限）',
        '- [X] **田中** 済',
        '- [ ] 田中 見積',
        ' - [ ] **佐藤** 字下げ',
        '- [x]  **鈴木**   資料 を 作る  ',
        '\t連絡先: 山田',
        '',
        '   ',
        '    予算: 未定\r',
        '# 大見出し',
        '#### 小見出し',
        '-  [ ] **x** two blanks',
        '- [ ] **** empty bold',
        '- [ ] **高橋**',
        '- [ ] **a** **b** c',
      ),
      items: [
        item('鈴木', '資料 を 作る', 4, true, '連絡先: 山田\n予算: 未定'),
        item('a', '**b** c', 14),
      ],
      rest: '',
      map: [],
    },
    {
      case: 'two action headings: items of both, lines between them stay in the rest',
      summary: text(
        '## アクションアイテム',
        '- [ ] **田中** 一つ目',
        'メモ',
        '## アクションアイテム（追加）',
        '- [x] **佐藤** 二つ目',
        '### 決定事項',
        '- [ ] **鈴木** 項目ではない',
      ),
      items: [item('田中', '一つ目', 1), item('佐藤', '二つ目', 4, true)],
      rest: text(
        '## アクションアイテム',
        '- [ ] **田中** 一つ目',
        'メモ',
        '### 決定事項',
        '- [ ] **鈴木** 項目ではない',
      ),
      map: [0, 1, 2, 5, 6],
    },
    {
      case: 'no action heading: no items, the whole text untouched, identity map',
      summary: text(
        '',
        '# 会議',
        '- [ ] **田中** 見積',
        '##アクションアイテム',
        '#### アクションアイテム',
        '',
      ),
      items: [],
      rest: text(
        '',
        '# 会議',
        '- [ ] **田中** 見積',
        '##アクションアイテム',
        '#### アクションアイテム',
        '',
      ),
      map: [0, 1, 2, 3, 4, 5],
    },
    {
      case: 'blank lines before the first kept line shift the map by exactly those lines',
      summary: text(
        '',
        '  ',
        '\t',
        '## アクションアイテム',
        '- [ ] **田中** 見積',
        '## 次回',
        '',
        '本文',
      ),
      items: [item('田中', '見積', 4)],
      rest: text('## 次回', '', '本文'),
      map: [5, 6, 7],
    },
    {
      case: 'leading blanks on the first kept line itself shift nothing more',
      summary: text('', '  前文  ', '', '## アクションアイテム', '- [ ] **田中** 見積'),
      items: [item('田中', '見積', 4)],
      rest: '前文',
      map: [1, 2],
    },
    {
      case: 'CRLF text reads like LF text: blank "\\r" lines trimmed, a bare "##" ends nothing',
      summary: '\r\n\r\n## アクションアイテム\r\n##\r\n- [ ] **田中** 見積\r\n## 次回\r\n本文\r\n',
      items: [item('田中', '見積', 4)],
      rest: '## 次回\r\n本文',
      map: [5, 6, 7],
    },
  ])('$case', ({ summary, items, rest, map }) => {
    const parsed = parseActionItems(summary);
    expect(parsed.items).toEqual(items);
    expect(parsed.rest).toBe(rest);
    expect(parsed.restLineMap).toEqual(map);
    // Every line of the rest is the summary line the map names (up to the trim at both ends).
    const lines = summary.split('\n');
    if (rest !== '')
      rest.split('\n').forEach((line, i) => expect(lines[parsed.restLineMap[i]]).toContain(line));
  });
});

describe('matchActionLine', () => {
  it.each([
    ['- [ ] **田中** 見積を送る', '田中', '見積を送る', false, true],
    ['- [x]\t** 田中 **  見積を送る \r', '田中', '見積を送る', true, true],
    ['- [ ] **田中** 見積を送る', '田中', '見積を送る', true, false],
    ['- [X] **田中** 見積を送る', '田中', '見積を送る', true, false],
    ['- [ ] **田中** 見積を送る', '佐藤', '見積を送る', false, false],
    ['- [ ] **田中** 見積を送る', '田中', '見積', false, false],
    [' - [ ] **田中** 見積を送る', '田中', '見積を送る', false, false],
  ])('%j, %j, %j, checked %s -> %s', (line, assignee, title, checked, expected) => {
    expect(matchActionLine(line, assignee, title, checked)).toBe(expected);
  });
});

describe('toggleActionItem and deleteActionItem', () => {
  const summary = text(
    '# 会議',
    '## アクションアイテム',
    '- [ ]   **田中**   見積を送る',
    '  期限: 金曜',
    '  - 先方に確認',
    '',
    '  あとの段落',
    '- [x] **佐藤** 議事録',
    '- [ ] **田中** 見積を送る',
    '## 次回',
    '- [ ] **山田** 範囲外',
  );

  it.each<{
    case: string;
    args: [string, string, boolean, number];
    toggled: string;
    deleted: string;
  }>([
    {
      case: 'at its line: mark flipped, spacing normalised; delete takes the detail lines directly under it',
      args: ['田中', '見積を送る', false, 2],
      toggled: summary.replace('- [ ]   **田中**   見積を送る', '- [x] **田中** 見積を送る'),
      deleted: text(
        '# 会議',
        '## アクションアイテム',
        '',
        '  あとの段落',
        '- [x] **佐藤** 議事録',
        '- [ ] **田中** 見積を送る',
        '## 次回',
        '- [ ] **山田** 範囲外',
      ),
    },
    {
      case: 'line moved: found by assignee and title in the section, first of two identical items',
      args: ['田中', '見積を送る', false, 8 + 3],
      toggled: summary.replace('- [ ]   **田中**   見積を送る', '- [x] **田中** 見積を送る'),
      deleted: text(
        '# 会議',
        '## アクションアイテム',
        '',
        '  あとの段落',
        '- [x] **佐藤** 議事録',
        '- [ ] **田中** 見積を送る',
        '## 次回',
        '- [ ] **山田** 範囲外',
      ),
    },
    {
      case: 'stored line holds the other identical item: that one',
      args: ['田中', '見積を送る', false, 8],
      toggled: summary.replace('- [ ] **田中** 見積を送る\n##', '- [x] **田中** 見積を送る\n##'),
      deleted: summary.replace('- [ ] **田中** 見積を送る\n##', '##'),
    },
    {
      case: 'checked item is unticked',
      args: ['佐藤', '議事録', true, -1],
      toggled: summary.replace('- [x] **佐藤** 議事録', '- [ ] **佐藤** 議事録'),
      deleted: summary.replace('- [x] **佐藤** 議事録\n', ''),
    },
    {
      case: 'wrong check state, or only outside the section: unchanged',
      args: ['佐藤', '議事録', false, 7],
      toggled: summary,
      deleted: summary,
    },
    {
      case: 'an item after the section is not found by the scan',
      args: ['山田', '範囲外', false, 99],
      toggled: summary,
      deleted: summary,
    },
  ])('$case', ({ args, toggled, deleted }) => {
    expect(toggleActionItem(summary, ...args)).toBe(toggled);
    expect(deleteActionItem(summary, ...args)).toBe(deleted);
  });

  it('keeps every other byte of a CRLF text, "\\r" included', () => {
    const crlf =
      '## アクションアイテム\r\n- [ ] **田中** 見積\r\n  期限: 金曜\r\n\t詳細\r\n\r\n- [ ] **佐藤** 資料\r\n';
    expect(toggleActionItem(crlf, '田中', '見積', false, 1)).toBe(
      crlf.replace('[ ] **田中**', '[x] **田中**'),
    );
    expect(deleteActionItem(crlf, '田中', '見積', false, 1)).toBe(
      '## アクションアイテム\r\n\r\n- [ ] **佐藤** 資料\r\n',
    );
    expect(deleteActionItem(crlf, '佐藤', '資料', false, 0)).toBe(
      '## アクションアイテム\r\n- [ ] **田中** 見積\r\n  期限: 金曜\r\n\t詳細\r\n\r\n',
    );
    // A toggle there and back gives the text back exactly.
    const there = toggleActionItem(crlf, '佐藤', '資料', false, 5);
    expect(toggleActionItem(there, '佐藤', '資料', true, 5)).toBe(crlf);
  });
});

describe('completeAllActionItems', () => {
  it.each([
    {
      case: 'open items of both action headings ticked, nothing else on the line touched',
      summary: text(
        '- [ ] **外** 前',
        '## アクションアイテム',
        '- [ ]   **田中**  見積  \r',
        '- [x] **佐藤** 済',
        '- [ ] 書式外',
        '  - [ ] **字下げ** 詳細',
        '### アクションアイテム 2',
        '- [ ] **鈴木** 資料',
        '## 次回',
        '- [ ] **山田** 範囲外',
      ),
      expected: text(
        '- [ ] **外** 前',
        '## アクションアイテム',
        '- [x]   **田中**  見積  \r',
        '- [x] **佐藤** 済',
        '- [ ] 書式外',
        '  - [ ] **字下げ** 詳細',
        '### アクションアイテム 2',
        '- [x] **鈴木** 資料',
        '## 次回',
        '- [ ] **山田** 範囲外',
      ),
      count: 2,
    },
    {
      case: 'nothing open',
      summary: text(
        '## アクションアイテム',
        '- [x] **佐藤** 済',
        '## 次回',
        '- [ ] **山田** 範囲外',
      ),
      expected: text(
        '## アクションアイテム',
        '- [x] **佐藤** 済',
        '## 次回',
        '- [ ] **山田** 範囲外',
      ),
      count: 0,
    },
    {
      case: 'no section',
      summary: '- [ ] **田中** 見積',
      expected: '- [ ] **田中** 見積',
      count: 0,
    },
  ])('$case', ({ summary, expected, count }) => {
    const result = completeAllActionItems(summary);
    expect(result).toEqual({ summary: expected, count });
    expect(parseActionItems(result.summary).items.filter((i) => !i.checked)).toEqual([]);
  });
});
