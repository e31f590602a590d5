// Browser flows of the meeting list and the sidebar: line search, moving meetings between
// projects by dragging, and deleting a project.

import { expectEqual, invoked, storedMeetings } from './flowChecks.mjs';

const DATA_DIR = '/home/tester/.tesmera';

const meeting = (n, extra = {}) => ({
  id: `m${n}`,
  title: `打ち合わせ${n}`,
  date: `2026-12-${String(8 + n).padStart(2, '0')}T10:00:00+09:00`,
  duration: '30:00',
  audioPath: `/out/meeting_${n}.wav`,
  status: 'done',
  participants: [],
  ...extra,
});

// Eight meetings, two projects: 営業 holds three, 採用 one.
const seed = {
  dataDir: DATA_DIR,
  folders: [
    { id: 'f1', name: '営業' },
    { id: 'f2', name: '採用' },
  ],
  meetings: [
    meeting(1, { folderId: 'f1' }),
    meeting(2, { folderId: 'f1' }),
    meeting(3, { folderId: 'f1' }),
    meeting(4, { folderId: 'f2' }),
    meeting(5, { summaryMarkdown: '## 決定事項\n- ABC社への見積もりを出す' }),
    meeting(6, { transcriptPath: `${DATA_DIR}/t6.txt` }),
    meeting(7),
    meeting(8, { title: '録音 2026/12/16 10:00' }),
  ],
  files: { [`${DATA_DIR}/t6.txt`]: '[00:01] 話者1: 今日は晴れです' },
};

const projectCount = (page, name) =>
  page
    .locator('[data-testid="project-row"]', { hasText: name })
    .locator('[data-testid="project-count"]')
    .textContent();

