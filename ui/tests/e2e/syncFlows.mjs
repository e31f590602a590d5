// The synchronisation mirror in the built page: the real backend client and identity kit
// against the fake backend, with a signed-in user and `sync_enabled` on.
const DATA_DIR = '/home/tester/.tesmera';

const twelve = Array.from({ length: 12 }, (_, i) => {
  const n = String(i + 1).padStart(2, '0');
  return {
    id: `m${n}`,
    title: `定例 ${n}`,
    date: `2025-01-${n}T01:00:00Z`,
    duration: '30:00',
    audioPath: `${DATA_DIR}/audio/m${n}.wav`,
    status: 'done',
    participants: [{ id: 'SPEAKER_00', name: '佐藤' }],
    summaryMarkdown: `## 定例 ${n}`,
  };
});

async function visible(page, selector) {
  await page.locator(selector).first().waitFor({ state: 'visible', timeout: 10_000 });
}

const savedPendingDeletes = (page) =>
  page.evaluate(() =>
    window.__TESMERA__.calls
      .filter((c) => c.op === 'invoke' && c.args[0] === 'save_pending_deletes')
      .map((c) => JSON.parse(c.args[1].content)),
  );

/** Opens the meeting from the list and deletes it through the detail's menu. */
async function deleteFromDetail(page, id, title) {
  await page.getByRole('button', { name: 'ホーム', exact: true }).click();
  await page.locator(`[data-testid="meeting-list"] [data-meeting-id="${id}"]`).first().click();
  await visible(page, `[data-testid="meeting-detail"][data-meeting-id="${id}"]`);
  await visible(page, `text=${title}`);
  await page.getByRole('button', { name: 'その他の操作' }).click();
  await page.getByRole('menuitem', { name: '議事録を削除…' }).click();
  await page.getByRole('button', { name: '削除する', exact: true }).click();
}

/** Flows of the mirror; `signIn(page)` signs the page's account in through the identity kit. */
export function syncFlows({ fake, script, signIn }) {
  const meetingPosts = () =>
    fake.requests.filter((r) => r.method === 'POST' && r.path === '/api/sync/meetings');
  return [
    {
      name: 'mirror: twelve meetings go in one push with the sidebar progress; deletions follow',
      script: { ...script, dataFolder: { dataDir: DATA_DIR, meetings: twelve } },
      identity: true,
      // The 503 answer of the deletion the flow provokes.
      expectFailedRequests: ['/api/sync/meetings/m05'],
      before() {
        fake.authConfig = { auth_required: false, sync_enabled: true, share_links: true };
        // The backend holds its answer for 2 s.
        fake.route('POST /api/sync/meetings', { delayMs: 2000 });
      },
      async check(page, t) {
        await signIn(page);
        await page.reload({ waitUntil: 'load' });
        await visible(page, 'text=これまでの議事録を保存しています');
        await visible(page, 'text=0 / 12 件');
        await t.expectNotBlank();
        await page.getByTestId('backfill-progress').waitFor({ state: 'detached', timeout: 10_000 });
        const posts = meetingPosts();
        const sizes = posts.map((r) => JSON.parse(r.body).meetings.length);
        if (JSON.stringify(sizes) !== '[12]') throw new Error(`pushes ${JSON.stringify(sizes)}`);
        fake.routes.delete('POST /api/sync/meetings');

        await deleteFromDetail(page, 'm03', '定例 03');
        await fake.waitForRequest(
          (r) => r.method === 'DELETE' && r.path === '/api/sync/meetings/m03',
        );
        await page.waitForFunction(
          () => !document.querySelector('[data-meeting-id="m03"]'),
          undefined,
          { timeout: 10_000 },
        );

        // The server is down: the id is kept in pending_deletes.json.
        fake.route('DELETE /api/sync/meetings/m05', { status: 503 });
        await deleteFromDetail(page, 'm05', '定例 05');
        await fake.waitForRequest(
          (r) => r.method === 'DELETE' && r.path === '/api/sync/meetings/m05',
        );
        await page.waitForTimeout(300);
        const saved = await savedPendingDeletes(page);
        const last = saved.at(-1);
        if (JSON.stringify(last) !== '["m05"]')
          throw new Error(`pending deletes ${JSON.stringify(saved)}`);
        fake.routes.delete('DELETE /api/sync/meetings/m05');
      },
    },
  ];
}
