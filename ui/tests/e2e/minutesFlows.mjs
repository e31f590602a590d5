// Browser flows of finished minutes (run by run.mjs): tick a promise, correct a word of the
// summary and a line of the transcript, each written back to its file; search from the list and
// land on the hit's line, flashed.

import { expectEqual, invoked, waitForCalls } from './flowChecks.mjs';

const DATA_DIR = '/home/tester/.tesmera';
const OUT = `${DATA_DIR}/output`;
const TRANSCRIPT = `${OUT}/transcript_1797555600.txt`;
const SUMMARY_PATH = `${OUT}/summary_1797555600.md`;

const SUMMARY = [
  '## 決定事項',
  '- 来期の予算を承認',
  '',
  '## アクションアイテム',
  '- [ ] **田中** 見積を送る',
  '- [ ] **鈴木** 議事録を共有',
  '',
  '## 補足',
  '- **田中**: 資料を作製',
].join('\n');

const done = {
  id: '1797555600000',
  title: '予算会議',
  date: '2026-12-18T10:00:00+09:00',
  duration: '45:00',
  audioPath: `${OUT}/meeting_1797555600.wav`,
  status: 'done',
  summaryMarkdown: SUMMARY,
  summaryPath: SUMMARY_PATH,
  transcriptPath: TRANSCRIPT,
  participants: [
    { id: 'SPEAKER_00', name: '田中', originalName: 'SPEAKER_00' },
    { id: 'SPEAKER_01', name: '鈴木', originalName: 'SPEAKER_01' },
  ],
};

/** The data folder holding the done meeting and what its detail asks of the shell. */
const doneMeeting = ({
  transcript = 'SPEAKER_00: 見積は金曜に送ります。\nSPEAKER_01: 予算は来期に決めます。',
  dictionary = {},
  answers = {},
} = {}) => ({
  dataFolder: {
    dataDir: DATA_DIR,
    meetings: [done],
    settings: { default_participants: '' },
    files: { [TRANSCRIPT]: transcript },
  },
  answers: {
    file_exists: { value: false },
    recording_spool_exists: { value: false },
    read_speaker_samples: { value: {} },
    read_line_times: { value: null },
    load_dictionary: { value: { terms: dictionary, people: {} } },
    set_processing_count: { value: null },
    was_mic_restart_launch: { value: false },
    ...answers,
  },
});

export const minutesFlows = [
  {
    name: 'minutes: tick a promise, correct the summary and a transcript line',
    script: {
      label: 'main',
      ...doneMeeting({
        dictionary: { 作製: '作成' },
        answers: { save_summary: { value: null }, save_transcript: { value: null } },
      }),
    },
    async check(page, t) {
      await page.getByText('予算会議').first().click();
      const detail = page.getByTestId('meeting-detail');
      await detail.waitFor();
      const actionsTab = detail.getByRole('tab', { name: /アクションアイテム/ });
      await expectEqual(
        'open count',
        (await actionsTab.textContent()).trim(),
        'アクションアイテム2',
      );

      await detail.getByRole('checkbox', { name: /議事録を共有/ }).click();
      await waitForCalls(page, 'save_summary', 1);
      await expectEqual(
        'count after a tick',
        (await actionsTab.textContent()).trim(),
        'アクションアイテム1',
      );
      const ticked = SUMMARY.replace('- [ ] **鈴木**', '- [x] **鈴木**');
      await expectEqual('ticked summary', await invoked(page, 'save_summary'), [
        { path: SUMMARY_PATH, content: ticked },
      ]);

      await detail.getByRole('tab', { name: 'AI要約' }).click();
      await detail.getByText('田中: 資料を作製').click();
      const area = detail.getByRole('textbox');
      await area.fill('田中: 資料を作成');
      await area.press('Enter');
      await waitForCalls(page, 'save_summary', 2);
      const saved = await invoked(page, 'save_summary');
      await expectEqual(
        'corrected summary',
        saved[1].content,
        ticked.replace('資料を作製', '資料を作成'),
      );

      await detail.getByRole('button', { name: '文字起こしを見る' }).click();
      await detail.getByText('予算は来期に決めます。').click();
      const line = detail.getByRole('textbox');
      await line.fill('予算は来月に決めます。');
      await line.press('Enter');
      await waitForCalls(page, 'save_transcript', 1);
      const transcript = await invoked(page, 'save_transcript');
      if (!JSON.stringify(transcript[0]).includes('SPEAKER_01: 予算は来月に決めます。'))
        throw new Error(`saved transcript: ${JSON.stringify(transcript)}`);
      await t.expectNotBlank();
    },
  },
  {
    name: 'minutes: a list search hit opens the done meeting on that transcript line, flashed',
    script: { label: 'main', ...doneMeeting() },
    async check(page, t) {
      await page.getByPlaceholder('議事録を検索').fill('金曜');
      const hit = page.getByTestId('search-hit');
      await hit.waitFor();
      await expectEqual('hits', await hit.count(), 1);
      await hit.click();
      const detail = page.getByTestId('meeting-detail');
      await detail.waitFor();
      // The transcript opens and the hit's line is flashed, then the flash ends.
      const flashed = detail.locator('.search-highlight-flash');
      await flashed.waitFor({ timeout: 5_000 });
      const text = await flashed.textContent();
      if (!text.includes('見積は金曜に送ります。'))
        throw new Error(`flashed element: ${JSON.stringify(text)}`);
      await detail.getByRole('button', { name: '文字起こしを閉じる' }).waitFor();
      await t.expectNotBlank();
      await flashed.waitFor({ state: 'detached', timeout: 5_000 });
    },
  },
];

