import { describe, expect, it } from 'vitest';
import { hasSpeakerSamples, nextSampleIndex, pickQuotes, sampleAt } from './speakerSamples';

// Line i of the speaker says a text of `length` code points that tells which line it is.
const said = (i: number, length: number) => `${i}`.padEnd(length, 'あ');
const transcriptOf = (lengths: number[]) =>
  lengths.map((len, i) => `SPEAKER_00: ${said(i, len)}`).join('\n');

describe('pickQuotes', () => {
  it.each([
    ['three long lines', [20, 20, 20], 3, [0, 1, 2]],
    ['ten long lines, spread from first to last', Array(10).fill(15), 3, [0, 4, 9]],
    ['no long line: longest first', [3, 8, 5, 11], 3, [3, 1, 2]],
    ['n = 1: the first long line', [5, 12, 30, 14], 1, [1]],
    ['long lines only, short ones dropped', [4, 12, 6, 13], 3, [1, 3]],
  ])('%s', (_name, lengths, n, expected) => {
    const lengths_ = lengths as number[];
    expect(pickQuotes(['SPEAKER_00'], transcriptOf(lengths_), n as number)).toEqual(
      (expected as number[]).map((i) => said(i, lengths_[i])),
    );
  });

  it('reads only the given speakers, once per text, in code points', () => {
    const transcript = [
      'SPEAKER_00: 今日の議題は来期の予算についてです',
      'SPEAKER_01: 別の人の発言はここには出ません',
      '山田 : 名前に変わった行も同じ人の発言です',
      'コロンのない行',
      'SPEAKER_00: 今日の議題は来期の予算についてです',
      'SPEAKER_00:   ',
      'SPEAKER_00: 😀😀😀😀😀😀😀😀😀😀😀', // 11 code points, 22 UTF-16 units: not long
    ].join('\n');
    expect(pickQuotes([' SPEAKER_00 ', '山田', '', undefined], transcript)).toEqual([
      '今日の議題は来期の予算についてです',
      '名前に変わった行も同じ人の発言です',
    ]);
    expect(pickQuotes(['SPEAKER_00'], transcript, 0)).toEqual([]);
  });
});

describe('sample helpers', () => {
  it('wraps indices both ways and moves on only with two or more samples', () => {
    const list = ['a', 'b', 'c'];
    expect([sampleAt(list), sampleAt(list, 4), sampleAt(list, -1), sampleAt([], 2)]).toEqual([
      'a',
      'b',
      'c',
      undefined,
    ]);
    expect([nextSampleIndex(undefined, 3), nextSampleIndex(2, 3), nextSampleIndex(5, 1)]).toEqual([
      1, 0, 0,
    ]);
  });

  it('has samples only with audio and a non-empty list', () => {
    const samples = { SPEAKER_00: [], SPEAKER_01: [{ start: 1, end: 2 }] };
    expect(hasSpeakerSamples(true, samples)).toBe(true);
    expect(hasSpeakerSamples(false, samples)).toBe(false);
    expect(hasSpeakerSamples(true, { SPEAKER_00: [] })).toBe(false);
  });
});
