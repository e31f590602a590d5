import { describe, expect, it } from 'vitest';
import { commonAffixes, diffCorrectionPair } from './TextDiff';

describe('diffCorrectionPair', () => {
  it.each([
    [
      'one kanji fixed, widened to the word',
      '議事録を作製します',
      '議事録を作成します',
      ['作製', '作成'],
    ],
    [
      'katakana word',
      'テスメラのアプデート',
      'テスメラのアップデート',
      ['アプデート', 'アップデート'],
    ],
    ['ASCII word inside Japanese', 'Slak に送る', 'Slack に送る', ['Slak', 'Slack']],
    ['name after a particle', '田仲さんが説明', '田中さんが説明', ['田仲', '田中']],
    ['widening stops after 8 characters', 'ABCDEFGHIJx', 'ABCDEFGHIJy', ['CDEFGHIJx', 'CDEFGHIJy']],
  ])('%s', (_case, before, after, pair) => {
    expect(diffCorrectionPair(before, after)).toEqual({ wrong: pair[0], correct: pair[1] });
  });

  it.each([
    ['equal texts', '同じ', '同じ'],
    ['an addition of hiragana (empty old part)', 'ありがとう', 'ありがとうございます'],
    ['a digit', '2時に集合', '3時に集合'],
    ['one inside the other', '会議', '会議室'],
    ['a blank in the part', '新しい Plan', '新しい Plan B'],
    ['a 、 in the part', '予算、承認', '予算承認'],
    ['hiragana in wrong', 'きょうは晴れ', 'きのうは晴れ'],
    ['too short', 'AとB', 'AとC'],
  ])('no pair for %s', (_case, before, after) => {
    expect(diffCorrectionPair(before, after)).toBeNull();
  });

  it('counts UTF-16 units and never lets prefix and suffix overlap', () => {
    expect(commonAffixes('aa', 'aaa')).toEqual({ prefix: 2, suffix: 0 });
    expect(commonAffixes('x😀y', 'x😁y')).toEqual({ prefix: 2, suffix: 1 });
  });
});
