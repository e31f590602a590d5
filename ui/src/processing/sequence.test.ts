import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useScriptedShell as installShell } from '../../tests/support/scriptedShell';
import { invoke } from '../bridge';
import type { ScriptedAnswer } from '../bridge/scripted';
import { PHONE_AWAITING_USER_TEXT, readLedger } from '../kit/phoneImportLedger';
import { PENDING_GIVE_UP_TEXT } from '../kit/pollingKit';
import { MeetingStore } from '../store/meetingStore';
import type { MeetingData } from '../types/records';
import {
  INTERRUPTED_TEXT,
  PENDING_GIVE_UP_SLACK_TEXT,
  type SequenceServices,
  createProcessingSequence,
  importTitle,
  normaliseLoadedMeetings,
} from './sequence';

const START = Date.UTC(2026, 0, 5, 0, 3);

const meeting = (id: string, extra: Partial<MeetingData> = {}): MeetingData => ({
  id,
  title: '2026/1/5 09:03',
  date: '2026-01-05',
  duration: '10:00',
  audioPath: `/out/${id}.wav`,
  status: 'transcribing',
  participants: [],
  ...extra,
});

const transcript = (speakers: { id: string; suggestedName?: string }[], extra = {}) => ({
  transcript: 'text',
  transcript_path: '/out/t.txt',
  speakers: speakers.map((s) => ({ sample: '', ...s })),
  embeddingsPath: '/out/e.npy',
  transcribedLocally: false,
  ...extra,
});

// Every command the sequence calls answers unless a test says otherwise.
const quietAnswers: Record<string, ScriptedAnswer> = {
  summarize_transcript: {
    value: {
      summary: '## 概要\n\n## アクションアイテム\n- [ ] **田中** 資料',
      summary_path: '/out/s.md',
    },
  },
  save_speaker_profiles: { value: null },
  generate_meeting_title: { value: '予算会議' },
  send_notification: { value: null },
  notify_meeting_finished: { value: null },
  compress_finished_audio: { value: '' },
  check_processing_online: { value: true },
  delete_meeting_files: { value: null },
  cloudkit_log_react: { value: null },
};

async function setup(
  meetings: MeetingData[],
  answers: Record<string, ScriptedAnswer>,
  services: Partial<SequenceServices> = {},
) {
  const shell = installShell({
    dataFolder: { meetings },
    answers: { ...quietAnswers, ...answers },
  });
  const store = new MeetingStore();
  await store.loadMeetings();
  const dialogs = { ask: vi.fn(async () => true), message: vi.fn(async () => {}) };
  const svc: SequenceServices = {
    getNotionState: vi.fn(async () => null),
    exportMeetingToNotion: vi.fn(async () => 'https://notion.example/p'),
    accountUid: () => 'u1',
    selectMeeting: vi.fn(),
    isBeingDeleted: () => false,
    signInShown: () => false,
    updatePhase: () => 'idle',
    isWindows: () => true,
    footprint: vi.fn(),
    ...services,
  };
  const seq = createProcessingSequence({ store, bridge: { invoke }, dialogs, services: svc });
  const stored: MeetingData[][] = [];
  store.subscribe(() => stored.push(store.getMeetings()));
  const invokes = () => shell.calls.filter((c) => c.op === 'invoke');
  return {
    shell,
    store,
    seq,
    dialogs,
    services: svc,
    /** Commands in call order, saves and loads left out. */
    called: () =>
      invokes()
        .map((c) => c.args[0] as string)
        .filter((n) => !/^(save|load)_(meetings|folders|meeting_changes)$/.test(n)),
    args: (name: string) =>
      invokes()
        .filter((c) => c.args[0] === name)
        .map((c) => c.args[1] as Record<string, unknown>),
    /** Every list the store saved (each change is saved; close ones are written together). */
    saved: (id: string) => stored.map((list) => list.find((m) => m.id === id)!),
    current: (id: string) => store.meetingsCell.current.find((m) => m.id === id)!,
  };
}

