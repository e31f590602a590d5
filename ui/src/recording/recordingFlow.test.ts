import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeDataFolder, recorderAnswers, scriptedShell } from '../../tests/support/scriptedShell';
import { setShellAdapter } from '../bridge';
import type { ScriptedAnswer, ScriptedShell } from '../bridge/scripted';
import { MeetingStore } from '../store/meetingStore';
import type { MeetingData } from '../types/records';
import { createRecordingFlow, type RecordingFlowDeps } from './recordingFlow';
import { recordingErrorText } from '../kit/processingErrorText';

const T0 = new Date('2026-01-05T08:30:00+09:00').getTime();
const AUDIO = '/out/meeting_1767569400000.wav';

const RECORDER: Record<string, ScriptedAnswer> = {
  ...recorderAnswers(AUDIO),
  capture_screen: { value: '/out/capture_1.jpg' },
};

interface Setup {
  answers?: Record<string, ScriptedAnswer>;
  meetings?: MeetingData[];
  asks?: unknown[];
  deps?: Partial<RecordingFlowDeps>;
}

async function setup({ answers = {}, meetings = [], asks = [], deps = {} }: Setup = {}) {
  const folder = fakeDataFolder({ meetings });
  const shell: ScriptedShell = scriptedShell({
    answers: { ...folder.answers, ...RECORDER, ...answers },
    dialogAnswers: { ask: asks },
  });
  setShellAdapter(shell);
  const store = new MeetingStore();
  await store.loadMeetings();
  const events: [string, unknown][] = [];
  const selected: (string | null)[] = [];
  const processAudio = vi.fn().mockResolvedValue(undefined);
  const flow = createRecordingFlow({
    store,
    selectMeeting: (id) => selected.push(id),
    accountUid: () => 'u1',
    processAudio,
    importAudioFile: vi.fn(),
    footprint: (kind, detail) => events.push([kind, detail]),
    ...deps,
  });
  const invoked = (name: string) =>
    shell.calls
      .filter((c) => c.op === 'invoke' && c.args[0] === name)
      .map((c) => c.args[1] as Record<string, unknown>);
  const dialogs = (op: string) =>
    shell.calls.filter((c) => c.op === op).map((c) => [c.args[0], c.args[1]]);
  const saves = () => folder.log.filter((n) => /^save_meeting(s|_changes)$/.test(n)).length;
  return { folder, shell, store, flow, events, selected, processAudio, invoked, dialogs, saves };
}

type Env = Awaited<ReturnType<typeof setup>>;