/** The share flow of a done meeting against the fake backend; `signIn(page)` signs in. */
export function shareFlows({ fake, script, signIn }) {
  return [
    {
      name: 'minutes: share a done meeting, copy the link, and turn it off again',
      script: { ...script, ...doneMeeting({ transcript: 'SPEAKER_00: 見積は金曜に送ります。' }) },
      identity: true,
      before() {
        fake.authConfig = { auth_required: false, sync_enabled: true, share_links: true };
      },
      async check(page, t) {
        await signIn(page);
        await page.reload({ waitUntil: 'load' });
        await page.getByText('予算会議').first().click();
        const detail = page.getByTestId('meeting-detail');
        await detail.waitFor();
        const button = detail.getByRole('button', { name: '共有', exact: true });
        await button.waitFor({ timeout: 15_000 });
        await button.click();
        const box = page.getByTestId('share-link-box');
        await box.waitFor({ timeout: 15_000 });
        const url = await box.getByLabel('共有リンク').inputValue();
        const created = fake.requests.filter(
          (r) => r.method === 'POST' && r.path === '/api/shares',
        );
        if (created.length !== 1) throw new Error(`share creations: ${created.length}`);
        const token = url.split('/s/')[1];
        const held = () => [...fake.users.values()].flatMap((u) => [...u.shares.keys()]);
        if (!token || JSON.stringify(held()) !== JSON.stringify([token]))
          throw new Error(`link ${url}, backend holds ${JSON.stringify(held())}`);
        await box.getByRole('button', { name: 'コピー', exact: true }).click();
        await box.getByRole('button', { name: 'コピーしました' }).waitFor();
        await t.expectNotBlank();

        // The question is the page's own dialog, never the browser's.
        let browserDialog = null;
        page.once('dialog', (dialog) => {
          browserDialog = dialog.message();
          void dialog.dismiss();
        });
        await box.getByRole('button', { name: 'リンクを無効にする' }).click();
        const question = page.getByTestId('share-revoke-dialog');
        await question
          .getByText('このリンクを無効にします。開いていた人は読めなくなります。')
          .waitFor();
        await t.shot('share-revoke-question');
        await question.getByRole('button', { name: '無効にする', exact: true }).click();
        if (browserDialog !== null) throw new Error(`browser dialog: ${browserDialog}`);
        await fake.waitForRequest(
          (r) => r.method === 'DELETE' && r.path === `/api/shares/${encodeURIComponent(token)}`,
        );
        await box.waitFor({ state: 'detached' });
        if (held().length !== 0) throw new Error('the backend still holds the link');
      },
    },
  ];
}
