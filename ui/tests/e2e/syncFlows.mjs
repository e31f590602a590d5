// The synchronisation mirror in the built page: the real backend client and identity kit
// against the fake backend, with a signed-in user and `sync_enabled` on (`sync_primary` too for
// the pull).
import { expectEqual, invoked, waitForCalls } from './flowChecks.mjs';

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

/** The account of the ID token a recorded request carried. */
const uidOf = (request) =>
  JSON.parse(Buffer.from(request.headers.authorization.split('.')[1], 'base64url').toString())
    .user_id;

const hereAndGone = {
  id: 'here-gone',
  title: '別端末で消した会議',
  date: '2026-03-01T01:00:00Z',
  duration: '20:00',
  audioPath: `${DATA_DIR}/audio/here-gone.wav`,
  status: 'done',
  participants: [{ id: 'SPEAKER_00', name: '佐藤' }],
  summaryMarkdown: '## 消える会議',
};

/** Three meetings made on other devices (one a phone's recording without a title); the server
 * stamps them when they arrive. */
const elsewhere = [
  {
    client_id: 'mac-1',
    title: ' 企画会議（別端末） ',
    recorded_at: '2026-03-02T02:00:00.000Z',
    duration_sec: 1800,
    status: 'done',
    participants: ['田中', { id: 'SPEAKER_01', name: '鈴木' }],
    folder_id: 'proj-9',
    folder_name: '新規案件',
    source_device: 'mac',
    transcript: '田中: 始めます',
    summary_md: '## 企画会議',
  },
  {
    client_id: 'phone-7',
    title: '',
    recorded_at: '2026-03-03T04:00:00.000Z',
    duration_sec: 3723.4,
    status: 'done',
    participants: [],
    folder_id: null,
    folder_name: null,
    source_device: 'iphone',
    summary_md: '## 電話で録音',
  },
  {
    client_id: 'win-3',
    title: '週次（Windows）',
    recorded_at: '2026-03-04T01:00:00.000Z',
    duration_sec: 600,
    status: 'done',
    participants: [],
    folder_id: null,
    folder_name: null,
    source_device: 'windows',
    summary_md: '## 週次',
  },
];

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
    {
      name: 'pull: meetings, a deletion and a dictionary term from other devices arrive',
      script: {
        ...script,
        dataFolder: {
          dataDir: DATA_DIR,
          meetings: [hereAndGone],
          dictionary: { people: { さとう: '佐藤' }, terms: { 手元語: 'てもとご' } },
        },
      },
      identity: true,
      before() {
        fake.authConfig = {
          auth_required: false,
          sync_enabled: true,
          sync_primary: true,
          share_links: true,
        };
      },
      async check(page, t) {
        await signIn(page);
        await page.reload({ waitUntil: 'load' });
        // This computer pushes its meeting and its dictionary.
        const pushed = await fake.waitForRequest(
          (r) =>
            r.method === 'POST' && r.path === '/api/sync/meetings' && r.body.includes('here-gone'),
        );
        const uid = uidOf(pushed);
        await fake.waitForRequest((r) => r.method === 'PUT' && r.path === '/api/sync/dictionary');
        await page.waitForTimeout(500);

        // Another device adds three meetings and a term, and deletes this computer's meeting.
        fake.seedMeetings(uid, elsewhere);
        const answer = await fetch(`${fake.origin}/api/sync/meetings/here-gone`, {
          method: 'DELETE',
          headers: { Authorization: `Bearer ${fake.issueToken(uid)}` },
        });
        if (!answer.ok) throw new Error(`DELETE answered ${answer.status}`);
        fake.state(uid).dictionary.terms['遠隔語'] = 'えんかくご';

        // The next start of the window pulls them.
        await page.reload({ waitUntil: 'load' });
        await visible(page, '[data-testid="meeting-list"] [data-meeting-id="mac-1"]');
        await visible(page, '[data-testid="meeting-list"] [data-meeting-id="cloud-phone-7"]');
        await visible(page, '[data-testid="meeting-list"] [data-meeting-id="win-3"]');
        await visible(page, 'text=iPhone 録音');
        await visible(page, 'text=企画会議（別端末）');
        await page.waitForFunction(
          () => !document.querySelector('[data-meeting-id="here-gone"]'),
          undefined,
          { timeout: 10_000 },
        );
        const transcripts = await invoked(page, 'save_transcript');
        const paths = transcripts.map((a) => a.path);
        if (!paths.includes(`${DATA_DIR}/output/transcript_sync_mac-1.txt`))
          throw new Error(`save_transcript ${JSON.stringify(paths)}`);
        if (await invoked(page, 'delete_meeting_files').then((c) => c.length > 0))
          throw new Error('the pull deleted files');
        await waitForCalls(page, 'save_dictionary');
        const [saved] = await invoked(page, 'save_dictionary');
        await expectEqual('save_dictionary', saved.dictionary, {
          people: { さとう: '佐藤' },
          terms: { 手元語: 'てもとご', 遠隔語: 'えんかくご' },
        });
        const folders = await invoked(page, 'save_folders');
        if (!JSON.stringify(folders.at(-1)).includes('新規案件'))
          throw new Error(`save_folders ${JSON.stringify(folders)}`);
        await t.expectNotBlank();
      },
    },
  ];
}
