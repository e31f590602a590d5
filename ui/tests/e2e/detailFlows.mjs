// Browser flows of the meeting detail (run by run.mjs): naming a speaker through the popover,
// the upload progress of a meeting being transcribed, and rebuilding a failed recording.

import { expectEqual, invoked, waitForCalls } from './flowChecks.mjs';

const DATA_DIR = '/home/tester/.tesmera';
const OUT = `${DATA_DIR}/output`;
const TRANSCRIPT = `${OUT}/transcript_1797469200.txt`;
const RECOVERED = `${OUT}/meeting_1797469200_recovered.wav`;

const named = {
  id: '1797469200000',
  title: '週次定例',
  date: '2026-12-17T10:00:00+09:00',
  duration: '30:00',
  audioPath: `${OUT}/meeting_1797469200.wav`,
  status: 'done',
  summaryMarkdown: '## 概要\n- 田中さんが進捗を報告',
  transcriptPath: TRANSCRIPT,
  embeddingsPath: `${OUT}/embeddings_1797469200.json`,
  // Notes written on another device: the picture and its handler must not survive.
  notes: '<p>宿題の確認</p><img src="x" onerror="window.__pwned = 1">',
  participants: [
    { id: 'SPEAKER_00', name: 'SPEAKER_00', originalName: 'SPEAKER_00' },
    { id: 'SPEAKER_01', name: '田中', originalName: 'SPEAKER_01' },
  ],
};

