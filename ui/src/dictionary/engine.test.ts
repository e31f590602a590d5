import { describe, expect, it } from 'vitest';
import {
  eachToken,
  exampleAround,
  findMisrecognitionCandidates,
  foldKey,
  stripSpeakerPrefix,
  suggestDictionaryTerms,
  withinOneEdit,
} from './engine';
import { growthChartPoints } from './growthChart';

/** `line` n times, one per line, split over `parts` texts (as even as possible). */
function texts(entries: [line: string, times: number][], parts = 1): string[] {
  const out = Array.from({ length: parts }, () => [] as string[]);
  let at = 0;
  for (const [line, times] of entries)
    for (let i = 0; i < times; i++) out[at++ % parts].push(`話者${at % 3}: ${line}`);
  return out.map((lines) => lines.join('\n'));
}

const search = (corpus: string[], terms: string[]) =>
  findMisrecognitionCandidates(corpus, terms, [], []).map(
    ({ wrong, correct, wrongCount, correctCount, tier }) => ({
      wrong,
      correct,
      wrongCount,
      correctCount,
      tier,
    }),
  );

describe('findMisrecognitionCandidates', () => {
  it('offers a katakana variant one letter away from a term, unless it is a word of its own', () => {
    const corpus = (variantTimes: number) =>
      texts(
        [
          ['テスメラで録音する。', 20],
          ['テスマラで録音した。', variantTimes],
        ],
        3,
      );
    expect(search(corpus(3), ['テスメラ'])).toEqual([
      { wrong: 'テスマラ', correct: 'テスメラ', wrongCount: 3, correctCount: 20, tier: 'anchored' },
    ]);
    // 70 > max(3 x 20, 10).
    expect(search(corpus(70), ['テスメラ'])).toEqual([]);
  });

  it('takes another kanji, or a kana ending for a kanji, for a different word', () => {
    const corpus = texts([
      ['音声認識の精度', 20],
      ['音声認織の精度', 3], // another kanji
      ['音声認しの精度', 3], // last character kana where the term has a kanji
      ['音声に識の精度', 3], // kana inside: a misrecognition
    ]);
    expect(search(corpus, ['音声認識']).map((c) => c.wrong)).toEqual(['音声に識']);
  });

  it('never offers a hiragana-only token as a whole-token wrong form', () => {
    const corpus = texts([
      ['すごい。', 20],
      ['すごお。', 3],
      ['テスト。', 20],
      ['テヌト。', 3],
    ]);
    expect(search(corpus, ['すごい', 'テスト']).map((c) => c.wrong)).toEqual(['テヌト']);
  });

  it('finds rare written forms of a frequent word seen in three transcripts', () => {
    const lines: [string, number][] = [
      ['コミュニケーションが大事', 20],
      ['コミュニケションが大事', 2],
    ];
    expect(search(texts(lines, 3), [])).toEqual([
      {
        wrong: 'コミュニケション',
        correct: 'コミュニケーション',
        wrongCount: 2,
        correctCount: 20,
        tier: 'cluster',
      },
    ]);
    // The main form in two transcripts only.
    expect(search(texts(lines, 2), [])).toEqual([]);
  });

  it('ranks by the ratio of correct to wrong counts and leaves out dismissed and known wrongs', () => {
    const corpus = texts([
      ['テスメラで録音する。', 20],
      ['テスマラで録音した。', 5],
      ['テスト。', 30],
      ['テヌト。', 2],
      ['テクト。', 2],
    ]);
    expect(search(corpus, ['テスメラ', 'テスト']).map((c) => c.wrong)).toEqual([
      'テヌト',
      'テクト',
      'テスマラ',
    ]);
    const left = findMisrecognitionCandidates(
      corpus,
      ['テスメラ', 'テスト'],
      ['テヌト'],
      ['テクト→テスト'],
    );
    expect(left.map((c) => c.wrong)).toEqual(['テスマラ']);
  });
});

