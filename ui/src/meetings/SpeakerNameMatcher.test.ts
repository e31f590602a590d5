import { describe, expect, it } from 'vitest';
import {
  carryOverNames,
  findNameHolder,
  foldHiragana,
  isNamedSpeaker,
  isSameSpeakerName,
  mergeNameSuggestions,
  normalizeSpeakerName,
  withheldLabels,
  type SpeakerParticipant,
} from './SpeakerNameMatcher';

describe('foldHiragana and normalizeSpeakerName', () => {
  it('folds exactly the hiragana letters U+3041..U+3096', () => {
    expect(foldHiragana('ぁあをんゔゕゖ')).toBe('ァアヲンヴヵヶ');
    // U+3040 is unassigned and U+3097.. are marks: left alone, as are kanji, katakana and ASCII.
    expect(foldHiragana('\u3040\u3097\u309d田中タナカabc')).toBe('\u3040\u3097\u309d田中タナカabc');
  });

  it.each([
    ['たなかさん', 'タナカ'],
    ['  タナカ様 ', 'タナカ'],
    ['田中 さん', '田中 '], // one trim only: the inner space stays
    ['たなかくんさん', 'タナカ'], // a second honorific, stripped after folding
    ['すずきちゃん', 'スズキ'],
    ['山田先生', '山田'],
    ['Tanaka San', 'tanaka san'],
    ['ＡＢＣ', 'ａｂｃ'], // Unicode lower case
    ['さん', ''],
    ['様', ''],
  ])('%j -> %j', (name, expected) => {
    expect(normalizeSpeakerName(name)).toBe(expected);
  });
});

describe('isSameSpeakerName', () => {
  it.each([
    ['たなかさん', 'タナカ', true],
    ['タナカ様', 'たなか', true],
    ['  田中 ', '田中さん', true],
    ['田中 さん', '田中', false],
    ['すずき', '鈴木', false], // kanji are not folded
    ['さん', '様', false], // both empty after normalising
    ['', '', false],
    ['Suzuki', 'SUZUKI', true],
  ])('%j vs %j -> %s', (a, b, expected) => {
    expect(isSameSpeakerName(a, b)).toBe(expected);
    expect(isSameSpeakerName(b, a)).toBe(expected);
  });
});

describe('isNamedSpeaker', () => {
  it.each([
    ['田中', true],
    ['さん', true],
    ['SPEAKER_01', false],
    [' SPEAKER_01 ', false],
    ['SPEAKER_', true],
    ['speaker_01', true],
    ['', false],
    [' \u3000\t', false],
  ])('%j -> %s', (text, expected) => {
    expect(isNamedSpeaker(text)).toBe(expected);
  });
});

describe('findNameHolder', () => {
  const p = (id: string, name: string) => ({ id, name });
  const people = [p('a', 'SPEAKER_00'), p('b', '田中'), p('c', '田中さん'), p('d', 'すずき')];

  it.each([
    ['another participant holds the same person', people, 'a', '田中さん', 'b'],
    ['exact trimmed name', people, 'a', ' すずき ', 'd'],
    ['hiragana and katakana with an honorific', people, 'a', 'スズキ様', 'd'],
    ['first in list order wins', people, 'a', '田中様', 'b'],
    ['no holder', people, 'a', '鈴木', undefined],
    ['the participant itself is never the holder', [p('a', '鈴木')], 'a', '鈴木', undefined],
    ['others sharing its own current name are skipped', people, 'b', '田中', 'c'],
    [
      '...but only by the exact current name',
      [p('a', '田中'), p('b', '田中')],
      'a',
      '田中',
      undefined,
    ],
    [
      'a speaker label is not a name',
      [p('a', '田中'), p('b', 'SPEAKER_03')],
      'a',
      'SPEAKER_03',
      undefined,
    ],
    ['blank new name', people, 'a', '  ', undefined],
    [
      'holders with a label name are skipped',
      [p('a', 'x'), p('b', 'SPEAKER_03')],
      'a',
      ' SPEAKER_03',
      undefined,
    ],
    ['unknown id: own-name rule does not apply', people, 'z', '田中', 'b'],
    ['unnamed self: own-name rule does not apply', [p('a', ''), p('b', 'さん')], 'a', 'さん', 'b'],
  ] as const)('%s', (_, list, id, name, expected) => {
    expect(findNameHolder(list, id, name)?.id).toBe(expected);
  });
});

