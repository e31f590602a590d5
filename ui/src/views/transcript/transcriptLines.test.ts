import { describe, expect, it } from 'vitest';
import { applyTranscriptLineEdit } from '../../meetings/textCorrections';
import {
  capturesByLine,
  nextSpeakerLabel,
  shownLabel,
  shownLines,
  transcriptForCopy,
} from './transcriptLines';

const participant = (id: string, name = id, originalName: string | undefined = id) => ({
  id,
  name,
  originalName,
});

describe('nextSpeakerLabel', () => {
  it.each([
    [['SPEAKER_00: a', 'SPEAKER_01: b'], ['SPEAKER_07'], 'SPEAKER_08'],
    [['田中: a', 'メモ'], [], 'SPEAKER_00'],
    [['SPEAKER_99: a'], [], 'SPEAKER_100'],
    [['SPEAKER_3: a', 'SPEAKER_X: b', 'xSPEAKER_09: c'], [], 'SPEAKER_04'],
  ])('lines %j and original names %j give %s', (lines, originals, expected) => {
    const people = originals.map((o) => participant(`p-${o}`, '山田', o));
    expect(nextSpeakerLabel(lines, people)).toBe(expected);
  });
});

it('shows a renamed participant by name, others by their label; names replace labels in copies', () => {
  const people = [
    participant('SPEAKER_00', '田中'),
    participant('SPEAKER_01'),
    participant('p2', '佐藤', 'SPEAKER_02'),
    participant('SPEAKER_03', ''),
  ];
  expect(
    ['SPEAKER_00', 'SPEAKER_01', 'SPEAKER_02', 'p2', 'SPEAKER_03', '鈴木'].map((l) =>
      shownLabel(l, people),
    ),
  ).toEqual(['田中', 'SPEAKER_01', '佐藤', '佐藤', 'SPEAKER_03', '鈴木']);
  const lines = shownLines('SPEAKER_00: はい\n\n  \nSPEAKER_01: 了解: です\n見出し');
  expect(lines).toEqual(['SPEAKER_00: はい', 'SPEAKER_01: 了解: です', '見出し']);
  expect(transcriptForCopy(lines, people)).toBe('田中: はい\nSPEAKER_01: 了解: です\n見出し');
});

describe('shownLines', () => {
  it.each([
    ['LF', 'SPEAKER_00: はい\nSPEAKER_01: 了解\n', ['SPEAKER_00: はい', 'SPEAKER_01: 了解']],
    ['CRLF', 'SPEAKER_00: はい\r\nSPEAKER_01: 了解\r\n', ['SPEAKER_00: はい', 'SPEAKER_01: 了解']],
    ['CRLF with blank lines', 'a\r\n\r\n  \r\nb', ['a', 'b']],
    ['mixed endings', 'a\r\nb\nc', ['a', 'b', 'c']],
    ['a lone CR inside a line', 'a\rb\nc', ['a\rb', 'c']],
  ])('%s', (_case, text, expected) => {
    expect(shownLines(text)).toEqual(expected);
  });

  it('saves a line edit of a CRLF transcript with "\\n" alone between its lines', () => {
    const lines = shownLines('SPEAKER_00: 作製します\r\nSPEAKER_01: 了解\r\nSPEAKER_00: 以上\r\n');
    const saved = applyTranscriptLineEdit(lines, 0, '作製します', '作成します').lines.join('\n');
    expect(saved).toBe('SPEAKER_00: 作成します\nSPEAKER_01: 了解\nSPEAKER_00: 以上');
  });
});

describe('capturesByLine', () => {
  const shots = [-3, 0, 9.5, 10, 25, 400].map((elapsedSec, i) => ({
    path: `/s/${i}.png`,
    elapsedSec,
  }));
  it('places captures from a line start up to the next; early and late ones at the ends', () => {
    expect(capturesByLine(shots, [5, 10, 20], 3)).toEqual([[0, 1, 2], [3], [4, 5]]);
  });
  it.each([
    ['one line time short', [5, 10], 3],
    ['no line times', null, 3],
  ])('places nothing with %s', (_case, times, count) => {
    expect(capturesByLine(shots, times, count)).toBeNull();
  });
  it('places nothing without captures', () => {
    expect(capturesByLine([], [0], 1)).toBeNull();
  });
});