const statuses = (list: MeetingData[]) =>
  list.map((m) => m.status).filter((s, i, all) => i === 0 || all[i - 1] !== s);

beforeEach(() => {
  vi.useFakeTimers({ now: START });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('processAudio', () => {
  it('names speakers from suggestions, saves profiles, summarizes and finishes', async () => {
    const t = await setup(
      [meeting('m', { status: 'recording', audioLayout: 'stereo_mic_left' })],
      {
        transcribe_only: {
          value: transcript([{ id: 'SPEAKER_00', suggestedName: ' 田中 ' }, { id: 'SPEAKER_01' }]),
        },
      },
      { getNotionState: vi.fn(async () => ({ connected: true, auto_export: true })) },
    );
    await t.seq.processAudio('m', '/out/m.wav', '2026/1/5 09:03', 2);
    await vi.runAllTimersAsync();

    expect(t.called()).toEqual([
      'transcribe_only',
      'save_speaker_profiles',
      'summarize_transcript',
      'generate_meeting_title',
      'send_notification',
      'notify_meeting_finished',
      'compress_finished_audio',
    ]);
    expect(t.args('transcribe_only')[0]).toEqual({
      audioPath: '/out/m.wav',
      noDiarize: false,
      numSpeakers: 2,
      altDiarize: false,
      audioLayout: 'stereo_mic_left',
      meetingId: 'm',
    });
    expect(t.args('save_speaker_profiles')[0]).toEqual({
      speakerMapJson: '{"SPEAKER_00":"田中"}',
      embeddingsPath: '/out/e.npy',
    });
    expect(t.args('summarize_transcript')[0]).toEqual({
      transcriptPath: '/out/t.txt',
      speakerMapJson: '{"SPEAKER_00":"田中"}',
      participants: '田中',
    });
    expect(t.args('notify_meeting_finished')[0]).toEqual({
      title: '2026/1/5 09:03',
      kind: 'done',
      actionItems: 1,
    });
    expect(t.args('send_notification')[0]).toMatchObject({ meetingTitle: '2026/1/5 09:03' });
    expect(statuses(t.saved('m'))).toEqual(['transcribing', 'identifying', 'summarizing', 'done']);
    const done = t.current('m');
    expect(done.participants).toEqual([
      { id: 'SPEAKER_00', name: '田中', originalName: 'SPEAKER_00', suggestedName: '田中' },
      { id: 'SPEAKER_01', name: 'SPEAKER_01', originalName: 'SPEAKER_01' },
    ]);
    expect(done).toMatchObject({
      numSpeakers: 2,
      title: '予算会議',
      autoTitleFrom: '2026/1/5 09:03',
      summaryPath: '/out/s.md',
      transcriptPath: '/out/t.txt',
      embeddingsPath: '/out/e.npy',
    });
    // The summary and the new title, within 5 s of each other, give one export.
    expect(t.services.exportMeetingToNotion).toHaveBeenCalledTimes(1);
    expect(t.services.footprint).toHaveBeenCalledWith('notion_exported', { auto: true });
    expect(t.seq.inFlight.size).toBe(0);
  });

  it('a transcript without speakers goes straight to the summary with the own names', async () => {
    const t = await setup(
      [
        meeting('m', {
          participants: [
            { id: 'p', name: '佐藤' },
            { id: 'q', name: ' ' },
          ],
        }),
      ],
      { transcribe_only: { value: transcript([]) } },
    );
    await t.seq.processAudio('m', '/out/m.wav');
    expect(statuses(t.saved('m'))).toEqual(['transcribing', 'summarizing', 'done']);
    expect(t.args('summarize_transcript')[0]).toEqual({
      transcriptPath: '/out/t.txt',
      speakerMapJson: '',
      participants: '佐藤',
    });
    expect(t.current('m').participants).toEqual([
      { id: 'p', name: '佐藤' },
      { id: 'q', name: ' ' },
    ]);
    expect(t.called()).not.toContain('save_speaker_profiles');
  });

  it('a summary failure still gives a usable meeting', async () => {
    const t = await setup([meeting('m')], {
      transcribe_only: { value: transcript([]) },
      summarize_transcript: { error: 'HTTP error: 500' },
    });
    await expect(t.seq.processAudio('m', '/out/m.wav', '定例')).resolves.toBeUndefined();
    expect(t.current('m')).toMatchObject({
      status: 'done',
      transcriptPath: '/out/t.txt',
      summaryError: 'HTTP error: 500',
    });
    expect(t.args('notify_meeting_finished')).toEqual([
      { title: '定例', kind: 'summary_failed', actionItems: 0 },
    ]);
    expect(t.called()).not.toContain('generate_meeting_title');
  });

  it.each([
    ['2026/1/5 09:03', '予算会議', '予算会議', '2026/1/5 09:03'],
    ['録音 2026/1/5 9:03', '予算会議', '予算会議', '録音 2026/1/5 9:03'],
    ['定例', '予算会議', '定例', undefined],
    ['2026/1/5 09:03', '', '2026/1/5 09:03', undefined],
  ])('title %j, generated %j -> %j', async (title, generated, expected, from) => {
    const t = await setup([meeting('m', { title })], {
      transcribe_only: { value: transcript([]) },
      generate_meeting_title: { value: generated },
    });
    await t.seq.processAudio('m', '/out/m.wav', title);
    await vi.runAllTimersAsync();
    expect(t.current('m').title).toBe(expected);
    expect(t.current('m').autoTitleFrom).toBe(from);
    expect(t.current('m').transcriptUpdatedAt !== undefined).toBe(from !== undefined);
  });

  it('a failure is stored as it came; the microphone message and the phone give-up follow', async () => {
    const text = 'MIC_PERMISSION: access denied';
    const t = await setup([meeting('m', { cloudRecordingId: 'ck1' })], {
      transcribe_only: { error: text },
    });
    await t.seq.processAudio('m', '/out/m.wav');
    expect(t.current('m')).toMatchObject({ status: 'error', errorMessage: text });
    expect(t.args('notify_meeting_finished')).toEqual([
      { title: '', kind: 'failed', actionItems: 0 },
    ]);
    expect(t.dialogs.message).toHaveBeenCalledWith(text, {
      title: 'マイクを使えませんでした',
      kind: 'error',
    });
    expect(t.args('cloudkit_log_react')).toEqual([{ msg: 'gave up (manual retry only): ck1' }]);
    expect(readLedger('gaveUp')).toEqual(['ck1']);
  });

  it('a second run of a meeting in flight does nothing', async () => {
    let finish!: (v: unknown) => void;
    const t = await setup([meeting('m')], {
      transcribe_only: { run: () => new Promise((r) => (finish = r)) },
    });
    const first = t.seq.processAudio('m', '/out/m.wav');
    await t.seq.processAudio('m', '/out/m.wav');
    finish(transcript([]));
    await first;
    expect(t.args('transcribe_only')).toHaveLength(1);
  });
});

describe('cancel', () => {
  it.each([
    ['OFFLINE_PENDING', 'error'],
    ['transcript', 'done'],
  ])('cancel during transcription, then %s -> %s', async (outcome, status) => {
    let settle!: () => void;
    const t = await setup([meeting('m')], {
      transcribe_only: {
        run: () =>
          new Promise((resolve, reject) => {
            settle = () =>
              outcome === 'transcript' ? resolve(transcript([])) : reject('OFFLINE_PENDING');
          }),
      },
    });
    const run = t.seq.processAudio('m', '/out/m.wav');
    await t.seq.cancelProcessing('m');
    expect(t.dialogs.ask).toHaveBeenCalledWith(
      'この議事録の処理を中止しますか？\n録音は残るので、あとから「文字起こしからリトライ」で作り直せます。',
      { title: '処理を中止', kind: 'warning', okLabel: '中止する', cancelLabel: '処理を続ける' },
    );
    expect(t.current('m')).toMatchObject({ status: 'error', errorMessage: 'キャンセルしました' });
    expect(t.seq.isProcessing()).toBe(true);
    if (status === 'done') {
      // A retry while the run goes on reattaches to it instead of starting another.
      await t.seq.retryMeeting(t.current('m'));
      expect(t.current('m').status).toBe('transcribing');
      expect(t.current('m').errorMessage).toBeUndefined();
      expect(t.services.footprint).toHaveBeenCalledWith('retry_reattached', undefined);
    }
    settle();
    await run;
    expect(t.current('m').status).toBe(status);
    if (status === 'error') expect(t.current('m').errorMessage).toBe('キャンセルしました');
    expect(t.args('transcribe_only')).toHaveLength(1);
  });
});

describe('pending meetings', () => {
  it('six OFFLINE_PENDING failures through the loop end in error with one Slack post', async () => {
    const failedAt: number[] = [];
    const t = await setup([meeting('m', { status: 'pending', title: '定例' })], {
      transcribe_only: {
        run: () => {
          failedAt.push(Date.now());
          throw 'OFFLINE_PENDING: service unreachable';
        },
      },
    });
    const stop = t.seq.startPendingRetryLoop();
    await vi.advanceTimersByTimeAsync(4_999);
    expect(failedAt).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(failedAt).toHaveLength(1);
    const steps: [number | undefined, number][] = [];
    for (let i = 0; i < 5; i++) {
      const m = t.current('m');
      steps.push([m.pendingRetries, (m.nextRetryAt ?? 0) - failedAt[i]]);
      await vi.advanceTimersByTimeAsync(m.nextRetryAt! - Date.now() + 60_000);
    }
    stop();
    expect(steps).toEqual([
      [1, 60_000],
      [2, 300_000],
      [3, 900_000],
      [4, 3_600_000],
      [5, 3_600_000],
    ]);
    expect(failedAt).toHaveLength(6);
    const last = t.current('m');
    expect(last).toMatchObject({ status: 'error', errorMessage: PENDING_GIVE_UP_TEXT });
    expect(last.pendingRetries).toBeUndefined();
    expect(last.nextRetryAt).toBeUndefined();
    expect(t.args('send_notification')).toEqual([
      { summary: PENDING_GIVE_UP_SLACK_TEXT, audioPath: '', meetingTitle: '定例' },
    ]);
    expect(t.called()).not.toContain('notify_meeting_finished');
  });

  it('a user retry of a pending meeting restarts the count', async () => {
    const t = await setup(
      [meeting('m', { status: 'pending', pendingRetries: 3, nextRetryAt: START + 1 })],
      { transcribe_only: { error: 'OFFLINE_PENDING' } },
    );
    await t.seq.retryMeeting(t.current('m'));
    expect(t.current('m')).toMatchObject({
      status: 'pending',
      pendingRetries: 1,
      nextRetryAt: START + 60_000,
    });
    expect(t.services.footprint).toHaveBeenCalledWith('retry_clicked', {
      status: 'pending',
      hasTranscript: false,
    });
  });

  it('after an offline check, the first online check retries every pending meeting in turn', async () => {
    let online = false;
    const order: string[] = [];
    const later = START + 3_600_000;
    const t = await setup(
      [
        meeting('a', { status: 'pending', pendingRetries: 2, nextRetryAt: later }),
        meeting('b', { status: 'done' }),
        meeting('c', { status: 'pending', pendingRetries: 4, nextRetryAt: later }),
      ],
      {
        check_processing_online: { run: () => online },
        transcribe_only: {
          run: async ({ meetingId }) => {
            order.push(`start ${meetingId}`);
            await Promise.resolve();
            order.push(`end ${meetingId}`);
            return transcript([]);
          },
        },
      },
    );
    await t.seq.runPendingLoop();
    expect(order).toEqual([]);
    online = true;
    await t.seq.runPendingLoop();
    expect(order).toEqual(['start a', 'end a', 'start c', 'end c']);
    expect(t.current('a').status).toBe('done');
    expect(t.current('c').status).toBe('done');
    expect(t.current('c').pendingRetries).toBeUndefined();
  });

  // A re-split parked offline: whichever path tries it again (after a restart of the page
  // too), it is a re-split again, so the names carry over.
  it.each([
    ['the pending loop', false],
    ["the user's retry", false],
    ['the pending loop after a restart', true],
  ])('a re-split parked offline is retried as a re-split by %s', async (path, restart) => {
    let calls = 0;
    const answers: Record<string, ScriptedAnswer> = {
      transcribe_only: {
        run: () => {
          calls += 1;
          if (calls === 1) throw 'OFFLINE_PENDING: service unreachable';
          return transcript([{ id: 'SPEAKER_00' }], {
            transcript_path: '/out/t1.txt',
            embeddingsPath: '/out/e1.npy',
          });
        },
      },
      map_speaker_labels: { value: { SPEAKER_00: 'SPEAKER_00' } },
    };
    let t = await setup(
      [
        meeting('m', {
          status: 'done',
          transcriptPath: '/out/t0.txt',
          embeddingsPath: '/out/e0.npy',
          participants: [{ id: 'SPEAKER_00', name: '田中', originalName: 'SPEAKER_00' }],
        }),
      ],
      answers,
    );
    await t.seq.reprocessMeeting(t.current('m'));
    expect(t.current('m').status).toBe('pending');
    if (restart) t = await setup([t.current('m')], answers);
    if (path === "the user's retry") await t.seq.retryMeeting(t.current('m'));
    else await t.seq.runPendingLoop(true);
    expect(t.args('transcribe_only').at(-1)).toMatchObject({
      altDiarize: true,
      prevTranscriptPath: '/out/t0.txt',
    });
    expect(t.args('map_speaker_labels')).toHaveLength(1);
    expect(t.current('m')).toMatchObject({ status: 'done', participants: [{ name: '田中' }] });
  });

  it('meetings not yet due wait; the "online" event forces a run', async () => {
    const t = await setup(
      [meeting('a', { status: 'pending', pendingRetries: 1, nextRetryAt: START + 600_000 })],
      { transcribe_only: { value: transcript([]) } },
    );
    const stop = t.seq.startPendingRetryLoop();
    await vi.advanceTimersByTimeAsync(65_000);
    expect(t.args('check_processing_online').length).toBe(2);
    expect(t.args('transcribe_only')).toHaveLength(0);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    stop();
    expect(t.current('a').status).toBe('done');
  });
});

describe('retry, reprocess, recover, import', () => {
  it('a retry of a failed meeting with a transcript summarizes only', async () => {
    const t = await setup(
      [
        meeting('m', {
          status: 'error',
          errorMessage: INTERRUPTED_TEXT,
          transcriptPath: '/out/t0.txt',
          participants: [{ id: 'SPEAKER_00', name: '田中' }],
        }),
      ],
      {},
    );
    await t.seq.retryMeeting(t.current('m'));
    expect(t.called()[0]).toBe('summarize_transcript');
    expect(t.args('summarize_transcript')[0]).toEqual({
      transcriptPath: '/out/t0.txt',
      speakerMapJson: '',
      participants: '田中',
    });
    expect(t.current('m').status).toBe('done');
    expect(t.current('m').errorMessage).toBeUndefined();
  });

  it('a summary-only retry ends like a whole run: compressed and exported', async () => {
    const t = await setup(
      [
        meeting('m', {
          status: 'error',
          errorMessage: INTERRUPTED_TEXT,
          transcriptPath: '/out/t.txt',
        }),
      ],
      { compress_finished_audio: { value: '/out/m.flac' } },
      { getNotionState: vi.fn(async () => ({ connected: true, auto_export: true })) },
    );
    await t.seq.retryMeeting(t.current('m'));
    await vi.runAllTimersAsync();
    expect(t.args('compress_finished_audio')).toEqual([{ audioPath: '/out/m.wav' }]);
    expect(t.current('m')).toMatchObject({ status: 'done', audioPath: '/out/m.flac' });
    expect(t.services.exportMeetingToNotion).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a whole run', {}],
    ['a summary-only run', { transcriptPath: '/out/t0.txt' }],
  ])('%s started again carries no error of the earlier one', async (_name, extra) => {
    const t = await setup(
      [meeting('m', { status: 'error', errorMessage: INTERRUPTED_TEXT, ...extra })],
      { transcribe_only: { value: transcript([{ id: 'SPEAKER_00' }]) } },
    );
    await t.seq.retryMeeting(t.current('m'));
    const running = t.saved('m').filter((m) => m.status !== 'error');
    expect(running.length).toBeGreaterThan(0);
    for (const m of running) expect(m.errorMessage).toBeUndefined();
  });

  it.each([
    ['00:00', 75.6, '01:15'],
    ['', 3.5, '00:03'],
    ['10:00', 75.6, '10:00'],
    ['00:00', undefined, '00:00'],
  ])(
    'a recording cut off by a crash: duration %j with %j s of audio -> %j, no error once done',
    async (duration, durationSecs, expected) => {
      const t = await setup(
        [meeting('m', { status: 'error', errorMessage: INTERRUPTED_TEXT, duration })],
        { transcribe_only: { value: transcript([{ id: 'SPEAKER_00' }], { durationSecs }) } },
      );
      await t.seq.retryMeeting(t.current('m'));
      expect(t.current('m')).toMatchObject({ status: 'done', duration: expected });
      expect(t.current('m').errorMessage).toBeUndefined();
    },
  );

  it.each([
    ['carries the old name over', { value: { SPEAKER_00: 'SPEAKER_01' } }, '田中'],
    ['keeps the suggestion when the mapping fails', { error: 'boom' }, '佐藤'],
  ])('redo of the speaker split %s', async (_name, mapAnswer, expected) => {
    const t = await setup(
      [
        meeting('m', {
          status: 'done',
          transcriptPath: '/out/t0.txt',
          embeddingsPath: '/out/e0.npy',
          participants: [{ id: 'SPEAKER_00', name: '田中', originalName: 'SPEAKER_00' }],
        }),
      ],
      {
        transcribe_only: {
          value: transcript([{ id: 'SPEAKER_00' }, { id: 'SPEAKER_01', suggestedName: '佐藤' }], {
            transcript_path: '/out/t1.txt',
            embeddingsPath: '/out/e1.npy',
          }),
        },
        map_speaker_labels: mapAnswer as ScriptedAnswer,
      },
    );
    await t.seq.reprocessMeeting(t.current('m'));
    expect(t.args('transcribe_only')[0]).toMatchObject({
      altDiarize: true,
      prevTranscriptPath: '/out/t0.txt',
    });
    expect(t.args('map_speaker_labels')).toEqual([
      { oldEmbeddingsPath: '/out/e0.npy', newEmbeddingsPath: '/out/e1.npy' },
    ]);
    const m = t.current('m');
    expect(m.participants.find((p) => p.id === 'SPEAKER_01')?.name).toBe(expected);
    expect(m.previousVersion).toMatchObject({ transcriptPath: '/out/t0.txt', savedAt: START });
  });

  it('reprocessing twice deletes the first previous version only', async () => {
    let n = 0;
    const t = await setup(
      [
        meeting('m', {
          status: 'done',
          transcriptPath: '/out/t0.txt',
          summaryPath: '/out/s0.md',
          embeddingsPath: '/out/e0.npy',
        }),
        meeting('other', { status: 'done', summaryPath: '/out/s0.md' }),
      ],
      {
        transcribe_only: {
          run: () => {
            n += 1;
            return transcript([], { transcript_path: `/out/t${n}.txt` });
          },
        },
        summarize_transcript: { run: () => ({ summary: '要約', summary_path: `/out/s${n}.md` }) },
      },
    );
    await t.seq.reprocessMeeting(t.current('m'));
    expect(t.args('delete_meeting_files')).toEqual([]);
    await t.seq.reprocessMeeting(t.current('m'));
    const [del] = t.args('delete_meeting_files');
    expect(del.paths).toEqual(['/out/t0.txt', '/out/s0.md', '/out/e0.npy']);
    expect(del.keepPaths).toEqual(
      expect.arrayContaining([
        '/out/m.wav',
        '/out/t1.txt',
        '/out/s1.md',
        '/out/other.wav',
        '/out/s0.md',
      ]),
    );
    expect(t.current('m').previousVersion).toMatchObject({ transcriptPath: '/out/t1.txt' });
  });

  it('recovering the audio sets the new path and drops the layout', async () => {
    const t = await setup([meeting('m', { status: 'error', audioLayout: 'stereo_mic_left' })], {
      recover_recording: { value: '/out/m_recovered.wav' },
    });
    await t.seq.recoverAudio(t.current('m'));
    expect(t.current('m').audioPath).toBe('/out/m_recovered.wav');
    expect(t.current('m').audioLayout).toBeUndefined();
    expect(t.current('m').status).toBe('error');
  });

  it.each([
    ['C:\\rec\\朝会.m4a', '朝会'],
    ['/tmp/a.b.wav', 'a.b'],
    ['/tmp/.wav', '打ち合わせ'],
  ])('import %j -> %j', async (path, title) => {
    const t = await setup([], { transcribe_only: { value: transcript([]) } });
    await t.seq.importAudioFile(path);
    const [m] = t.store.meetingsCell.current;
    expect(m).toMatchObject({
      id: String(START),
      title,
      date: '2026-01-05',
      duration: '',
      audioPath: path,
      accountUid: 'u1',
      status: 'done',
    });
    expect(t.saved(String(START))[0].status).toBe('transcribing');
    expect(t.services.selectMeeting).toHaveBeenCalledWith(String(START));
    expect(t.args('transcribe_only')[0]).toMatchObject({ audioPath: path, numSpeakers: 0 });
    expect(importTitle(path, '指定')).toBe('指定');
  });
});

describe('offerRebuildFailed', () => {
  it('offers the intact failed recordings once and retries them 1.5 s apart', async () => {
    const t = await setup(
      [
        meeting('a', { status: 'error', errorMessage: 'x' }),
        meeting('b', { status: 'error', errorMessage: 'x' }),
        meeting('c', { status: 'error', errorMessage: PHONE_AWAITING_USER_TEXT }),
      ],
      {
        was_mic_restart_launch: { value: false },
        recording_spool_exists: { run: ({ audioPath }) => audioPath === '/out/b.wav' },
        file_exists: { value: true },
        transcribe_only: { value: transcript([]) },
      },
    );
    const offer = t.seq.offerRebuildFailed();
    await vi.runAllTimersAsync();
    await offer;
    expect(t.dialogs.ask).toHaveBeenCalledWith(
      '処理できなかった録音が 1 件あります。録音は残っているので、まとめて作り直せます。',
      {
        title: '作り直しますか？',
        kind: 'info',
        okLabel: 'まとめて作り直す',
        cancelLabel: 'あとで',
      },
    );
    expect(t.args('transcribe_only').map((a) => a.meetingId)).toEqual(['a']);
    await t.seq.offerRebuildFailed();
    expect(t.dialogs.ask).toHaveBeenCalledTimes(1);
  });

  it('repairs each kept recording first; one without any sound is shown silent, not offered', async () => {
    const silent = '録音が無音でした。マイクの設定をご確認ください。';
    const t = await setup(
      [
        meeting('empty', { status: 'error', errorMessage: INTERRUPTED_TEXT }),
        meeting('cut', { status: 'error', errorMessage: INTERRUPTED_TEXT }),
        meeting('imported', { status: 'error', errorMessage: 'x', audioPath: '/tmp/a.m4a' }),
      ],
      {
        was_mic_restart_launch: { value: false },
        recording_spool_exists: { value: false },
        file_exists: { value: true },
        recover_recording: {
          run: ({ audioPath }) => {
            if (audioPath === '/out/empty.wav') throw new Error(silent);
            if (audioPath === '/tmp/a.m4a') throw new Error('録音の生データが見つかりません');
            return audioPath;
          },
        },
        transcribe_only: { value: transcript([]) },
      },
    );
    const offer = t.seq.offerRebuildFailed();
    await vi.runAllTimersAsync();
    await offer;
    expect(t.args('recover_recording').map((a) => a.audioPath)).toEqual([
      '/out/empty.wav',
      '/out/cut.wav',
      '/tmp/a.m4a',
    ]);
    expect(t.dialogs.ask).toHaveBeenCalledWith(
      '処理できなかった録音が 2 件あります。録音は残っているので、まとめて作り直せます。',
      expect.anything(),
    );
    expect(t.current('empty')).toMatchObject({ status: 'error', errorMessage: silent });
    expect(t.args('transcribe_only').map((a) => a.meetingId)).toEqual(['cut', 'imported']);
  });
});

describe('normaliseLoadedMeetings', () => {
  it('restarts cut transcriptions, fails interrupted steps, parks phone recordings', () => {
    const phone = { source: 'iphone', cloudRecordingId: 'ck9' };
    const out = normaliseLoadedMeetings([
      meeting('t', { status: 'transcribing', pendingRetries: 2, nextRetryAt: 5 }),
      meeting('s', { status: 'summarizing', transcriptPath: '/out/t.txt' }),
      meeting('i', { status: 'identifying', errorMessage: 'earlier' }),
      meeting('p', { status: 'pending', pendingRetries: 1, ...phone }),
      meeting('q', { status: 'transcribing', ...phone, cloudRecordingId: 'ck8' }),
      meeting('d', { status: 'done' }),
    ]);
    const [t, s, i, p, q, d] = out.meetings;
    expect(t).toMatchObject({ status: 'pending', pendingRetries: 2 });
    expect(t.nextRetryAt).toBeUndefined();
    expect(s).toMatchObject({ status: 'error', errorMessage: INTERRUPTED_TEXT });
    expect(i).toMatchObject({ status: 'error', errorMessage: 'earlier' });
    expect(p).toMatchObject({ status: 'error', errorMessage: PHONE_AWAITING_USER_TEXT });
    expect(p.pendingRetries).toBeUndefined();
    expect(q.status).toBe('error');
    expect(d.status).toBe('done');
    expect(out.gaveUp).toEqual(['ck9']);
    expect(out.changed).toBe(true);
    expect(normaliseLoadedMeetings([meeting('d', { status: 'done' })]).changed).toBe(false);
  });

  it.each([
    [false, ['error', 'error']],
    [true, ['recording', 'error']],
  ])('recorder still running %s: the newest recording stays', (running, statuses) => {
    const out = normaliseLoadedMeetings(
      [meeting('new', { status: 'recording' }), meeting('older', { status: 'recording' })],
      running,
    );
    expect(out.meetings.map((m) => m.status)).toEqual(statuses);
  });
});
