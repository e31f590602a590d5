import { describe, expect, it } from 'vitest';
import type { MeetingData } from '../types/records';
import {
  applyAutoTitle,
  countManualTitleEdit,
  isDateTitle,
  setManualTitle,
  shouldAutoTitle,
} from './autoTitlePolicy';

const meeting = (id: string, title: string): MeetingData => ({
  id,
  title,
  date: '2026-01-05',
  duration: '',
  audioPath: '',
  status: 'done',
  participants: [],
});

describe('AutoTitlePolicy', () => {
  it.each([
    ['', true],
    ['  2026/1/5 9:03 ', true],
    ['2026/12/31 23:59', true],
    ['録音 2026/1/5 09:03', true],
    ['録音  2026/1/5 09:03', false],
    ['2026/1/5 9:3', false],
    ['2026/1/5 09:03 定例', false],
    ['定例', false],
  ])('isDateTitle(%j) = %s', (title, expected) => {
    expect(isDateTitle(title)).toBe(expected);
  });

  it('retitles only a date title and answers the same list otherwise', () => {
    const list = [meeting('a', '2026/1/5 09:03'), meeting('b', '定例')];
    const next = applyAutoTitle(list, 'a', ' 予算会議 ');
    expect(next[0]).toMatchObject({ title: '予算会議', autoTitleFrom: '2026/1/5 09:03' });
    expect(next[1]).toBe(list[1]);
    expect(applyAutoTitle(list, 'b', '予算会議')).toBe(list);
    expect(applyAutoTitle(list, 'a', '  ')).toBe(list);
    expect(applyAutoTitle(next, 'a', '別の題')).toBe(next);
    expect(shouldAutoTitle(list[0], ' ')).toBe(false);
    expect(shouldAutoTitle(undefined, '要約')).toBe(false);
    expect(setManualTitle(next[0], '手入力')).not.toHaveProperty('autoTitleFrom');
  });

  it('the hint comes once, at the third typed title', () => {
    localStorage.setItem('tesmera_auto_title_edits', 'garbage');
    expect([1, 2, 3, 4].map(() => countManualTitleEdit())).toEqual([false, false, true, false]);
    expect(localStorage.getItem('tesmera_auto_title_edits')).toBe('4');
    expect(localStorage.getItem('tesmera_auto_title_hint_shown')).toBe('1');
  });
});
