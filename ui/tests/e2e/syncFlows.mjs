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

/** The meeting both computers hold before either edits it. */
const shared = {
  id: 'shared-1',
  title: '共有の定例',
  date: '2026-03-05T01:00:00Z',
  duration: '30:00',
  audioPath: `${DATA_DIR}/audio/shared-1.wav`,
  status: 'done',
  participants: [{ id: 'SPEAKER_00', name: '佐藤' }],
  summaryMarkdown: '## 共有の定例\n\n## アクションアイテム\n- [ ] **佐藤** 見積もりを送る\n',
};
/** A meeting only the second computer holds, not yet on the server when that one starts. */
const draft = {
  id: 'b-draft',
  title: 'B だけの会議',
  date: '2026-03-06T01:00:00Z',
  duration: '10:00',
  audioPath: `${DATA_DIR}/audio/b-draft.wav`,
  status: 'done',
  participants: [{ id: 'SPEAKER_00', name: '佐藤' }],
  summaryMarkdown: '## B だけ',
};
const sharedTerms = { てすめら: 'テスメラ', ぎじろく: '議事録' };

/** What the page's data folder holds now: its meetings and its dictionary. */
const stored = (page) =>
  page.evaluate(async () => ({
    meetings: await window.__TESMERA__.invoke('load_meetings'),
    folders: await window.__TESMERA__.invoke('load_folders'),
    dictionary: await window.__TESMERA__.invoke('load_dictionary'),
  }));

/** Edits the `index`-th term's correct text on the settings screen and saves the dictionary. */
async function editTerm(page, index, correct) {
  await page.getByTestId('sidebar').getByRole('button', { name: '設定' }).click();
  await page.getByRole('button', { name: '議事録の精度', exact: true }).click();
  await page.getByPlaceholder('正しい用語').nth(index).fill(correct);
  await page.getByRole('button', { name: '辞書を保存' }).click();
  await visible(page, 'text=辞書を保存しました');
  await page.getByRole('button', { name: '‹ ホーム' }).click();
}

async function openShared(page) {
  await page.getByRole('button', { name: 'ホーム', exact: true }).click();
  await page
    .locator(`[data-testid="meeting-list"] [data-meeting-id="${shared.id}"]`)
    .first()
    .click();
  await visible(page, `[data-testid="meeting-detail"][data-meeting-id="${shared.id}"]`);
  return page.getByTestId('meeting-detail');
}

/** One pass of every loop of the page: the pull (every minute) and the dictionary mirror (every
 * five minutes) fall due on the page's clock. */
async function pass(page) {
  await page.bringToFront();
  await page.clock.fastForward(5 * 60_000 + 1_000);
  await page.waitForTimeout(1_500);
}

