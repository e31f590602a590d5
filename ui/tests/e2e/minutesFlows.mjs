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
  summary = SUMMARY,
} = {}) => ({
  dataFolder: {
    dataDir: DATA_DIR,
    meetings: [{ ...done, summaryMarkdown: summary }],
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

/** Minutes as the AI writes them: headings, a paragraph, lists, a table and two links. */
const FORMATTED = [
  '## 概要',
  '来期の予算について話し合い、[資料](https://example.com/budget)を確認した。',
  '',
  '## 決定事項',
  '- 来期の予算を承認',
  '- 次回は[ここ](/local-file/%2Fetc%2Fpasswd)で決める',
  '',
  '| 項目 | 金額 |',
  '| --- | --- |',
  '| 広告 | 100万円 |',
  '',
  '## アクションアイテム',
  '- [ ] **田中** 見積を送る',
].join('\n');

export const minutesFlows = [
  {
    name: 'minutes: the summary shows headings larger than its text, list markers and safe links',
    script: { label: 'main', ...doneMeeting({ summary: FORMATTED }) },
    async check(page, t) {
      await page.getByText('予算会議').first().click();
      const detail = page.getByTestId('meeting-detail');
      await detail.waitFor();
      await detail.getByRole('tab', { name: 'AI要約' }).click();
      const panel = detail.getByTestId('summary-panel');
      await panel.getByRole('heading', { name: '概要' }).waitFor();
      const looks = await panel.evaluate((root) => {
        const size = (e) => parseFloat(getComputedStyle(e).fontSize);
        const h2 = [...root.querySelectorAll('h2')].find((h) => h.textContent === '概要');
        const item = root.querySelector('li');
        return {
          heading: size(h2),
          body: size(root.querySelector('p')),
          headingWeight: Number(getComputedStyle(h2).fontWeight),
          marker: getComputedStyle(item.parentElement).listStyleType,
          display: getComputedStyle(item).display,
          cellBorder: getComputedStyle(root.querySelector('td')).borderBottomStyle,
          anchors: [...root.querySelectorAll('a')].map((a) => a.getAttribute('href')),
        };
      });
      if (!(looks.heading > looks.body) || looks.headingWeight < 600)
        throw new Error(`heading not set apart from the text: ${JSON.stringify(looks)}`);
      await expectEqual('list items', [looks.marker, looks.display], ['disc', 'list-item']);
      if (looks.cellBorder === 'none')
        throw new Error(`table without rules: ${JSON.stringify(looks)}`);
      // Only the web address is a link; the local-file target shows as its text.
      await expectEqual('links', looks.anchors, ['https://example.com/budget']);
      await panel.getByText('ここ').waitFor();
      await panel.getByRole('link', { name: '資料' }).click();
      await expectEqual(
        'opened',
        await page.evaluate(() =>
          window.__TESMERA__.calls.filter((c) => c.op === 'openUrl').map((c) => c.args[0]),
        ),
        ['https://example.com/budget'],
      );
      if (!page.url().endsWith('/')) throw new Error(`the window moved to ${page.url()}`);
      await t.expectNotBlank(panel);
    },
  },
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
      // The mark shows: the flashed line is drawn unlike a line without it.
      const looks = (e) => {
        const style = getComputedStyle(e);
        return `${style.backgroundColor} / ${style.boxShadow}`;
      };
      const marked = await flashed.evaluate(looks);
      const plain = await detail
        .locator('[data-testid="transcript-line"]', { hasText: '予算は来期に決めます。' })
        .evaluate(looks);
      if (marked === plain || /^rgba\(0, 0, 0, 0\)/.test(marked))
        throw new Error(`the flashed line looks like any other: ${marked} (plain: ${plain})`);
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
