import { describe, expect, it } from 'vitest';
import type { MeetingData } from '../types/records';
import { keptPathsBearingOn } from './meetingFileSet';

const out = '/home/u/.tesmera/data/output';
const deleted = [
  `${out}/meeting_20250107_101500.wav`,
  `${out}/transcript_20250107_101500.txt`,
  `${out}/summary_週次定例.txt`,
];

// A meeting naming the files given (its audio, transcript, summary or embeddings).
const naming = (...files: string[]) =>
  ({
    id: files.join(),
    audioPath: files[0] ?? '',
    transcriptPath: files[1],
    summaryPath: files[2],
  }) as MeetingData;

describe('the kept paths a deletion sends', () => {
  it.each([
    { kept: `${out}/meeting_20250107_101500.flac`, why: 'the recording’s twin', sent: true },
    { kept: `${out}/../output/meeting_20250107_101500.WAV`, why: 'another spelling', sent: true },
    { kept: `${out}/meeting_20250107_101500.sck-mic.f32`, why: 'a spool', sent: true },
    { kept: `C:\\data\\output\\embeddings_20250107_101500.json`, why: 'the run', sent: true },
    { kept: `${out}/summary_週次定例.txt`, why: 'the summary', sent: true },
    { kept: `${out}/meeting_20250108_090000.wav`, why: 'another recording', sent: false },
    { kept: `${out}/transcript_20250108_090000.txt`, why: 'another run', sent: false },
    { kept: `${out}/summary_月次.txt`, why: 'another summary', sent: false },
  ])('$why: sent $sent', ({ kept, sent }) => {
    expect(keptPathsBearingOn(deleted, [naming(kept)])).toEqual(sent ? [kept] : []);
  });

  it('a file whose name shares nothing it can be told by sends every kept path', () => {
    const kept = [`${out}/meeting_a.wav`, `${out}/transcript_b.txt`];
    expect(keptPathsBearingOn([`${out}/cloud_.wav`], [naming(...kept)])).toEqual(kept);
    expect(keptPathsBearingOn(['', ''], [naming(...kept)])).toEqual([]);
  });
});