/** Flows of the mirror; `signIn(page)` signs the page's account in through the identity kit. */
export function syncFlows({ fake, script, signIn }) {
  const meetingPosts = () =>
    fake.requests.filter((r) => r.method === 'POST' && r.path === '/api/sync/meetings');
  const twoDeviceScript = {
    ...script,
    // What the settings screen and the meeting's page ask of the native side.
    answers: {
      get_launch_at_login: { value: false },
      meeting_detection_supported: { value: true },
      get_meeting_detection: { value: true },
      get_finish_notification: { value: true },
      get_auto_title: { value: true },
      get_audio_storage_info: { value: { total_bytes: 0, file_count: 0 } },
      check_dictionary_term: { value: '' },
      dictionary_impact: {
        value: { terms: 2, corrections: 0, voices: 0, transcripts: 0, monthly: [], top: [] },
      },
      recording_spool_exists: { value: false },
      read_speaker_samples: { value: {} },
      read_line_times: { value: null },
      list_speaker_profiles: { value: [] },
      list_named_participants: { value: [] },
      set_processing_count: { value: null },
      was_mic_restart_launch: { value: false },
    },
    dataFolder: {
      dataDir: DATA_DIR,
      meetings: [shared],
      dictionary: { people: {}, terms: sharedTerms },
    },
  };
  const deviceB = {
    ...twoDeviceScript,
    dataFolder: { ...twoDeviceScript.dataFolder, meetings: [shared, draft] },
  };
  /** Signs the page in and starts it again on a clock the flow moves. */
  const startDevice = async (page) => {
    await signIn(page);
    await page.clock.install();
    await page.reload({ waitUntil: 'load' });
    await visible(page, `[data-testid="meeting-list"] [data-meeting-id="${shared.id}"]`);
  };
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
        // Each kept deletion names the account it was made under.
        const last = saved.at(-1)?.map((e) => `${e.id}@${e.uid ? 'account' : 'none'}`);
        if (JSON.stringify(last) !== '["m05@account"]')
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
    {
      name: 'two devices: edits of the dictionary and of one meeting on each both survive',
      script: twoDeviceScript,
      identity: true,
      // B deletes its new meeting before the server has it: that first delete is answered 404.
      expectFailedRequests: ['/api/sync/meetings/b-draft'],
      before() {
        // The account starts with nothing on the server, whatever earlier flows left there.
        fake.reset();
        fake.authConfig = {
          auth_required: false,
          sync_enabled: true,
          sync_primary: true,
          share_links: true,
        };
      },
      async check(a, t) {
        await startDevice(a);
        const first = await fake.waitForRequest(
          (r) => r.method === 'POST' && r.path === '/api/sync/meetings',
        );
        const uid = uidOf(first);
        const server = fake.state(uid);
        await fake.waitForRequest((r) => r.method === 'PUT' && r.path === '/api/sync/dictionary');
        // B's first push is held by the server for a while; B deletes its own new meeting
        // meanwhile, and the delete reaches the server first.
        fake.route('POST /api/sync/meetings', { delayMs: 3_000 });
        const b = await t.openPage({ script: deviceB, device: true });
        await startDevice(b);
        await fake.waitForRequest(
          (r) =>
            r.method === 'POST' && r.path === '/api/sync/meetings' && r.body.includes(draft.id),
        );
        await deleteFromDetail(b, draft.id, draft.title);
        await fake.waitForRequest(
          (r) => r.method === 'DELETE' && r.path === `/api/sync/meetings/${draft.id}`,
        );
        fake.routes.delete('POST /api/sync/meetings');
        // The held push lands after the delete was answered.
        while (!server.meetings.has(draft.id)) await new Promise((r) => setTimeout(r, 100));
        await b.waitForFunction(
          (key) => localStorage.getItem(key) !== null,
          `tesmera_server_synced_dict::${uid}`,
        );

        // A changes one term and the meeting's notes; B meanwhile changes the other term.
        await editTerm(a, 0, 'Tesmera');
        const detailA = await openShared(a);
        await detailA.getByRole('tab', { name: 'メモ' }).click();
        await detailA.getByRole('textbox', { name: 'メモ' }).click();
        await a.keyboard.type('Aのメモ');
        await a.clock.runFor(1_500);
        await fake.waitForRequest(
          (r) =>
            r.method === 'POST' && r.path === '/api/sync/meetings' && r.body.includes('Aのメモ'),
        );
        await editTerm(b, 1, '議事ログ');

        // Both pass; B, having pulled A's notes, changes the title; both pass again.
        await pass(a);
        await pass(b);
        const detailB = await openShared(b);
        await detailB.getByTitle('クリックして編集').click();
        await detailB.getByRole('textbox', { name: '題名' }).fill('B の題名');
        await detailB.getByRole('textbox', { name: '題名' }).press('Enter');
        await fake.waitForRequest(
          (r) =>
            r.method === 'POST' && r.path === '/api/sync/meetings' && r.body.includes('B の題名'),
        );
        await pass(a);
        await pass(b);

        const terms = { てすめら: 'Tesmera', ぎじろく: '議事ログ' };
        await expectEqual('server dictionary', server.dictionary.terms, terms);
        const record = server.meetings.get(shared.id).record;
        await expectEqual(
          'server meeting',
          [record.title, record.notes],
          ['B の題名', '<p>Aのメモ</p>'],
        );
        for (const [name, page] of [
          ['A', a],
          ['B', b],
        ]) {
          const here = await stored(page);
          await expectEqual(`${name} dictionary`, here.dictionary.terms, terms);
          const meeting = here.meetings.find((m) => m.id === shared.id);
          await expectEqual(
            `${name} meeting`,
            [meeting.title, meeting.notes],
            ['B の題名', '<p>Aのメモ</p>'],
          );
        }

        // A puts the meeting into a new project and ticks all tasks; B, having both passed
        // twice, renames the project; both pass twice again.
        await a.getByRole('button', { name: 'プロジェクトを追加' }).click();
        await a.getByPlaceholder('プロジェクト名').fill('新案件');
        await a.getByPlaceholder('プロジェクト名').press('Enter');
        await a.getByRole('button', { name: 'ホーム', exact: true }).click();
        await a
          .locator(`[data-testid="meeting-list"] [data-meeting-id="${shared.id}"]`)
          .first()
          .click({ button: 'right' });
        await a
          .getByRole('menu', { name: 'プロジェクトに移動' })
          .getByRole('menuitem', { name: '新案件' })
          .click();
        await a.getByTestId('sidebar').getByRole('button', { name: '設定' }).click();
        await a.getByRole('button', { name: 'データの管理', exact: true }).click();
        await a.getByRole('button', { name: '未完了タスクをすべて完了にする' }).click();
        await a.getByRole('button', { name: '完了にする', exact: true }).click();
        await a.getByRole('button', { name: '‹ ホーム' }).click();
        await fake.waitForRequest(
          (r) =>
            r.method === 'POST' &&
            r.path === '/api/sync/meetings' &&
            r.body.includes('- [x]') &&
            r.body.includes('新案件'),
        );
        for (let i = 0; i < 2; i++) {
          await pass(a);
          await pass(b);
        }
        const project = await b.waitForSelector('[data-testid="project-row"]:has-text("新案件")', {
          timeout: 10_000,
        });
        const projectId = await project.getAttribute('data-folder-id');
        await b
          .locator(`[data-testid="project-row"][data-folder-id="${projectId}"] button`)
          .first()
          .click({ button: 'right' });
        await b.getByRole('menuitem', { name: '名前を変更' }).click();
        await b.getByRole('textbox', { name: 'プロジェクト名を変更' }).fill('改名案件');
        await b.getByRole('textbox', { name: 'プロジェクト名を変更' }).press('Enter');
        await fake.waitForRequest(
          (r) =>
            r.method === 'PUT' && r.path === '/api/sync/folders' && r.body.includes('改名案件'),
        );
        for (let i = 0; i < 2; i++) {
          await pass(a);
          await pass(b);
        }

        const held = server.meetings.get(shared.id).record;
        await expectEqual(
          'server meeting in its project',
          [held.folder_id, held.summary_md.includes('- [x]'), server.folders.get(projectId).name],
          [projectId, true, '改名案件'],
        );
        await expectEqual(
          'server copy of the deleted meeting',
          !!server.meetings.get(draft.id)?.record.deleted_at,
          true,
        );
        for (const [name, page] of [
          ['A', a],
          ['B', b],
        ]) {
          const here = await stored(page);
          const meeting = here.meetings.find((m) => m.id === shared.id);
          await expectEqual(
            `${name} meeting in its project`,
            [meeting.folderId, meeting.summaryMarkdown.includes('- [x]')],
            [projectId, true],
          );
          await expectEqual(
            `${name} project`,
            here.folders.filter((f) => f.id === projectId).map((f) => f.name),
            ['改名案件'],
          );
          await expectEqual(
            `${name} meetings`,
            here.meetings.map((m) => m.id).includes(draft.id),
            false,
          );
        }
        await t.expectNotBlank(b);
      },
    },
  ];
}
