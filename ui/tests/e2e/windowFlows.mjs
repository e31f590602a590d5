// Browser flows of the recording bar and the meeting prompt: each runs its own page beside a
// main page, and the scripted shells relay the events between them (run by run.mjs).

const DATA_DIR = '/home/tester/.tesmera';

// What the recorder answers the main window in these flows.
const recorder = {
  get_memory_status: {
    value: { totalGb: 16, availableGb: 8, lowMemMachine: false, lowAvailable: false },
  },
  start_recording: {
    value: {
      audioPath: `${DATA_DIR}/output/meeting_1.wav`,
      audioLayout: null,
      systemAudioState: 'ok',
    },
  },
  log_meeting_prompt_event: { value: null },
};

async function visible(page, selector) {
  await page.locator(selector).first().waitFor({ state: 'visible', timeout: 10_000 });
}

export const windowFlows = [
  {
    name: 'the recording bar and the meeting prompt are see-through and reach the main window',
    script: { label: 'main', dataFolder: { dataDir: DATA_DIR }, answers: recorder },
    async check(main, t) {
      await visible(main, '[data-testid="main-app"]');
      // What the main window hears from the other two windows.
      await main.evaluate(() => {
        window.__heard = [];
        for (const event of [
          'mini-num-speakers-changed',
          'mini-stop-clicked',
          'mini-capture-taken',
          'tray-action',
        ])
          window.__TESMERA__.listen(event, (p) => window.__heard.push([event, p]));
      });
      const heard = () => main.evaluate(() => window.__heard);
      const bar = await t.openPage({
        hash: '#mini-recording',
        viewport: { width: 432, height: 104 },
        script: {
          label: 'mini-recording',
          answers: {
            get_recording_state: {
              value: {
                recording: true,
                startedAt: Date.now() - 31_000,
                source: 'system',
                numSpeakers: 2,
              },
            },
            capture_screen: { value: '/out/capture_1.jpg' },
            show_main_window: { value: null },
          },
        },
      });
      await visible(bar, '[data-testid="mini-clock"]:has-text("00:3")');
      await t.expectNotBlank(bar);
      await t.expectSeeThrough(bar);
      await bar.getByTitle('話者人数').click();
      await bar.getByTitle('人数を減らす').click();
      await bar.getByTitle('人数を減らす').click();
      await visible(bar, '[title="閉じる"]:has-text("自動")');
      await bar.getByTitle('いまの画面を撮る').click();
      await bar.getByTitle('録音を停止').click();
      await main.waitForFunction(() => window.__heard.length >= 4);
      const fromBar = await heard();
      const shot = fromBar.find(([e]) => e === 'mini-capture-taken')?.[1];
      if (shot?.path !== '/out/capture_1.jpg' || !(shot.elapsedSec >= 31))
        throw new Error(`capture ${JSON.stringify(shot)}`);
      const rest = fromBar.filter(([e]) => e !== 'mini-capture-taken');
      const want = [
        ['mini-num-speakers-changed', 1],
        ['mini-num-speakers-changed', 0],
        ['mini-stop-clicked', null],
      ];
      if (JSON.stringify(rest) !== JSON.stringify(want))
        throw new Error(`main heard ${JSON.stringify(fromBar)}`);

      const prompt = await t.openPage({
        hash: '#meeting-prompt',
        viewport: { width: 472, height: 60 },
        script: {
          label: 'meeting-prompt',
          answers: {
            get_meeting_prompt: { value: { service: 'Zoom', attempt: 1, holdSecs: 30 } },
            log_meeting_prompt_event: { value: null },
          },
        },
      });
      await visible(prompt, 'text=Zoom で会議が始まったようです');
      await t.expectNotBlank(prompt);
      await t.expectSeeThrough(prompt);
      await prompt.getByText('録音する').click();
      await main.waitForFunction(() => window.__heard.some(([e]) => e === 'tray-action'));
      const started = (await heard()).filter(([e]) => e === 'tray-action');
      if (JSON.stringify(started) !== JSON.stringify([['tray-action', 'start_system']]))
        throw new Error(`tray actions ${JSON.stringify(started)}`);
      const closed = await prompt.evaluate(
        () => window.__TESMERA__.calls.filter((c) => c.op === 'closeWindow').length,
      );
      if (closed !== 1) throw new Error(`prompt closed ${closed} times`);
    },
  },
  {
    name: 'the meeting prompt starts a recording in the main window; the bar sets the count and stops it',
    script: {
      label: 'main',
      dataFolder: { dataDir: DATA_DIR },
      answers: recorder,
    },
    // The main window's clock is the test's, so that half a minute passes at once.
    clock: true,
    async check(main, t) {
      await visible(main, '[data-testid="main-app"]');
      const prompt = await t.openPage({
        hash: '#meeting-prompt',
        viewport: { width: 472, height: 60 },
        script: {
          label: 'meeting-prompt',
          answers: {
            get_meeting_prompt: { value: { service: 'Zoom', attempt: 1, holdSecs: 30 } },
            log_meeting_prompt_event: { value: null },
          },
        },
      });
      await prompt.getByText('録音する').click();
      await main.waitForFunction(() =>
        window.__TESMERA__.calls.some(
          (c) =>
            c.op === 'invoke' &&
            c.args[0] === 'notify_recording_state' &&
            c.args[1].payload.recording,
        ),
      );
      const starts = await main.evaluate(() =>
        window.__TESMERA__.calls
          .filter((c) => c.op === 'invoke' && c.args[0] === 'start_recording')
          .map((c) => c.args[1]),
      );
      if (JSON.stringify(starts) !== JSON.stringify([{ audioSource: 'system' }]))
        throw new Error(`start_recording ${JSON.stringify(starts)}`);
      // The bar opens on what the main window told the native side.
      const state = await main.evaluate(
        () =>
          window.__TESMERA__.calls
            .filter((c) => c.op === 'invoke' && c.args[0] === 'notify_recording_state')
            .at(-1).args[1].payload,
      );
      const bar = await t.openPage({
        hash: '#mini-recording',
        viewport: { width: 432, height: 104 },
        script: {
          label: 'mini-recording',
          answers: { get_recording_state: { value: state }, show_main_window: { value: null } },
        },
      });
      // From the main window's 2 people down to "自動".
      await bar.getByTitle('話者人数').click();
      await bar.getByTitle('人数を減らす').click();
      await bar.getByTitle('人数を減らす').click();
      await visible(bar, '[title="閉じる"]:has-text("自動")');
      await main.clock.fastForward(30_000);
      await bar.getByTitle('録音を停止').click();
      await visible(main, 'text=打ち合わせの名前を入力してください');
      await visible(main, 'button[aria-pressed="true"]:has-text("自動")');
    },
  },
];