describe('carry-over after a new speaker split', () => {
  const prev = (originalName: string, name: string): SpeakerParticipant => ({
    id: originalName,
    originalName,
    name,
  });

  type Names = Record<string, string>;
  it.each<{
    case: string;
    previous: SpeakerParticipant[];
    map: Names;
    carried: Names;
    withheld: string[];
  }>([
    {
      case: 'names follow their voices; unnamed and unmapped participants carry nothing',
      previous: [
        prev('SPEAKER_00', ' 田中 '),
        prev('SPEAKER_01', 'SPEAKER_01'),
        prev('SPEAKER_02', '佐藤'),
        prev('SPEAKER_03', ''),
      ],
      map: { SPEAKER_00: 'SPEAKER_01', SPEAKER_01: 'SPEAKER_00', SPEAKER_03: 'SPEAKER_02' },
      carried: { SPEAKER_01: '田中' },
      withheld: [],
    },
    {
      case: 'two previous labels named 「佐藤」: neither carries, both new labels withheld',
      previous: [
        prev('SPEAKER_00', '佐藤'),
        prev('SPEAKER_01', '佐藤さん'),
        prev('SPEAKER_02', '鈴木'),
      ],
      map: { SPEAKER_00: 'SPEAKER_02', SPEAKER_01: 'SPEAKER_00', SPEAKER_02: 'SPEAKER_01' },
      carried: { SPEAKER_01: '鈴木' },
      withheld: ['SPEAKER_02', 'SPEAKER_00'],
    },
    {
      case: 'two different names mapped to one new label: dropped and withheld once',
      previous: [
        prev('SPEAKER_00', '田中'),
        prev('SPEAKER_01', '鈴木'),
        prev('SPEAKER_02', '佐藤'),
      ],
      map: { SPEAKER_00: 'SPEAKER_00', SPEAKER_01: 'SPEAKER_00', SPEAKER_02: 'SPEAKER_01' },
      carried: { SPEAKER_01: '佐藤' },
      withheld: ['SPEAKER_00'],
    },
    {
      case: 'labels that only exist on Object.prototype map nowhere',
      previous: [prev('constructor', '田中'), prev('toString', '鈴木')],
      map: {},
      carried: {},
      withheld: [],
    },
  ])('$case', ({ previous, map, carried, withheld }) => {
    expect(carryOverNames(previous, map)).toEqual(carried);
    expect(withheldLabels(previous, map)).toEqual(withheld);
  });

  it.each<{ case: string; suggestions: Names; carried: Names; withheld: string[]; merged: Names }>([
    {
      case: 'a carried 「すずき」 drops the suggestion 「スズキ」 on another label',
      suggestions: { SPEAKER_02: 'スズキ', SPEAKER_01: '山田' },
      carried: { SPEAKER_00: 'すずき' },
      withheld: [],
      merged: { SPEAKER_01: '山田', SPEAKER_00: 'すずき' },
    },
    {
      case: '「鈴木」 is another spelling, not the same name, and stays',
      suggestions: { SPEAKER_02: '鈴木' },
      carried: { SPEAKER_00: 'すずき' },
      withheld: [],
      merged: { SPEAKER_02: '鈴木', SPEAKER_00: 'すずき' },
    },
    {
      case: 'a carried name wins on its own label',
      suggestions: { SPEAKER_00: '山田', SPEAKER_01: '田中' },
      carried: { SPEAKER_00: '田中' },
      withheld: [],
      merged: { SPEAKER_00: '田中' },
    },
    {
      case: 'withheld labels lose their suggestions',
      suggestions: { SPEAKER_00: '佐藤', SPEAKER_01: '山田' },
      carried: {},
      withheld: ['SPEAKER_00'],
      merged: { SPEAKER_01: '山田' },
    },
  ])('$case', ({ suggestions, carried, withheld, merged }) => {
    const result = mergeNameSuggestions(suggestions, carried, withheld);
    expect(result).toEqual(merged);
    expect(Object.keys(result)).toEqual(Object.keys(merged));
  });

  it('chains the three steps the way the processing sequence does', () => {
    const previous = [
      prev('SPEAKER_00', 'すずき'),
      prev('SPEAKER_01', '佐藤'),
      prev('SPEAKER_02', '佐藤様'),
    ];
    const map = { SPEAKER_00: 'SPEAKER_00', SPEAKER_01: 'SPEAKER_01', SPEAKER_02: 'SPEAKER_02' };
    const suggestions = {
      SPEAKER_00: '山田',
      SPEAKER_01: '佐藤',
      SPEAKER_02: 'スズキ',
      SPEAKER_03: '高橋',
    };
    expect(
      mergeNameSuggestions(
        suggestions,
        carryOverNames(previous, map),
        withheldLabels(previous, map),
      ),
    ).toEqual({ SPEAKER_00: 'すずき', SPEAKER_03: '高橋' });
  });
});
