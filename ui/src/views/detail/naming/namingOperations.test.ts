import { describe, expect, it, vi } from 'vitest';
import { scriptedShell } from '../../../../tests/support/scriptedShell';
import { setShellAdapter } from '../../../bridge';
import type { ScriptedAnswer } from '../../../bridge/scripted';
import { createSerialChain } from '../../../kit/meetingHelpers';
import type { MeetingData, ParticipantData } from '../../../types/records';
import {
  type NamingContext,
  removeSpeaker,
  renameSpeaker,
  renameTranscriptSpeakers,
  replaceNameInSummary,
} from './namingOperations';
import type { SpeakerSamples } from './speakerSamples';

const TRANSCRIPT = '/data/output/transcript_1700000000.txt';
const EMBEDDINGS = '/data/output/embeddings_1700000000.json';

function meetingWith(
  participants: ParticipantData[],
  extra: Partial<MeetingData> = {},
): MeetingData {
  return {
    id: 'm1',
    title: '定例',
    date: '2026-12-01T10:00:00Z',
    duration: '30:00',
    audioPath: '/data/output/recording_1700000000.wav',
    status: 'done',
    participants,
    transcriptPath: TRANSCRIPT,
    embeddingsPath: EMBEDDINGS,
    ...extra,
  };
}

const speaker = (label: string, name = label, more: Partial<ParticipantData> = {}) => ({
  id: label,
  name,
  originalName: label,
  ...more,
});

/** The detail view's side, held in plain variables; the shell answers the commands. */
function setUp(meeting: MeetingData, answers: Record<string, ScriptedAnswer> = {}) {
  const shell = scriptedShell({
    answers: {
      enroll_voiceprint: { value: true },
      rename_speaker_in_transcript: { value: null },
      read_transcript: { value: 'FILE TEXT' },
      update_dictionary: { value: null },
      save_speaker_profiles: { value: null },
      ...answers,
    },
  });
  setShellAdapter(shell);
  const state = {
    meeting: meeting as MeetingData | undefined,
    shown: null as string | null,
    quotes: null as string | null,
    samples: {} as SpeakerSamples,
    edited: [] as string[],
  };
  const ctx: NamingContext = {
    meeting: () => state.meeting,
    updateMeeting: (m) => void (state.meeting = m),
    shownTranscript: () => state.shown,
    setShownTranscript: (t) => void (state.shown = t),
    quotesTranscriptInUse: () => state.quotes !== null,
    setQuotesTranscript: (t) => void (state.quotes = t),
    speakerSamples: () => state.samples,
    serial: createSerialChain(),
    onTranscriptEdited: (id) => void state.edited.push(id),
  };
  const commands = () =>
    shell.calls
      .filter((c) => c.op === 'invoke')
      .map((c) => [c.args[0], c.args[1]] as [string, Record<string, unknown>]);
  const argsOf = (name: string) =>
    commands()
      .filter(([n]) => n === name)
      .map(([, a]) => a);
  return { shell, state, ctx, commands, argsOf };
}

describe('replaceNameInSummary', () => {
  it.each([
    ['田中太郎と田中', '田中', '田中太郎', [], '田中太郎と田中太郎'],
    ['林さんと林田さん', '林', '林田', [], '林さんと林田さん'],
    ['山田と山田', '山田', '佐藤', [], '佐藤と佐藤'],
    ['山田', '', '佐藤', [], '山田'],
    ['山田', '山田', '', [], '山田'],
    // Another participant whose name begins with the old one is another person.
    ['田中部長と田中一郎、田中さん', '田中', '鈴木', ['田中一郎'], '鈴木部長と田中一郎、鈴木さん'],
    ['田中一郎田中', '田中', '鈴木', ['田中一郎', '田中'], '田中一郎鈴木'],
    ['田中と田中一郎', '田中', '田中次郎', ['田中一郎'], '田中次郎と田中一郎'],
  ])('%s: %s -> %s (others %j)', (summary, oldName, newName, others, expected) => {
    expect(replaceNameInSummary(summary, oldName, newName, others)).toBe(expected);
  });
});