export const detailFlows = [
  {
    name: 'detail: a speaker named through the popover joins 田中; notes keep no handler',
    // Reading the stored notes meets the picture's handler; the policy refuses it.
    expectBlocked: ['script-src-attr'],
    script: {
      label: 'main',
      dataFolder: {
        dataDir: DATA_DIR,
        meetings: [named],
        settings: { default_participants: '' },
        files: {
          [TRANSCRIPT]:
            'SPEAKER_01: 田中です、今週の進捗を報告します。\nSPEAKER_00: はい、お願いします。',
        },
      },
      answers: {
        file_exists: { value: false },
        recording_spool_exists: { value: false },
        read_speaker_samples: { value: {} },
        read_line_times: { value: null },
        list_speaker_profiles: { value: [] },
        list_named_participants: { value: [] },
        log_naming_event: { value: null },
        rename_speaker_in_transcript: { value: null },
        save_speaker_profiles: { value: null },
        set_processing_count: { value: null },
        was_mic_restart_launch: { value: false },
      },
    },
    async check(page, t) {
      await page.getByText('週次定例').first().click();
      const detail = page.getByTestId('meeting-detail');
      await detail.waitFor();
      await detail.getByRole('tab', { name: 'メモ' }).click();
      await detail.getByText('宿題の確認').waitFor();
      await expectEqual('pictures in the notes', await detail.locator('img').count(), 0);
      await expectEqual('handler ran', await page.evaluate(() => window.__pwned), undefined);

      await detail.getByRole('button', { name: 'SPEAKER_00' }).click();
      const filter = page.getByPlaceholder('名前を入力して絞り込み');
      await filter.fill('田中さん');
      await filter.press('Enter');
      const card = page.getByRole('alertdialog');
      await card.getByText('「田中さん」は 田中 にも付いています。同じ人ですか？').waitFor();
      // Without the recording, the words of both speakers are shown before the merge.
      await card.getByText('「田中です、今週の進捗を報告します。」').waitFor();
      await t.expectNotBlank();
      await card.getByRole('button', { name: '同じ人としてまとめる' }).click();
      await waitForCalls(page, 'save_speaker_profiles');

      await expectEqual('naming event', await invoked(page, 'log_naming_event'), [
        {
          kind: 'named',
          detail:
            '{"source":"typed","wasSuggested":false,"acceptedSuggestion":false,"listened":false,"candidate":-1}',
        },
      ]);
      await expectEqual('transcript rename', await invoked(page, 'rename_speaker_in_transcript'), [
        { transcriptPath: TRANSCRIPT, oldName: 'SPEAKER_00', newName: '田中' },
      ]);
      await expectEqual('profiles', await invoked(page, 'save_speaker_profiles'), [
        {
          speakerMapJson: '{"SPEAKER_00":"田中","SPEAKER_01":"田中"}',
          embeddingsPath: named.embeddingsPath,
        },
      ]);
      await page.waitForFunction(() =>
        window.__TESMERA__.calls.some(
          (c) =>
            c.op === 'invoke' &&
            /^save_meeting(s|_changes)$/.test(c.args[0]) &&
            (c.args[1].meetings ?? c.args[1].changed)[0]?.participants.every(
              (p) => p.name === '田中',
            ),
        ),
      );
      await expectEqual(
        'chips',
        await detail.getByRole('button', { name: '田中', exact: true }).count(),
        1,
      );
    },
  },
  {
    name: 'detail: upload progress of the meeting being transcribed',
    script: {
      label: 'main',
      dataFolder: { dataDir: DATA_DIR },
      dialogAnswers: { openFile: ['C:\\rec\\朝会.m4a'] },
      answers: {
        file_exists: { value: true },
        read_speaker_samples: { value: {} },
        set_processing_count: { value: null },
        was_mic_restart_launch: { value: false },
        check_processing_online: { value: true },
      },
    },
    async check(page, t) {
      // The upload never finishes in this flow.
      await page.evaluate(() => {
        const shell = window.__TESMERA__;
        const scripted = shell.invoke.bind(shell);
        shell.invoke = (name, args) => {
          if (name !== 'transcribe_only') return scripted(name, args);
          shell.calls.push({ op: 'invoke', args: [name, args] });
          return new Promise(() => {});
        };
      });
      await page.getByText('音声ファイルを選択').click();
      const detail = page.getByTestId('meeting-detail');
      await detail.getByText('文字起こし…').waitFor();
      const id = await detail.getAttribute('data-meeting-id');
      await page.evaluate((meetingId) => {
        const shell = window.__TESMERA__;
        shell.push('upload-progress', { meetingId: 'another', sent: 9, total: 10 });
        shell.push('upload-progress', { meetingId, sent: 0, total: 10 });
        shell.push('upload-progress', { meetingId, sent: 3, total: 10 });
      }, id);
      await detail.getByText('音声を送信中 3 / 10').waitFor();
      await expectEqual(
        'bar',
        await detail.getByRole('progressbar').getAttribute('aria-valuenow'),
        '30',
      );
      await t.expectNotBlank();
    },
  },
  {
    name: 'detail: a failed meeting with spools is rebuilt and can be retried',
    script: {
      label: 'main',
      dataFolder: {
        dataDir: DATA_DIR,
        meetings: [
          {
            ...named,
            autoTitleFrom: '2026/12/17 10:00',
            status: 'error',
            errorMessage: '録音を保存できませんでした: 録音の生データは残っています (disk full)',
            participants: [],
            summaryMarkdown: undefined,
            transcriptPath: undefined,
            notes: '',
          },
        ],
      },
      answers: {
        recover_recording: { value: RECOVERED },
        read_speaker_samples: { value: {} },
        set_processing_count: { value: null },
        was_mic_restart_launch: { value: false },
        record_app_event: { value: null },
      },
    },
    async check(page, t) {
      // Until the rebuild, only spools are left; afterwards the rebuilt file is there.
      await page.evaluate((recovered) => {
        const shell = window.__TESMERA__;
        const scripted = shell.invoke.bind(shell);
        const rebuilt = () =>
          shell.calls.some((c) => c.op === 'invoke' && c.args[0] === 'recover_recording');
        shell.invoke = (name, args) => {
          if (name === 'file_exists' || name === 'recording_spool_exists') {
            shell.calls.push({ op: 'invoke', args: [name, args] });
            const path = name === 'file_exists' ? args.path : args.audioPath;
            const back = rebuilt() && path === recovered;
            return Promise.resolve(name === 'file_exists' ? back : !back);
          }
          return scripted(name, args);
        };
      }, RECOVERED);
      await page.getByText('週次定例').first().click();
      const detail = page.getByTestId('meeting-detail');
      await detail.getByText('処理中にエラーが発生しました').waitFor();
      await detail.getByRole('button', { name: '録音を復元する' }).click();
      await detail.getByRole('button', { name: '文字起こしからリトライ' }).waitFor();
      await detail.getByText('録音は保存されています。').waitFor();
      await expectEqual('recover', await invoked(page, 'recover_recording'), [
        { audioPath: named.audioPath },
      ]);
      await page.waitForFunction(() =>
        window.__TESMERA__.calls.some(
          (c) =>
            c.op === 'invoke' &&
            /^save_meeting(s|_changes)$/.test(c.args[0]) &&
            (c.args[1].meetings ?? c.args[1].changed)[0]?.audioPath.endsWith('_recovered.wav'),
        ),
      );

      // A typed title ends with Enter; the field going away does not count a second edit.
      await detail.getByTitle('クリックして編集').click();
      await detail.getByRole('textbox', { name: '題名' }).fill('営業定例');
      await detail.getByRole('textbox', { name: '題名' }).press('Enter');
      await detail.getByRole('heading', { name: '営業定例' }).waitFor();
      await expectEqual(
        'title edits counted',
        await page.evaluate(() => localStorage.getItem('tesmera_auto_title_edits')),
        '1',
      );
      const saved = await page.evaluate(() =>
        window.__TESMERA__.calls
          .filter((c) => c.op === 'invoke' && /^save_meeting(s|_changes)$/.test(c.args[0]))
          .map((c) => (c.args[1].meetings ?? c.args[1].changed)[0])
          .at(-1),
      );
      await expectEqual('saved title', [saved.title, saved.autoTitleFrom], ['営業定例', undefined]);
      await t.expectNotBlank();
    },
  },
];