export const listFlows = [
  {
    name: 'list: the move menu opened at the window corner stays inside it and scrolls',
    script: {
      label: 'main',
      dataFolder: {
        ...seed,
        folders: Array.from({ length: 40 }, (_, i) => ({ id: `p${i}`, name: `案件${i + 1}` })),
      },
    },
    async check(page, t) {
      const row = page.getByTestId('meeting-row').first();
      await row.waitFor();
      const view = page.viewportSize();
      // A right press at the window's bottom-right corner (the row itself lies elsewhere).
      await row.evaluate(
        (element, [x, y]) =>
          element.dispatchEvent(
            new MouseEvent('contextmenu', {
              bubbles: true,
              cancelable: true,
              clientX: x,
              clientY: y,
            }),
          ),
        [view.width - 5, view.height - 5],
      );
      const menu = page.getByRole('menu', { name: 'プロジェクトに移動' });
      await menu.waitFor();
      const box = await menu.boundingBox();
      if (
        box.x < 0 ||
        box.y < 0 ||
        box.x + box.width > view.width ||
        box.y + box.height > view.height
      )
        throw new Error(`menu at ${JSON.stringify(box)} in ${JSON.stringify(view)}`);
      const scrolls = await menu.evaluate((m) => m.scrollHeight > m.clientHeight);
      if (!scrolls) throw new Error('40 projects fit without scrolling?');
      await menu.getByRole('menuitem', { name: '案件40' }).scrollIntoViewIfNeeded();
      await t.shot('list-move-menu');
    },
  },
  {
    name: 'meeting list: a search hit opens its meeting with the jump target',
    script: { label: 'main', dataFolder: seed },
    async check(page, t) {
      await page.getByText('すべての打ち合わせ').waitFor();
      await page.getByPlaceholder('議事録を検索').fill('abc');
      const hit = page.getByTestId('search-hit');
      await hit.waitFor();
      await expectEqual('hits', await hit.count(), 1);
      await expectEqual('mark', await hit.locator('mark').textContent(), 'ABC');
      await expectEqual('count', await page.getByTestId('search-count').textContent(), '1件');
      await t.expectNotBlank();
      await hit.click();
      const detail = page.locator('[data-testid="meeting-detail"]');
      await detail.waitFor();
      await expectEqual('detail', await detail.getAttribute('data-meeting-id'), 'm5');
      // The jump lands on the hit's summary line and flashes it (the jump itself is let go
      // once it has landed, so its target is seen only here).
      const flashed = detail.locator('[data-search-section="summary"] .search-highlight-flash');
      await flashed.waitFor({ timeout: 5_000 });
      const text = await flashed.textContent();
      if (!text.includes('ABC社への見積もりを出す'))
        throw new Error(`flashed element: ${JSON.stringify(text)}`);
      // The transcript was searched on the native side, never read whole into the page.
      await expectEqual('reads', await invoked(page, 'read_transcript'), []);
      const searched = await invoked(page, 'search_transcripts');
      await expectEqual(
        'searched',
        searched.map((call) => call.paths),
        [[`${DATA_DIR}/t6.txt`]],
      );
    },
  },
  {
    name: 'sidebar: drag a meeting onto a project and onto home; delete a project of three',
    script: { label: 'main', dataFolder: seed, dialogAnswers: { ask: [true] } },
    async check(page, t) {
      await page.getByText('すべての打ち合わせ').waitFor();
      await expectEqual('count before', await projectCount(page, '採用'), '1');
      const row = page.locator('[data-testid="meeting-row"][data-meeting-id="m7"]');
      const project = page
        .locator('[data-testid="project-row"]', { hasText: '採用' })
        .getByRole('button');
      await row.dragTo(project);
      await page.waitForFunction(() =>
        window.__TESMERA__.calls.some(
          (c) => c.op === 'invoke' && /^save_meeting(s|_changes)$/.test(c.args[0]),
        ),
      );
      let saved = await storedMeetings(page, seed.meetings);
      await expectEqual('moved', saved.find((m) => m.id === 'm7').folderId, 'f2');
      await expectEqual('count after', await projectCount(page, '採用'), '2');
      await t.expectNotBlank();

      await row.dragTo(page.getByRole('button', { name: 'ホーム' }));
      await page.waitForFunction(
        () =>
          window.__TESMERA__.calls.filter(
            (c) => c.op === 'invoke' && /^save_meeting(s|_changes)$/.test(c.args[0]),
          ).length >= 2,
      );
      saved = await storedMeetings(page, seed.meetings);
      await expectEqual('home', 'folderId' in saved.find((m) => m.id === 'm7'), false);
      await expectEqual('count at home', await projectCount(page, '採用'), '1');

      await page
        .locator('[data-testid="project-row"]', { hasText: '営業' })
        .getByRole('button')
        .click({ button: 'right' });
      await page.getByRole('menuitem', { name: '削除' }).click();
      await page.waitForFunction(() =>
        window.__TESMERA__.calls.some((c) => c.op === 'invoke' && c.args[0] === 'save_folders'),
      );
      const asked = await page.evaluate(() =>
        window.__TESMERA__.calls.filter((c) => c.op === 'dialog.ask').map((c) => c.args),
      );
      await expectEqual('question', asked, [
        [
          '議事録 3 件はそのまま残りますが、このプロジェクトへの振り分けは外れます。\n元に戻せません。',
          {
            title: '「営業」を削除しますか？',
            kind: 'warning',
            okLabel: '削除する',
            cancelLabel: 'やめる',
          },
        ],
      ]);
      await page.waitForFunction(
        () => !document.querySelector('[data-testid="project-row"][data-folder-id="f1"]'),
      );
      const folders = (await invoked(page, 'save_folders')).at(-1).folders;
      await expectEqual(
        'folders',
        folders.map((f) => f.id),
        ['f2'],
      );
      saved = await storedMeetings(page, seed.meetings);
      await expectEqual('kept', saved.length, 8);
      await expectEqual('unfiled', saved.filter((m) => m.folderId === 'f1').length, 0);
      await expectEqual('rows', await page.getByTestId('meeting-row').count(), 8);
    },
  },
];
