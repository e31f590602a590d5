import { describe, expect, it } from 'vitest';
import type { MeetingData } from '../types/records';
import {
  buildCarryOverDigest,
  closePromise,
  meetingLabel,
  meetingTimeLabel,
  parseDecisions,
  splitRecentPromises,
} from './CarryOverDigest';

function meeting(id: string, date: string, summary: string, status = 'done'): MeetingData {
  return { id, title: `会議${id}`, date, status, summaryMarkdown: summary } as MeetingData;
}

const items = (...lines: string[]) => `## アクションアイテム\n${lines.join('\n')}\n`;

describe('carry-over digest', () => {
  it.each([
    {
      name: 'ticked in an older meeting, open in a newer: not open',
      meetings: [
        meeting('a', '2026-12-01T10:00', items('- [x] **田中** 見積を送る')),
        meeting('b', '2026-12-08T10:00', items('- [ ] **田中** 見積を送る')),
      ],
      open: [],
    },
    {
      name: 'open in three meetings: shown once, from the newest',
      meetings: [
        meeting('a', '2026-12-01T10:00', items('- [ ] **田中** 見積を送る')),
        meeting('c', '2026-12-15T10:00', items('- [ ]  **田中 ** 見積を送る ')),
        meeting('b', '2026-12-08T10:00', items('- [ ] **田中** 見積を送る')),
      ],
      open: [['c', 0, '見積を送る']],
    },
    {
      name: 'a meeting still processing gives nothing',
      meetings: [
        meeting('a', '2026-12-01T10:00', items('- [ ] **佐藤** 議題を集める')),
        meeting('p', '2026-12-09T10:00', items('- [ ] **田中** 下書き'), 'processing'),
      ],
      open: [['a', 0, '議題を集める']],
    },
  ])('$name', ({ meetings, open }) => {
    const d = buildCarryOverDigest(meetings);
    expect(d.openPromises.map((p) => [p.meetingId, p.meetingIndex, p.title])).toEqual(open);
  });

  it('counts what changed in the latest meeting', () => {
    const d = buildCarryOverDigest([
      meeting('a', '2026-12-01T10:00', items('- [ ] **田中** 古い約束', '- [ ] **佐藤** 閉じる')),
      meeting(
        'b',
        '2026-12-08T10:00',
        items('- [ ] **田中** 古い約束', '- [x] **佐藤** 閉じる', '- [ ] **鈴木** 新しい約束'),
      ),
    ]);
    expect([d.latest?.meeting.id, d.closedInLatest, d.newInLatest]).toEqual(['b', 1, 1]);
  });

  it.each([
    ['- 特になし。', []],
    ['- **なし**', []],
    ['- 該当なし.', []],
    ['* 予算を承認 \n  - 来期も継続\n本文は数えない', ['予算を承認', '来期も継続']],
    ['- なしではない', ['なしではない']],
  ])('decisions of %j', (body, expected) => {
    const summary = `# 議事録\n- 前置き\n### 決定事項\n${body}\n## 次回\n- 日程`;
    expect(parseDecisions(summary)).toEqual(expected);
  });

  it('splits recent promises at the third meeting', () => {
    const list = [0, 1, 2, 3, 5].map((i) => ({ meetingIndex: i }) as never);
    const { recent, older } = splitRecentPromises(list);
    expect([recent.length, older.length]).toEqual([3, 2]);
  });

  it.each([
    [meeting('x', '2026-03-05T09:07', ''), '3/5 09:07', '会議x'],
    [{ ...meeting('x', '2026-03-05T09:07', ''), title: '録音 3/5' }, '3/5 09:07', '3/5 の会議'],
    [{ ...meeting('x', '', ''), title: '' }, '会議', '会議'],
    [undefined, '会議', ''],
  ])('labels of %j', (m, time, label) => {
    expect([meetingTimeLabel(m), meetingLabel(m)]).toEqual([time, label]);
  });

  it('closes a promise in its own meeting', () => {
    const a = meeting('a', '2026-12-01T10:00', items('- [ ] **田中** 見積を送る', '  - 詳細'));
    const [p] = buildCarryOverDigest([a]).openPromises;
    const updated: MeetingData[] = [];
    closePromise([a], p, (m) => updated.push(m));
    expect(updated[0].summaryMarkdown).toBe(items('- [x] **田中** 見積を送る', '  - 詳細'));
    // The same promise a second time changes nothing.
    expect(closePromise(updated, p, (m) => updated.push(m))).toBeUndefined();
  });
});
