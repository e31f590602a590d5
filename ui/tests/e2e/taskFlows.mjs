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

export const taskFlows = [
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