/** Starts a system-sound recording at T0 and moves the clock `sec` on. */
async function recordFor(env: Env, sec: number) {
  await env.flow.start('system');
  vi.setSystemTime(T0 + sec * 1000);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(T0);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('start', () => {
  it('from the type dialog of a project: the new meeting, the payload, the bar', async () => {
    const env = await setup({ meetings: [{ ...meeting('old'), status: 'done' }] });
    env.flow.openRecordingType('f1');
    await env.flow.start('system', true);

    expect(env.invoked('start_recording')).toEqual([{ audioSource: 'system' }]);
    expect(env.folder.meetings[0]).toEqual({
      id: String(T0),
      accountUid: 'u1',
      title: '2026/1/5 08:30',
      date: '2026-01-04',
      duration: '00:00',
      audioPath: AUDIO,
      status: 'recording',
      participants: [],
      source: 'windows',
      recordingType: 'online',
      folderId: 'f1',
    });
    expect(env.folder.meetings.map((m) => m.id)).toEqual([String(T0), 'old']);
    expect(env.selected).toEqual([String(T0)]);
    expect(env.invoked('notify_recording_state').at(-1)).toEqual({
      payload: { recording: true, startedAt: T0, source: 'system', numSpeakers: 2 },
    });
    expect(env.invoked('open_mini_recording')).toHaveLength(1);
    expect(env.invoked('log_meeting_prompt_event')).toEqual([
      { kind: 'recording_started', detail: 'system' },
    ]);
    expect(env.flow.getState().nextFolderId).toBeNull();
    expect(env.flow.isRecording()).toBe(true);
  });

  it('from the tray: microphone, no project, the answered layout, the folder choice kept', async () => {
    const env = await setup({
      answers: {
        start_recording: {
          value: { audioPath: AUDIO, audioLayout: 'mic_only', systemAudioState: 'x' },
        },
      },
      deps: { isWindows: () => false },
    });
    env.flow.openRecordingType('f1');
    await env.flow.start('mic');
    expect(env.folder.meetings[0]).toMatchObject({
      recordingType: 'offline',
      source: 'mac',
      audioLayout: 'mic_only',
    });
    expect(env.folder.meetings[0]!.folderId).toBeUndefined();
    expect(env.flow.getState().nextFolderId).toBe('f1');
  });

  it('is blocked while the update restarts; a second start while starting is ignored', async () => {
    const blocked = await setup({ deps: { updatePhase: () => 'restarting' } });
    await blocked.flow.start('system');
    expect(blocked.events).toEqual([['recording_start_blocked', { reason: 'update_restarting' }]]);
    expect(blocked.invoked('show_main_window')).toHaveLength(1);
    expect(blocked.dialogs('dialog.message')).toEqual([
      [
        '新しい版を入れています。まもなく Tesmera が起動し直すので、そのあとで録音を始めてください。',
        { title: '録音を始められません', kind: 'info' },
      ],
    ]);
    expect(blocked.invoked('start_recording')).toEqual([]);

    let answer!: (v: unknown) => void;
    const env = await setup({
      answers: { start_recording: { run: () => new Promise((r) => (answer = r)) } },
    });
    const first = env.flow.start('system');
    await vi.waitFor(() => expect(env.invoked('start_recording')).toHaveLength(1));
    expect(env.flow.isRecording()).toBe(true);
    await env.flow.start('mic');
    answer({ audioPath: AUDIO, audioLayout: null });
    await first;
    expect(env.invoked('start_recording')).toHaveLength(1);
    expect(env.folder.meetings).toHaveLength(1);
  });

  it.each([
    [false, []],
    [true, [{ audioSource: 'system' }]],
  ])('low memory, "このまま録音" = %s', async (go, starts) => {
    const env = await setup({
      answers: {
        get_memory_status: {
          value: { totalGb: 7.6, availableGb: 1.24, lowMemMachine: true, lowAvailable: true },
        },
      },
      asks: [go],
    });
    await env.flow.start('system');
    const [[text, options]] = env.dialogs('dialog.ask') as [[string, object]];
    expect(text).toBe(
      'メモリ残量が 1.2 GB と少なめです（搭載 8 GB）。\n録音中の問題は出ませんが、文字起こし時に重い処理が走るため、可能であれば他のアプリ（特にブラウザ・Slack・Zoom）を一度閉じてから録音を開始するのがおすすめです。\nこのまま録音を開始しますか？',
    );
    expect(options).toEqual({
      title: 'メモリ残量',
      kind: 'warning',
      okLabel: 'このまま録音',
      cancelLabel: 'やめる',
    });
    expect(env.invoked('start_recording')).toEqual(starts);
    expect(env.flow.isRecording()).toBe(go);
  });

  it.each([
    ['MIC_PERMISSION_DENIED: マイクの使用が許可されていません', 'マイクを使えませんでした', null],
    [
      'WASAPI init failed',
      '録音を開始できませんでした',
      'マイクを使えませんでした。ほかのアプリがマイクを使っていないか確認して、もう一度お試しください。',
    ],
  ])('a failing start "%s" raises the window, then "%s"', async (failure, title, text) => {
    const env = await setup({ answers: { start_recording: { error: failure } } });
    await env.flow.start('system');
    expect(env.dialogs('dialog.message')).toEqual([[text ?? failure, { title, kind: 'error' }]]);
    const order = env.shell.calls.map((c) => (c.op === 'invoke' ? c.args[0] : c.op));
    expect(order.indexOf('show_main_window')).toBeLessThan(order.indexOf('dialog.message'));
    expect(env.folder.meetings).toEqual([]);
    expect(env.flow.getState()).toMatchObject({ recording: false, starting: false, source: null });
    expect(env.invoked('notify_recording_state').at(-1)).toEqual({
      payload: { recording: false, startedAt: null, source: null, numSpeakers: null },
    });
    expect(env.invoked('close_mini_recording').length).toBeGreaterThan(0);
  });
});

describe('stop request', () => {
  it('under 30 s drops the meeting and its screenshots, keeps the audio', async () => {
    const env = await setup({ meetings: [{ ...meeting('old'), status: 'done' }] });
    await recordFor(env, 29.9);
    env.flow.addCapture('/out/capture_a.jpg', 3);
    await env.flow.requestStop('tray');
    expect(env.events.at(-1)).toEqual([
      'recording_stop_requested',
      { from: 'tray', elapsedSec: 29 },
    ]);
    expect(env.invoked('stop_recording')).toHaveLength(1);
    expect(env.invoked('delete_capture_files')).toEqual([{ paths: ['/out/capture_a.jpg'] }]);
    expect(env.folder.meetings.map((m) => m.id)).toEqual(['old']);
    expect(env.selected.at(-1)).toBe('old');
    expect(env.dialogs('dialog.message')).toEqual([
      [
        '30秒以上録音すると、停止したあとに文字起こしと要約が自動で作られます。',
        { title: '短い録音は保存していません', kind: 'info' },
      ],
    ]);
    expect(env.flow.getState()).toMatchObject({ recording: false, startedAt: null });
    expect(env.invoked('close_mini_recording').length).toBeGreaterThan(0);
  });

  // A stop from the tray or the bar may come before the recorder answered the start.
  it.each([
    { start: 'answers', stops: 1 },
    { start: 'fails', stops: 0 },
  ])('while the start is pending waits for it; the start $start', async ({ start, stops }) => {
    let answer!: (v: unknown) => void;
    let fail!: (e: unknown) => void;
    const env = await setup({
      answers: {
        start_recording: {
          run: () =>
            new Promise((resolve, reject) => {
              answer = resolve;
              fail = reject;
            }),
        },
      },
    });
    const starting = env.flow.start('system');
    await vi.waitFor(() => expect(env.invoked('start_recording')).toHaveLength(1));
    const stopping = env.flow.requestStop('tray');
    await Promise.resolve();
    expect(env.invoked('stop_recording')).toEqual([]);
    if (start === 'answers') answer({ audioPath: AUDIO });
    else fail('WASAPI init failed');
    await Promise.all([starting, stopping]);

    expect(env.invoked('stop_recording')).toHaveLength(stops);
    expect(env.folder.meetings).toEqual([]);
    expect(env.store.meetingsCell.current).toEqual([]);
    expect(env.flow.getState()).toMatchObject({ recording: false, starting: false });
  });

  it.each([
    { by: 'keep', recorded: true },
    { by: 'outside', recorded: false },
  ] as const)(
    'at 30 s fills the stop dialog and closes the bar; closed by $by',
    async ({ by, recorded }) => {
      const env = await setup();
      await recordFor(env, 30);
      const opened = env.invoked('open_mini_recording').length;
      await env.flow.requestStop('mini');
      expect(env.events.at(-1)).toEqual([
        'recording_stop_requested',
        { from: 'mini', elapsedSec: 30 },
      ]);
      expect(env.invoked('stop_recording')).toEqual([]);
      expect(env.flow.getState().stopDialog).toEqual({
        open: true,
        name: '2026/1/5 08:30',
        folderId: null,
        meetingHasProject: false,
      });
      expect(env.invoked('show_main_window')).toHaveLength(1);
      expect(env.invoked('close_mini_recording').length).toBeGreaterThan(0);
      const before = env.events.length;
      env.flow.dismissStop(by);
      expect(env.events.slice(before)).toEqual(
        recorded ? [['recording_stop_dismissed', undefined]] : [],
      );
      expect(env.invoked('open_mini_recording')).toHaveLength(opened + 1);
      expect(env.flow.getState().recording).toBe(true);
    },
  );
});

describe('confirm stop', () => {
  it('at 75 min 3 s with the speaker count from the bar', async () => {
    const env = await setup({ answers: { stop_recording: { value: '' } } });
    await recordFor(env, 75 * 60 + 3);
    env.flow.setNumSpeakers(0);
    expect(env.invoked('notify_recording_state').at(-1)).toEqual({
      payload: { recording: true, startedAt: T0, source: 'system', numSpeakers: 0 },
    });
    await env.flow.requestStop('sidebar');
    env.flow.setStopFolder('f9');
    await env.flow.confirmStop('  定例  ', 'click');
    expect(env.events.at(-1)).toEqual(['recording_stopped', { via: 'click', numSpeakers: 0 }]);
    expect(env.folder.meetings[0]).toMatchObject({
      title: '定例',
      status: 'transcribing',
      duration: '75:03',
      audioPath: AUDIO,
      folderId: 'f9',
    });
    expect(env.processAudio).toHaveBeenCalledWith(String(T0), AUDIO, '定例', 0);
    expect(env.flow.getState()).toMatchObject({
      recording: false,
      stopping: false,
      numSpeakers: 0,
    });
    expect(env.invoked('notify_recording_state').at(-1)).toEqual({
      payload: { recording: false, startedAt: null, source: null, numSpeakers: null },
    });
  });

  it('a blank name keeps the title; the answered path wins', async () => {
    const env = await setup({ answers: { stop_recording: { value: '/out/meeting_fixed.wav' } } });
    await recordFor(env, 60);
    await env.flow.requestStop('tray');
    await env.flow.confirmStop('   ', 'enter');
    expect(env.folder.meetings[0]).toMatchObject({
      title: '2026/1/5 08:30',
      audioPath: '/out/meeting_fixed.wav',
      duration: '01:00',
    });
    expect(env.processAudio).toHaveBeenCalledWith(
      String(T0),
      '/out/meeting_fixed.wav',
      '2026/1/5 08:30',
      2,
    );
  });

  it('a stop failure that kept the raw data leaves the meeting in "error"', async () => {
    const failure = 'WAV を書けませんでした。録音の生データは残っています';
    const env = await setup({ answers: { stop_recording: { error: failure } } });
    await recordFor(env, 40);
    await env.flow.requestStop('tray');
    await env.flow.confirmStop('x', 'click');
    expect(env.folder.meetings[0]).toMatchObject({ status: 'error', errorMessage: failure });
    expect(env.dialogs('dialog.message')).toEqual([
      [
        '録音を保存できませんでした。録音の生データは残っています。ディスクの空きを確認してから、この議事録の「録音を復元する」を押してください。',
        { title: '録音を保存できませんでした', kind: 'error' },
      ],
    ]);
    expect(env.processAudio).not.toHaveBeenCalled();
    expect(env.flow.getState()).toMatchObject({ recording: false, stopping: false });
  });

  it('a microphone-permission stop failure drops the meeting without a save of its own', async () => {
    const env = await setup({ answers: { stop_recording: { error: 'mic permission denied' } } });
    await recordFor(env, 40);
    env.flow.addCapture('/out/capture_b.jpg', 5);
    await env.flow.requestStop('tray');
    const saves = env.saves();
    await env.flow.confirmStop('x', 'click');
    expect(env.store.meetingsCell.current).toEqual([]);
    expect(env.saves()).toBe(saves);
    expect(env.invoked('delete_capture_files')).toEqual([{ paths: ['/out/capture_b.jpg'] }]);
    expect(env.dialogs('dialog.message')).toEqual([
      ['mic permission denied', { title: 'マイクを使えませんでした', kind: 'error' }],
    ]);
  });
});

describe('discard', () => {
  it('asks once for two clicks; a failing stop still removes and then warns', async () => {
    let answer!: (v: boolean) => void;
    const ask = vi.fn(() => new Promise<boolean>((r) => (answer = r)));
    const env = await setup({
      answers: { stop_recording: { error: 'device lost' } },
      deps: { ask },
    });
    await recordFor(env, 45);
    await env.flow.requestStop('tray');
    const first = env.flow.discard();
    await env.flow.discard();
    expect(ask).toHaveBeenCalledTimes(1);
    expect(ask).toHaveBeenCalledWith(
      'この録音を破棄しますか？\nここまでの録音は保存されず、元に戻せません。',
      { title: '録音を破棄', kind: 'warning', okLabel: '破棄する', cancelLabel: '録音を続ける' },
    );
    answer(true);
    await first;
    expect(env.events.map((e) => e[0])).toContain('recording_discarded');
    expect(env.folder.meetings).toEqual([]);
    expect(env.selected.at(-1)).toBeNull();
    expect(env.dialogs('dialog.message')).toEqual([
      ['録音は停止して破棄しました。', { title: '録音の停止で問題がありました', kind: 'warning' }],
    ]);
    expect(env.flow.getState()).toMatchObject({ recording: false, stopping: false });
  });

  it('a failing question counts as no', async () => {
    const env = await setup({ asks: [{ error: 'no dialog' }] });
    await recordFor(env, 45);
    await env.flow.requestStop('tray');
    await env.flow.discard();
    expect(env.invoked('stop_recording')).toEqual([]);
    expect(env.flow.getState().stopDialog.open).toBe(true);
  });
});

describe('screenshots', () => {
  it('are added once per path to the recording meeting; a failing capture reaches the caller', async () => {
    const env = await setup({ meetings: [{ ...meeting('old'), status: 'done' }] });
    await recordFor(env, 12.5);
    await env.flow.onCapture();
    env.flow.addCapture('/out/capture_1.jpg', 99);
    expect(env.folder.meetings[0]!.captures).toEqual([
      { path: '/out/capture_1.jpg', elapsedSec: 12.5 },
    ]);
    expect(env.folder.meetings[1]!.captures).toBeUndefined();

    const failing = await setup({
      answers: { capture_screen: { error: '画面を撮れませんでした。' } },
    });
    await expect(failing.flow.onCapture()).rejects.toBe('画面を撮れませんでした。');
  });
});

it.each([
  ['start', 'Disk full', '録音を保存できませんでした。ディスクの空き容量を確認してください。'],
  ['stop', 'x', '録音を保存できませんでした。録音が残っていれば、あとから作り直せます。'],
  [
    'start',
    'x',
    '録音を開始できませんでした。ほかのアプリがマイクを使っていないか確認して、もう一度お試しください。',
  ],
  [
    'stop',
    ' このPCにはマイクがありません。録音はされていません。 ',
    'このPCにはマイクがありません。録音はされていません。',
  ],
  [
    'stop',
    '録音データが空です',
    '音がほとんど入っていませんでした。マイクや入力の設定を確認してください。',
  ],
  [
    'start',
    'Program not found: ffmpeg',
    'アプリの一部が読み込めませんでした。最新版をインストールし直すと直ることがあります。',
  ],
] as const)('recordingErrorText(%s, %j)', (phase, text, expected) => {
  expect(recordingErrorText(phase, text)).toBe(expected);
});

function meeting(id: string): MeetingData {
  return {
    id,
    title: `会議 ${id}`,
    date: '2026-01-01',
    duration: '10:00',
    audioPath: `/out/meeting_${id}.wav`,
    status: 'recording',
    participants: [],
  };
}

describe('a page loaded again while the recorder runs', () => {
  const RUNNING = { recording: true, startedAt: T0 - 90_000, source: 'mic', numSpeakers: 3 };
  const IDLE = { recording: false, startedAt: null, source: null, numSpeakers: null };

  it.each([
    ['a running recording is taken over', { value: RUNNING }, true],
    ['an idle recorder', { value: IDLE }, false],
    ['a failed question', { error: '状態の取得に失敗しました。' }, false],
    ['an answer of no shape', { value: 'yes' }, false],
  ])('%s', async (_case, answer: ScriptedAnswer, running) => {
    const env = await setup({ answers: { get_recording_state: answer } });
    await expect(env.flow.adoptRunning()).resolves.toBe(running);
    // The first thing the native side hears is the state it already holds, never a stop.
    expect(env.invoked('notify_recording_state')).toEqual([{ payload: running ? RUNNING : IDLE }]);
    expect(env.invoked(running ? 'open_mini_recording' : 'close_mini_recording')).toHaveLength(1);
    expect(env.flow.getState()).toMatchObject(
      running
        ? { recording: true, startedAt: T0 - 90_000, source: 'mic', numSpeakers: 3 }
        : { recording: false, startedAt: null },
    );
    // Asked once per window.
    await env.flow.adoptRunning();
    expect(env.invoked('get_recording_state')).toHaveLength(1);
  });

  it('the taken-over recording stops from the page into its meeting', async () => {
    const env = await setup({
      answers: { get_recording_state: { value: RUNNING } },
      meetings: [meeting('m9'), { ...meeting('old'), status: 'done' }],
    });
    await env.flow.adoptRunning();
    await env.flow.requestStop('sidebar');
    expect(env.flow.getState().stopDialog).toMatchObject({ open: true, name: '会議 m9' });
    await env.flow.confirmStop('定例', 'click');
    expect(env.invoked('stop_recording')).toHaveLength(1);
    expect(env.folder.meetings[0]).toMatchObject({
      id: 'm9',
      title: '定例',
      status: 'transcribing',
      duration: '01:30',
    });
    expect(env.processAudio).toHaveBeenCalledWith('m9', AUDIO, '定例', 3);
  });
});
