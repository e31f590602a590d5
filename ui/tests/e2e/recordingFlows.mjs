// Browser flows of the recording in the main window (run by run.mjs).

import { invoked, savedMeetings } from './flowChecks.mjs';

const DATA_DIR = '/home/tester/.tesmera';
const AUDIO = '/home/tester/.tesmera/output/meeting_1767569400000.wav';
const T0 = new Date('2026-01-05T08:30:00+09:00');

// What the processing steps answer in these flows (the recorder's answers come with
// `recordingTo`).
const answers = {
  was_mic_restart_launch: { value: false },
  set_processing_count: { value: null },
  transcribe_only: {
    value: {
      transcript: '[00:00] SPEAKER_00: よろしくお願いします',
      transcript_path: '/home/tester/.tesmera/output/transcript_1767571303.txt',
      speakers: [],
      transcribedLocally: false,
    },
  },
  summarize_transcript: {
    value: {
      summary: '## 要約\n- 週次の確認',
      summary_path: '/home/tester/.tesmera/output/summary_1767571303.md',
    },
  },
  generate_meeting_title: { value: '週次定例' },
  send_notification: { value: null },
  notify_meeting_finished: { value: null },
  compress_finished_audio: { value: null },
};

export const recordingFlows = [
  {
    name: 'recording: new meeting, online, 31 s, a tray stop, a name, saved and transcribed',
    script: { label: 'main', dataFolder: { dataDir: DATA_DIR }, recordingTo: AUDIO, answers },
    async check(page, t) {
      await page.clock.install({ time: T0 });
      await page.reload({ waitUntil: 'load' });
      await page.getByTestId('record-button').click();
      await page.getByText('オンライン会議').click();
      await page.waitForFunction(() =>
        window.__TESMERA__.calls.some(
          (c) => c.op === 'invoke' && c.args[0] === 'open_mini_recording',
        ),
      );
      await page.clock.fastForward(31_000);
      await page.evaluate(() => window.__TESMERA__.push('tray-action', 'stop'));
      const name = page.getByLabel('打ち合わせの名前');
      await name.waitFor({ state: 'visible' });
      if ((await name.inputValue()) !== '2026/1/5 08:30')
        throw new Error(`name ${await name.inputValue()}`);
      await t.expectNotBlank();
      await name.fill('週次定例');
      await page.getByRole('button', { name: '停止して保存' }).click();
      await page.waitForFunction(() =>
        window.__TESMERA__.calls.some((c) => c.op === 'invoke' && c.args[0] === 'transcribe_only'),
      );
      const saves = await savedMeetings(page);
      const stopped = saves.map((s) => s[0]).find((m) => m?.status === 'transcribing');
      // The page's clock runs on after the jump, so the duration is 31 s and some.
      if (!stopped || stopped.title !== '週次定例' || !/^00:3\d$/.test(stopped.duration))
        throw new Error(`saved ${JSON.stringify(saves.map((s) => s[0]))}`);
      const [transcribe] = await invoked(page, 'transcribe_only');
      if (transcribe.audioPath !== AUDIO || transcribe.numSpeakers !== 2)
        throw new Error(`transcribe_only ${JSON.stringify(transcribe)}`);
      const bar = (await invoked(page, 'close_mini_recording')).length;
      if (bar < 1) throw new Error('the recording bar was never closed');
    },
  },
  {
    // The native side keeps the recording state across a load of the page.
    name: 'recording: a page loaded again mid-recording takes it over and stops it into its meeting',
    script: {
      label: 'main',
      recordingTo: AUDIO,
      answers: {
        ...answers,
        get_recording_state: {
          value: { recording: true, startedAt: T0.getTime(), source: 'system', numSpeakers: 3 },
        },
      },
      dataFolder: {
        dataDir: DATA_DIR,
        meetings: [
          {
            id: String(T0.getTime() + 400),
            title: '2026/1/5 08:30',
            date: '2026-01-04',
            duration: '00:00',
            audioPath: AUDIO,
            status: 'recording',
            participants: [],
            recordingType: 'online',
          },
        ],
      },
    },
    clock: { time: T0.getTime() + 95_000 },
    async check(page) {
      const record = page.getByTestId('record-button');
      await page.getByRole('button', { name: '録音を停止' }).first().waitFor();
      const told = await invoked(page, 'notify_recording_state');
      if (told.some((c) => !c.payload.recording))
        throw new Error(`told the native side ${JSON.stringify(told)}`);
      if ((await invoked(page, 'open_mini_recording')).length !== 1)
        throw new Error('the recording bar was not opened');
      await record.click();
      await page.getByRole('button', { name: '停止して保存' }).click();
      await page.waitForFunction(() =>
        window.__TESMERA__.calls.some((c) => c.op === 'invoke' && c.args[0] === 'transcribe_only'),
      );
      const saves = await savedMeetings(page);
      if (saves.some((s) => s[0]?.status === 'error'))
        throw new Error(`saved ${JSON.stringify(saves.map((s) => s[0]))}`);
      const [transcribe] = await invoked(page, 'transcribe_only');
      if (transcribe.audioPath !== AUDIO || transcribe.numSpeakers !== 3)
        throw new Error(`transcribe_only ${JSON.stringify(transcribe)}`);
      if ((await invoked(page, 'stop_recording')).length !== 1)
        throw new Error('the recording was not stopped once');
    },
  },
];