describe('suggestDictionaryTerms', () => {
  it('drops variants that contain a known speaker name of two or more characters', () => {
    const corpus = texts([
      ['山田システムの担当', 20],
      ['山田シスデムの担当', 3],
    ]);
    const run = (personNames: string[]) =>
      suggestDictionaryTerms({
        texts: corpus,
        terms: ['山田システム'],
        personNames,
        existingWrongs: [],
        dismissed: [],
      }).map((c) => c.wrong);
    expect(run([])).toEqual(['山田シスデム']);
    expect(run([' 山 '])).toEqual(['山田シスデム']);
    expect(run([' 山田 '])).toEqual([]);
  });
});

describe('engine helpers', () => {
  it('finds the same tokens as the three patterns, in their order', () => {
    const patterns = [
      /[\u30A1-\u30F4\u30FC]{3,}/gu,
      /[A-Za-z][A-Za-z0-9\-_.]{2,}/g,
      /[\u3041-\u3096\u30FC]{3,}/gu,
    ];
    const alphabet = [...'アイーンッヴぁいーんゔゖ漢字aZ09-_. :、\n@[`{'];
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31);
    const samples = ['テスメラーで Zoom-2.0 の録音、ab a1b _x9yz ありがとう ーーー アイ 9abc'];
    for (let i = 0; i < 300; i++)
      samples.push(
        Array.from({ length: next() % 40 }, () => alphabet[next() % alphabet.length]).join(''),
      );
    for (const text of samples) {
      const got: string[] = [];
      eachToken(text, (t) => got.push(t));
      expect(got, text).toEqual(patterns.flatMap((p) => [...text.matchAll(p)].map((m) => m[0])));
    }
  });

  it.each([
    ['田中：こんにちは', 'こんにちは'],
    ['a:b:c', 'b:c'],
    [`${'あ'.repeat(31)}:本文`, `${'あ'.repeat(31)}:本文`],
    ['SPEAKER_00: 一行目\n二行目\n佐藤: 三行目', '一行目\n二行目\n三行目'],
  ])('stripSpeakerPrefix(%j)', (text, stripped) => {
    expect(stripSpeakerPrefix(text)).toBe(stripped);
  });

  it('strips each line as a line-by-line replacement would', () => {
    const byLine = (text: string) =>
      text
        .split('\n')
        .map((line) => line.replace(/^[^:：\n]{1,30}[:：]\s*/u, ''))
        .join('\n');
    const alphabet = [...'田中a: ：\n\r\t　x'];
    let seed = 11;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31);
    for (let i = 0; i < 300; i++) {
      const text = Array.from(
        { length: next() % 60 },
        () => alphabet[next() % alphabet.length],
      ).join('');
      expect(stripSpeakerPrefix(text), JSON.stringify(text)).toBe(byLine(text));
    }
  });

  it.each([
    ['abc', 'abd', true],
    ['abc', 'ab', true],
    ['abc', 'a', false],
    ['abc', 'abc', true],
    ['axbc', 'abcd', false],
  ])('withinOneEdit(%j, %j) is %s', (a, b, within) => {
    expect(withinOneEdit(a, b)).toBe(within);
  });

  it('folds case, long vowel marks and small tsu', () => {
    expect(foldKey('サーバー')).toBe('サバ');
    expect(foldKey('Zoom')).toBe(foldKey('ZOOM'));
  });

  it('shows 15 characters either side of the first occurrence, white space runs as one space', () => {
    const text = `${'前'.repeat(20)}\n\n  テスマラ\t\t${'後'.repeat(20)}`;
    expect(exampleAround(['無関係', text], 'テスマラ')).toBe(
      `${'前'.repeat(11)} テスマラ ${'後'.repeat(13)}`,
    );
  });
});

describe('growthChartPoints', () => {
  it('places the running totals in a 100 x 30 box', () => {
    expect(growthChartPoints([1, 2, 1])).toEqual([
      { x: '0.00', y: '22.50' },
      { x: '50.00', y: '7.50' },
      { x: '100.00', y: '0.00' },
    ]);
  });

  it('draws months without any correction as a flat line on the base', () => {
    expect(growthChartPoints([0, 0])).toEqual([
      { x: '0.00', y: '30.00' },
      { x: '100.00', y: '30.00' },
    ]);
  });

  it('has no chart for a single month', () => {
    expect(growthChartPoints([5])).toEqual([]);
  });
});
