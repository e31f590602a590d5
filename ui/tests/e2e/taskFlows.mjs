// Browser flows of the tasks view and the project page (run by run.mjs): ticking a task writes
// "[x]" into the minutes and "取り消す" takes it back; a promise closed from the project's
// carry-over dialog is saved the same way.

const DATA_DIR = '/home/tester/.tesmera';
const OUT = `${DATA_DIR}/output`;

const daysAgo = (n) => new Date(Date.now() - n * 24 * 60 * 60 * 1000).toISOString();

const minutes = (item) =>
  `## 概要\n- 進捗の確認\n## アクションアイテム\n${item}\n  - 金額は先方と確認\n## 決定事項\n- 予算を承認`;

const meetings = [
  {
    id: 'm1',
    title: '週次定例',
    date: daysAgo(8),
    duration: '30:00',
    status: 'done',
    folderId: 'f1',
    summaryMarkdown: minutes('- [ ] **田中** 見積を送る'),
    summaryPath: `${OUT}/summary_m1.md`,
    participants: [],
  },
  {
    id: 'm2',
    title: '顧客ヒアリング',
    date: daysAgo(1),
    duration: '45:00',
    status: 'done',
    folderId: 'f1',
    summaryMarkdown: minutes('- [ ] **佐藤** 議題を集める'),
    summaryPath: `${OUT}/summary_m2.md`,
    participants: [],
  },
];

const summariesSaved = (page) =>
  page.evaluate(() =>
    window.__TESMERA__.calls
      .filter((c) => c.op === 'invoke' && c.args[0] === 'save_summary')
      .map((c) => c.args[1]),
  );

async function waitForSaves(page, n) {
  await page.waitForFunction(
    (count) =>
      window.__TESMERA__.calls.filter((c) => c.op === 'invoke' && c.args[0] === 'save_summary')
        .length >= count,
    n,
  );
  return summariesSaved(page);
}

const script = {
  label: 'main',
  dataFolder: {
    dataDir: DATA_DIR,
    meetings,
    folders: [{ id: 'f1', name: '定例案件', createdAt: 1 }],
    settings: { default_participants: '' },
  },
};

// Tokyo, 17 December 2026: a recording made at 08:00 (its stored date the UTC day before) and
// a meeting pulled from another device with its start time as the date (20:00 the day before).
const MORNING = new Date('2026-12-17T08:00:00+09:00').getTime();
const localDays = {
  label: 'main',
  dataFolder: {
    dataDir: DATA_DIR,
    meetings: [
      {
        id: 'pulled',
        title: '夜の振り返り',
        date: '2026-12-16T11:00:00.000Z',
        duration: '30:00',
        status: 'done',
        summaryMarkdown: '## アクションアイテム\n- [ ] **佐藤** 資料を直す',
        participants: [],
      },
      {
        id: String(MORNING),
        title: '朝会',
        date: '2026-12-16',
        duration: '15:00',
        audioPath: `${OUT}/meeting_20261217_080000.wav`,
        status: 'done',
        summaryMarkdown: '## アクションアイテム\n- [ ] **田中** 議題を送る',
        participants: [],
      },
    ],
    settings: { default_participants: '田中' },
  },
};

export const taskFlows = [
  {
    name: 'tasks: dated and sorted by the local day a meeting started; the chosen filters marked',
    script: localDays,
    clock: { time: new Date('2026-12-17T12:00:00+09:00') },
    async check(page, t) {
      await page.getByRole('button', { name: 'タスク', exact: true }).click();
      await page.getByRole('button', { name: /絞り込み/ }).click();
      await page
        .getByRole('radiogroup', { name: '担当' })
        .getByRole('radio', { name: 'すべて' })
        .click();
      const rows = page.getByTestId('task-row');
      await rows.nth(1).waitFor();
      const texts = await rows.allTextContents();
      if (!texts[0].includes('議題を送る') || !texts[0].includes('12/17'))
        throw new Error(`first row ${texts[0]}`);
      if (!texts[1].includes('資料を直す') || !texts[1].includes('12/16'))
        throw new Error(`second row ${texts[1]}`);
      const marked = await page
        .getByRole('radio', { checked: true })
        .evaluateAll((options) => options.map((o) => o.textContent));
      if (JSON.stringify(marked) !== JSON.stringify(['✓すべて', '✓直近30日', '✓すべて']))
        throw new Error(`marked options ${JSON.stringify(marked)}`);
      await t.shot('tasks-filters');
    },
  },
  {
    name: 'tasks: completing a task saves "[x]", 取り消す reverts it',
    script,
    async check(page, t) {
      await page.getByRole('button', { name: 'タスク', exact: true }).click();
      await page.getByText('見積を送る').waitFor();
      const row = page.getByTestId('task-row').filter({ hasText: '見積を送る' });
      await row.getByRole('button', { name: '完了にする' }).click();
      await page.getByRole('status').getByText('タスクを完了しました').waitFor();
      let saved = await waitForSaves(page, 1);
      if (
        saved[0].path !== `${OUT}/summary_m1.md` ||
        !saved[0].content.includes('- [x] **田中** 見積を送る')
      )
        throw new Error(`first save ${JSON.stringify(saved[0])}`);
      await t.expectNotBlank();
      await page.getByRole('button', { name: '取り消す' }).click();
      saved = await waitForSaves(page, 2);
      if (saved[1].content !== meetings[0].summaryMarkdown)
        throw new Error(`revert saved ${JSON.stringify(saved[1])}`);
      await page.getByTestId('task-row').filter({ hasText: '見積を送る' }).waitFor();
    },
  },
  {
    name: 'project: a promise closed from the carry-over dialog is saved ticked',
    script,
    async check(page, t) {
      await page.getByTestId('project-row').getByRole('button', { name: '定例案件' }).click();
      await page.getByTestId('project-overview').waitFor();
      await page.getByRole('button', { name: /前回の続き/ }).click();
      const dialog = page.getByRole('dialog', { name: '前回の続き' });
      await dialog.getByText('見積を送る').waitFor();
      await t.expectNotBlank();
      await dialog
        .getByRole('listitem')
        .filter({ hasText: '見積を送る' })
        .getByRole('button', { name: '完了にする' })
        .click();
      const saved = await waitForSaves(page, 1);
      if (
        saved[0].path !== `${OUT}/summary_m1.md` ||
        !saved[0].content.includes('- [x] **田中** 見積を送る')
      )
        throw new Error(`save ${JSON.stringify(saved[0])}`);
      await dialog.getByText('見積を送る').waitFor({ state: 'detached' });
    },
  },
];