it('renameTranscriptSpeakers changes only the speaker prefix of matching lines', () => {
  const text = 'SPEAKER_00: はい\nSPEAKER_01: SPEAKER_00: の件\n山下: どうも\nSPEAKER_000: 別人';
  expect(renameTranscriptSpeakers(text, [' SPEAKER_00 ', '山下'], ' 山田 ')).toBe(
    '山田: はい\nSPEAKER_01: SPEAKER_00: の件\n山田: どうも\nSPEAKER_000: 別人',
  );
});

it('renameTranscriptSpeakers renames lines with a full-width colon, keeping it', () => {
  const text = 'SPEAKER_00：はい\r\nSPEAKER_00: ええ\r\nSPEAKER_000：別人\r\n山下：どうも';
  expect(renameTranscriptSpeakers(text, ['SPEAKER_00', '山下'], '山田')).toBe(
    '山田：はい\r\n山田: ええ\r\nSPEAKER_000：別人\r\n山田：どうも',
  );
});

describe('renameSpeaker', () => {
  it('names a label group: participants, enrolment with its samples, transcript, profiles', async () => {
    const meeting = meetingWith(
      [
        speaker('SPEAKER_00', 'SPEAKER_00', { noName: true }),
        speaker('SPEAKER_01'),
        { id: 'SPEAKER_02', name: 'SPEAKER_00', originalName: 'SPEAKER_02' },
      ],
      { summaryMarkdown: 'SPEAKER_00 が説明した' },
    );
    const { state, ctx, commands, argsOf } = setUp(meeting);
    state.samples = { SPEAKER_00: [{ start: 1, end: 4.5, text: 'はい' }] };
    state.shown = 'SPEAKER_00: はい\nSPEAKER_01: ええ';

    await renameSpeaker(ctx, 'SPEAKER_00', '山田');

    expect(state.meeting!.participants).toEqual([
      speaker('SPEAKER_00', '山田'),
      speaker('SPEAKER_01'),
      { id: 'SPEAKER_02', name: '山田', originalName: 'SPEAKER_02' },
    ]);
    expect(state.meeting!.summaryMarkdown).toBe('山田 が説明した');
    // No dictionary entry for a label; the profile save waits its turn in the serial chain. The
    // known speakers' names are asked for because the minutes hold the old name.
    expect(
      commands()
        .map(([n]) => n)
        .sort(),
    ).toEqual([
      'enroll_voiceprint',
      'list_speaker_profiles',
      'read_transcript',
      'rename_speaker_in_transcript',
      'save_speaker_profiles',
    ]);
    expect(argsOf('enroll_voiceprint')).toEqual([
      { name: '山田', audioPath: meeting.audioPath, segments: [{ start: 1, end: 4.5 }] },
    ]);
    expect(argsOf('rename_speaker_in_transcript')).toEqual([
      { transcriptPath: TRANSCRIPT, oldName: 'SPEAKER_00', newName: '山田' },
    ]);
    expect(argsOf('save_speaker_profiles')).toEqual([
      {
        speakerMapJson: JSON.stringify({ SPEAKER_00: '山田', SPEAKER_02: '山田' }),
        embeddingsPath: EMBEDDINGS,
      },
    ]);
    // The shown text still was the rewritten one, so the file's text replaces it.
    expect(state.shown).toBe('FILE TEXT');
    expect(state.edited).toEqual(['m1']);
  });

  it('leaves in the minutes the names of other participants and known speakers', async () => {
    const meeting = meetingWith(
      [speaker('SPEAKER_00', '田中'), speaker('SPEAKER_01', '田中一郎')],
      {
        summaryMarkdown: '田中部長、田中一郎、田中二郎と田中さん',
      },
    );
    const { state, ctx } = setUp(meeting, {
      list_speaker_profiles: { value: [{ name: '田中二郎' }, { name: '田中' }] },
    });
    await renameSpeaker(ctx, 'SPEAKER_00', '鈴木');
    expect(state.meeting!.summaryMarkdown).toBe('鈴木部長、田中一郎、田中二郎と鈴木さん');
    expect(state.meeting!.participants.map((p) => p.name)).toEqual(['鈴木', '田中一郎']);
  });

  it('teaches the dictionary when the group was first recognised under a name', async () => {
    const { ctx, argsOf } = setUp(meetingWith([speaker('山下')]));
    await renameSpeaker(ctx, '山下', '山田');
    expect(argsOf('update_dictionary')).toEqual([{ wrong: '山下', correct: '山田' }]);
    expect(argsOf('rename_speaker_in_transcript')).toEqual([
      { transcriptPath: TRANSCRIPT, oldName: '山下', newName: '山田' },
    ]);
  });

  it('starts the second profile save only after the first has settled', async () => {
    let release!: () => void;
    const log: string[] = [];
    const { ctx } = setUp(meetingWith([speaker('SPEAKER_00'), speaker('SPEAKER_01')]), {
      save_speaker_profiles: {
        run: ({ speakerMapJson }) => {
          log.push(`start ${speakerMapJson}`);
          if (log.length > 1) return null;
          return new Promise<null>((resolve) => {
            release = () => {
              log.push('first settled');
              resolve(null);
            };
          });
        },
      },
    });
    const first = renameSpeaker(ctx, 'SPEAKER_00', '山田');
    const second = renameSpeaker(ctx, 'SPEAKER_01', '佐藤');
    await Promise.all([first, second]);
    await vi.waitFor(() => expect(log).toHaveLength(1));
    release();
    await vi.waitFor(() => expect(log).toHaveLength(3));
    expect(log).toEqual([
      'start {"SPEAKER_00":"山田"}',
      'first settled',
      'start {"SPEAKER_01":"佐藤"}',
    ]);
  });

  it('keeps the new name when the transcript file cannot be renamed', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { state, ctx, argsOf } = setUp(meetingWith([speaker('SPEAKER_00', '山下')]), {
      rename_speaker_in_transcript: { error: 'ファイルの書き込みに失敗しました' },
    });
    await renameSpeaker(ctx, 'SPEAKER_00', '山田');
    // Both old names are tried, one after the other, though the first failed.
    expect(argsOf('rename_speaker_in_transcript').map((a) => a.oldName)).toEqual([
      '山下',
      'SPEAKER_00',
    ]);
    expect(errors).toHaveBeenCalledWith(
      'transcript リネームエラー:',
      'ファイルの書き込みに失敗しました',
    );
    expect(state.meeting!.participants[0].name).toBe('山田');
    expect(state.edited).toEqual(['m1']);
  });

  it('leaves a transcript edited meanwhile alone, and skips what needs a given name', async () => {
    const { state, ctx, argsOf } = setUp(meetingWith([speaker('SPEAKER_00')]), {
      rename_speaker_in_transcript: {
        run: () => {
          state.shown = 'EDITED BY HAND';
          return null;
        },
      },
    });
    state.shown = 'SPEAKER_00: はい';
    state.samples = { SPEAKER_00: [{ start: 0, end: 2 }] };
    await renameSpeaker(ctx, 'SPEAKER_00', 'SPEAKER_09');
    expect(state.shown).toBe('EDITED BY HAND');
    expect(argsOf('enroll_voiceprint')).toEqual([]);
    expect(argsOf('save_speaker_profiles')).toEqual([]);
  });
});

it('removeSpeaker drops the whole group from the participants only', () => {
  const { state, ctx, commands } = setUp(
    meetingWith([
      speaker('SPEAKER_00', '山田'),
      speaker('SPEAKER_01'),
      speaker('SPEAKER_02', '山田'),
    ]),
  );
  removeSpeaker(ctx, 'SPEAKER_02');
  expect(state.meeting!.participants).toEqual([speaker('SPEAKER_01')]);
  expect(commands()).toEqual([]);
});
