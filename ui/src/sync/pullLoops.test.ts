// @vitest-environment node
// The pull and the dictionary mirror against the fake backend: the real client and identity
// kit, a scripted shell holding the data folder, a clock the test moves and a poller it drives.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { type FakeBackend, startFakeBackend } from '../../tests/fakes/backend.mjs';
import { memoryStorage } from '../../tests/support/memoryStorage';
import { useScriptedShell as installShell } from '../../tests/support/scriptedShell';
import type { DataFolderSeed } from '../../tests/support/fakeDataFolder';
import { fetchSyncMeetingsPage, type PullPage } from '../backend/client';
import { invoke } from '../bridge';
import { loadServices } from '../config/services';
import { updateDictionaryTerm } from '../dictionary/dictionaryWrites';
import { setIdentityKit } from '../identity';
import { scriptedIdentity } from '../identity/scriptedIdentity';
import { makeFolderStore } from '../store/folderStore';
import { MeetingStore } from '../store/meetingStore';
import type { MeetingData } from '../types/records';
import { DICTIONARY_SUPPRESSED_TEXT } from './dictionaryMirror';
import { PULL_WATCHDOG_TEXT } from './pull';
import { hashString, meetingSignature } from './signatures';
import { canonicalDictionaryText } from './syncMerge';
import { createSyncMirror, type SyncMirror } from './syncMirror';
import type { SyncRecord } from './syncRecordMapper';

const UID = 'u1';
const DATA_DIR = '/home/tester/.tesmera';
const MIN = 60_000;
const PAGE_ROUTE = 'GET /api/sync/meetings';

let fake: FakeBackend;
beforeAll(async () => {
  fake = await startFakeBackend();
});
afterAll(() => fake.close());

let mirror: SyncMirror | undefined;
const stops: (() => void)[] = [];
afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  mirror?.dispose();
  mirror = undefined;
  fake.reset();
  vi.restoreAllMocks();
});

const iso = (minutes: number) =>
  new Date(Date.parse('2026-03-01T00:00:00Z') + minutes * MIN).toISOString();
const record = (id: string, minutes: number, extra: Record<string, unknown> = {}) => ({
  client_id: id,
  title: `遠隔 ${id}`,
  recorded_at: iso(minutes),
  duration_sec: 60,
  status: 'done',
  participants: [],
  folder_id: null,
  folder_name: null,
  source_device: 'mac',
  updated_at: iso(minutes),
  ...extra,
});

interface Setup extends DataFolderSeed {
  storage?: Record<string, string>;
  syncPrimary?: boolean;
  fetchPage?: typeof fetchSyncMeetingsPage;
  answers?: NonNullable<Parameters<typeof installShell>[0]>['answers'];
}

async function setUp(s: Setup = {}) {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  const { storage: seed, syncPrimary, fetchPage, answers, ...dataFolder } = s;
  const shell = installShell({ config: { backendUrl: fake.origin }, dataFolder, answers });
  loadServices();
  const kit = scriptedIdentity({
    user: { uid: UID, email: 'hanako@example.com' },
    token: { token: fake.issueToken(UID) },
  });
  kit.initialise();
  setIdentityKit(kit);
  const store = new MeetingStore();
  await store.loadMeetings();
  await store.loadFolders();
  const clock = { now: Date.parse('2026-03-02T00:00:00Z') };
  const storage = memoryStorage(seed);
  // The poller: runs the task at once; the test calls `poll` for each later tick.
  const tasks: (() => unknown)[] = [];
  const m = createSyncMirror({
    store,
    inFlight: new Set(),
    storage: () => storage,
    now: () => clock.now,
    poller: (task) => {
      tasks.push(task);
      void task();
      return () => tasks.splice(tasks.indexOf(task), 1);
    },
    backend: fetchPage ? { fetchSyncMeetingsPage: fetchPage } : {},
  });
  mirror = m;
  m.setContext({
    uid: UID,
    syncEnabled: true,
    syncPrimary: syncPrimary ?? true,
    selectedMeetingId: null,
    select: () => {},
  });
  m.runMirrorsAgain(DATA_DIR);
  const invoked = (name: string) =>
    shell.calls
      .filter((c) => c.op === 'invoke' && c.args[0] === name)
      .map((c) => c.args[1] as Record<string, unknown>);
  const poll = async (ms = 0) => {
    clock.now += ms;
    for (const task of [...tasks]) await task();
    await m.settled();
  };
  return { m, store, storage, clock, shell, invoked, poll, warn, error, tasks };
}

const pageRequests = () =>
  fake.requests
    .filter((r) => r.method === 'GET' && r.path === '/api/sync/meetings')
    .map((r) => Object.fromEntries(new URL(r.url, 'http://x').searchParams));
const folderGets = () =>
  fake.requests.filter((r) => r.method === 'GET' && r.path === '/api/sync/folders').length;

describe('pull', () => {
  it('follows has_more page by page, saving the cursor after each; deletions and folders land', async () => {
    fake.seedMeetings(
      UID,
      Array.from({ length: 230 }, (_, i) => record(`r${String(i).padStart(3, '0')}`, i + 1)),
    );
    fake.seedMeetings(UID, [
      record('local1', 500, { deleted_at: iso(500) }),
      record('r999', 501, { folder_id: 'f9', folder_name: '新案件', transcript: 'やあ' }),
    ]);
    fake.state(UID).folders.set('f2', { client_id: 'f2', name: '受信' });
    const local1: MeetingData = {
      id: 'local1',
      title: '消える',
      date: '',
      duration: '',
      audioPath: '/a.wav',
      status: 'done',
      participants: [],
      transcriptPath: '/o/t.txt',
    };
    const t = await setUp({
      meetings: [local1],
      // Pushed before, so the push of start-up leaves the server's deletion alone.
      storage: {
        [`tesmera_server_synced::${UID}`]: JSON.stringify({ local1: meetingSignature(local1) }),
      },
    });
    stops.push(t.m.startPull(UID));
    await t.m.settled();

    const pages = pageRequests();
    expect(pages).toHaveLength(3);
    expect(pages[0]).toEqual({ limit: '100' });
    const saved = t.invoked('save_sync_cursor').map((a) => JSON.parse(a.content as string));
    expect(saved).toHaveLength(3);
    expect(pages[1]).toEqual({
      since: saved[0].since,
      after_id: String(saved[0].afterId),
      limit: '100',
    });
    expect(pages[2]).toEqual({
      since: saved[1].since,
      after_id: String(saved[1].afterId),
      limit: '100',
    });
    expect(Object.keys(saved[2])).toEqual(['since', 'afterId', 'uid']);
    expect(t.storage.getItem(`tesmera_server_pull_cursor::${UID}`)).toBe(
      t.invoked('save_sync_cursor').at(-1)!.content,
    );

    const list = t.store.meetingsCell.current;
    expect(list).toHaveLength(231);
    expect(list.find((m) => m.id === 'local1')).toBeUndefined();
    expect(t.invoked('delete_meeting_files')).toEqual([]);
    expect(list.find((m) => m.id === 'r999')).toMatchObject({
      accountUid: UID,
      folderId: 'f9',
      audioPath: '',
      transcriptPath: `${DATA_DIR}/output/transcript_sync_r999.txt`,
      syncedUpdatedAt: Date.parse(iso(501)),
    });
    expect(t.invoked('save_transcript')).toEqual([
      { path: `${DATA_DIR}/output/transcript_sync_r999.txt`, content: 'やあ' },
    ]);
    expect(t.invoked('get_output_dir')).toHaveLength(1);
    expect(t.store.foldersCell.current).toEqual([
      { id: 'f2', name: '受信', accountUid: UID },
      { id: 'f9', name: '新案件', accountUid: UID },
    ]);
  });

  it('a failed page ends the run; the next run resumes from the saved cursor', async () => {
    fake.seedMeetings(
      UID,
      Array.from({ length: 150 }, (_, i) => record(`r${i}`, i + 1)),
    );
    let n = 0;
    const t = await setUp({
      syncCursor: JSON.stringify({ since: iso(0), afterId: 5, uid: UID }),
      fetchPage: (request) => {
        n += 1;
        if (n === 2) fake.route(PAGE_ROUTE, { status: 500 });
        else fake.routes.delete(PAGE_ROUTE);
        return fetchSyncMeetingsPage(request);
      },
    });
    stops.push(t.m.startPull(UID));
    await t.m.settled();
    // The first use of a stored cursor starts a day earlier, with after id 0.
    expect(pageRequests()[0]).toEqual({ since: iso(-24 * 60), limit: '100' });
    expect(pageRequests()).toHaveLength(2);
    expect(t.store.meetingsCell.current).toHaveLength(100);
    const cursor = JSON.parse(t.invoked('save_sync_cursor').at(-1)!.content as string);

    await t.poll(MIN);
    expect(pageRequests()[2]).toEqual({
      since: cursor.since,
      after_id: String(cursor.afterId),
      limit: '100',
    });
    expect(t.store.meetingsCell.current).toHaveLength(150);
  });

  it('does not bring back a meeting deleted here while its server delete still waits', async () => {
    fake.seedMeetings(UID, [record('gone1', 1), record('r1', 2)]);
    fake.route('DELETE /api/sync/meetings/gone1', { status: 503 });
    const t = await setUp({ pendingDeletes: '["gone1"]' });
    stops.push(t.m.startPull(UID));
    await t.m.settled();
    expect(t.store.meetingsCell.current.map((m) => m.id)).toEqual(['r1']);
  });

  it('reads at most 20 pages in one run', async () => {
    fake.route(PAGE_ROUTE, {
      status: 200,
      body: { meetings: [], count: 0, next_since: iso(1), next_id: 3, has_more: true },
    });
    const t = await setUp();
    stops.push(t.m.startPull(UID));
    await t.m.settled();
    expect(pageRequests()).toHaveLength(20);
    await t.poll(MIN);
    expect(pageRequests()).toHaveLength(40);
  });

  it('a run still going after 20 minutes is replaced, and stops before its next page', async () => {
    let release: (page: PullPage) => void = () => {};
    let n = 0;
    const t = await setUp({
      fetchPage: (request) => {
        n += 1;
        if (n === 1) return new Promise((resolve) => (release = resolve));
        return fetchSyncMeetingsPage(request);
      },
    });
    stops.push(t.m.startPull(UID));
    await vi.waitFor(() => expect(n).toBe(1));
    const poll = async (ms: number) => {
      t.clock.now += ms;
      await Promise.all(t.tasks.map((task) => task()));
    };
    await poll(19 * MIN);
    expect(n).toBe(1);
    expect(t.warn).not.toHaveBeenCalledWith(PULL_WATCHDOG_TEXT);
    await poll(2 * MIN);
    expect(t.warn).toHaveBeenCalledWith(PULL_WATCHDOG_TEXT);
    expect(n).toBe(2);
    // The old run's page arrives late: it applies nothing and asks for no further page.
    fake.seedMeetings(UID, [record('late', 1)]);
    release({
      meetings: [record('late', 1)],
      count: 1,
      next_since: iso(1),
      next_id: 1,
      has_more: true,
    });
    await t.m.settled();
    expect(n).toBe(2);
    expect(t.store.meetingsCell.current.map((m) => m.id)).toEqual([]);
  });

  it('pulls the project list with the first page at most every 10 minutes, and anew on restart', async () => {
    const t = await setUp();
    const stop = t.m.startPull(UID);
    await t.m.settled();
    expect(folderGets()).toBe(1);
    await t.poll(MIN);
    await t.poll(8 * MIN);
    expect(folderGets()).toBe(1);
    await t.poll(MIN);
    expect(folderGets()).toBe(2);
    stop();
    stops.push(t.m.startPull(UID));
    await t.m.settled();
    expect(folderGets()).toBe(3);
    expect(pageRequests()).toHaveLength(5);
  });

  it('a pulled meeting is pushed back once by the next meeting push, with its updated_at', async () => {
    fake.seedMeetings(UID, [record('r1', 10, { summary_md: '## 要約' })]);
    const t = await setUp();
    stops.push(t.m.startPull(UID));
    await t.m.settled();
    t.m.evaluateMeetings();
    await t.m.settled();
    t.m.evaluateMeetings();
    await t.m.settled();
    const posts = fake.requests
      .filter((r) => r.method === 'POST' && r.path === '/api/sync/meetings')
      .map((r) => (JSON.parse(r.body) as { meetings: SyncRecord[] }).meetings);
    expect(posts).toHaveLength(1);
    expect(posts[0]).toMatchObject([
      { client_id: 'r1', updated_at: iso(10), summary_md: '## 要約' },
    ]);
  });

  it.each<[string, boolean]>([
    ['a meeting pushed unchanged counts as synced: a newer server copy updates it', true],
    ['a meeting never pushed and never stamped is left as it is', false],
  ])('%s', async (_, pushed) => {
    const mine: MeetingData = {
      id: 'm1',
      title: '手元',
      date: iso(0),
      duration: '01:00',
      audioPath: '/a.wav',
      status: 'done',
      participants: [],
      summaryMarkdown: '## 古い',
      accountUid: 'someone-else',
    };
    const map = pushed ? { m1: meetingSignature(mine) } : {};
    const t = await setUp({
      meetings: [mine],
      storage: { [`tesmera_server_synced::${UID}`]: JSON.stringify(map) },
    });
    fake.seedMeetings(UID, [record('m1', 30, { summary_md: '## 新しい' })]);
    stops.push(t.m.startPull(UID));
    await t.m.settled();
    expect(t.store.meetingsCell.current[0]).toEqual(
      pushed
        ? {
            ...mine,
            title: '遠隔 m1',
            summaryMarkdown: '## 新しい',
            summaryPath: `${DATA_DIR}/output/summary_sync_m1.txt`,
            syncedUpdatedAt: Date.parse(iso(30)),
          }
        : mine,
    );
  });

  // This computer against a server copy changed on another device: what the local edit or the
  // local work keeps.
  it.each<{
    story: string;
    mine: Partial<MeetingData>;
    theirs: Record<string, unknown>;
    /** Runs while the pulled summary is being written. */
    meanwhile?: (t: Awaited<ReturnType<typeof setUp>>) => void;
    /** Runs before a second pass. */
    later?: (t: Awaited<ReturnType<typeof setUp>>) => void;
    after: Partial<MeetingData> | undefined;
    /** What the server holds at the end. */
    server?: (records: ReturnType<FakeBackend['state']>['meetings']) => void;
  }>([
    {
      story: 'notes edited here while the pull writes its files are kept',
      mine: { notes: '手元' },
      theirs: { summary_md: '## 新しい', notes: '遠隔' },
      meanwhile: (t) => t.store.onUpdateNotes('m1', '編集中'),
      after: { notes: '編集中', summaryMarkdown: '## 古い' },
    },
    {
      story: 'a meeting moved to a project while the pull writes its files keeps the project',
      mine: {},
      theirs: { summary_md: '## 新しい' },
      meanwhile: (t) =>
        makeFolderStore(t.store, { accountUid: () => UID, confirmFolderDeletion() {} }).moveMeeting(
          'm1',
          'f1',
        ),
      after: { folderId: 'f1', summaryMarkdown: '## 古い' },
    },
    {
      story: 'a meeting transcribing here is removed only once it is idle',
      mine: { status: 'transcribing' },
      theirs: { deleted_at: iso(30) },
      later: (t) => t.store.updateAndSave((list) => list.map((m) => ({ ...m, status: 'error' }))),
      after: undefined,
    },
    {
      story: 'a meeting deleted elsewhere while busy here is not pushed back once it is done',
      mine: { status: 'summarizing' },
      theirs: { deleted_at: iso(30) },
      later: (t) => {
        t.store.updateAndSave((list) => list.map((m) => ({ ...m, status: 'done' })));
        t.m.evaluateMeetings();
      },
      after: undefined,
      server: (records) => expect(records.get('m1')?.record.deleted_at).toBe(iso(30)),
    },
    {
      story: 'the transcript file shown here is not written over: the new text goes beside it',
      mine: { transcriptPath: `${DATA_DIR}/output/transcript_sync_m1.txt` },
      theirs: { transcript: '遠隔の発言' },
      after: { transcriptPath: `${DATA_DIR}/output/transcript_sync_m1.1.txt` },
    },
    {
      story: 'notes and project cleared elsewhere are cleared here',
      mine: { notes: '手元', folderId: 'f1' },
      theirs: { summary_md: '## 新しい', folder_id: null },
      after: { summaryMarkdown: '## 新しい', notes: undefined, folderId: undefined },
    },
  ])('$story', async ({ mine, theirs, meanwhile, later, after, server }) => {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const t = await setUp({
      meetings: [
        {
          id: 'm1',
          title: '手元',
          date: iso(0),
          duration: '01:00',
          audioPath: '/a.wav',
          status: 'done',
          participants: [],
          summaryMarkdown: '## 古い',
          syncedUpdatedAt: Date.parse(iso(10)),
          ...mine,
        },
      ],
      answers: meanwhile ? { save_summary: { run: () => held } } : {},
    });
    fake.seedMeetings(UID, [record('m1', 30, theirs)]);
    stops.push(t.m.startPull(UID));
    if (meanwhile) {
      await vi.waitFor(() => expect(t.invoked('save_summary')).toHaveLength(1));
      meanwhile(t);
      release();
    }
    await t.m.settled();
    if (later) {
      expect(t.store.meetingsCell.current).toHaveLength(1);
      later(t);
      await t.poll(MIN);
    }
    server?.(fake.state(UID).meetings);
    const m1 = t.store.meetingsCell.current.find((m) => m.id === 'm1');
    if (after === undefined) expect(m1).toBeUndefined();
    else
      for (const [key, value] of Object.entries(after))
        expect(m1?.[key as keyof MeetingData]).toEqual(value);
  });

  // Projects against another device: what this computer last pushed tells a rename made here
  // from one made elsewhere.
  it.each<{
    story: string;
    /** f1's name here; the map holds the hash of "営業" as last pushed. */
    here: string;
    server: Record<string, unknown>[];
    /** The folder push fails, so a rename here is not on the server yet. */
    putFails?: boolean;
    folders: string[];
    folderOfM1?: string;
  }>([
    {
      story: 'renamed elsewhere only: the new name is taken',
      here: '営業',
      server: [{ client_id: 'f1', name: '営業部' }],
      folders: ['営業部', '開発'],
      folderOfM1: 'f2',
    },
    {
      story: 'renamed on both: the name given here stays',
      here: '営業2',
      server: [{ client_id: 'f1', name: '営業部' }],
      putFails: true,
      folders: ['営業2', '開発'],
      folderOfM1: 'f2',
    },
    {
      story: 'deleted elsewhere: no meeting here points at it',
      here: '営業',
      server: [{ client_id: 'f2', name: '開発', deleted_at: iso(30) }],
      folders: ['営業'],
      folderOfM1: undefined,
    },
  ])('project $story', async ({ here, server, putFails, folders, folderOfM1 }) => {
    if (putFails) fake.route('PUT /api/sync/folders', { status: 500 });
    for (const f of server) fake.state(UID).folders.set(f.client_id as string, f);
    const mapKey = `tesmera_server_synced_folders::${UID}`;
    const t = await setUp({
      folders: [
        { id: 'f1', name: here, accountUid: UID },
        { id: 'f2', name: '開発', accountUid: UID },
      ],
      meetings: [
        {
          id: 'm1',
          title: '手元',
          date: iso(0),
          duration: '01:00',
          audioPath: '/a.wav',
          status: 'done',
          participants: [],
          folderId: 'f2',
        },
      ],
      storage: {
        [mapKey]: JSON.stringify({ f1: hashString('営業'), f2: hashString('開発') }),
        [`${mapKey}::origin`]: DATA_DIR,
      },
    });
    stops.push(t.m.startPull(UID));
    await t.m.settled();
    expect(t.store.foldersCell.current.map((f) => f.name)).toEqual(folders);
    expect(t.store.meetingsCell.current[0]!.folderId).toBe(folderOfM1);
    // The name taken from the server is not sent back; one given here goes once it can.
    fake.routes.delete('PUT /api/sync/folders');
    t.clock.now += 10 * MIN;
    t.m.evaluateFolders();
    await t.m.settled();
    expect(fake.state(UID).folders.get('f1')?.name ?? '営業').toBe(folders[0]);
    const names = fake.requests
      .filter((r) => r.method === 'PUT' && r.path === '/api/sync/folders')
      .flatMap((r) => (JSON.parse(r.body) as { folders: { name?: string }[] }).folders)
      .map((f) => f.name);
    expect(names).not.toContain('営業部');
  });

  it('stops when its loop is stopped: a page under way is not applied', async () => {
    let release: (page: PullPage) => void = () => {};
    const t = await setUp({ fetchPage: () => new Promise((resolve) => (release = resolve)) });
    const stop = t.m.startPull(UID);
    stop();
    release({
      meetings: [record('x', 1)],
      count: 1,
      next_since: iso(1),
      next_id: 1,
      has_more: false,
    });
    await t.m.settled();
    expect(t.store.meetingsCell.current).toEqual([]);
    expect(t.invoked('save_sync_cursor')).toEqual([]);
  });
});

describe('dictionary mirror', () => {
  const dictKey = `tesmera_server_synced_dict::${UID}`;
  const keysKey = `tesmera_server_synced_dict_keys::${UID}`;
  const puts = () =>
    fake.requests
      .filter((r) => r.method === 'PUT' && r.path === '/api/sync/dictionary')
      .map((r) => JSON.parse(r.body) as Record<string, unknown>);

  it('pushes with the deleted keys, clears them, and merges a term added elsewhere', async () => {
    // Entries without a key or a text value are left out of the server's copy.
    fake.state(UID).dictionary = {
      people: {},
      terms: { 遠隔: 'えんかく', 消す: 'x', '': 'empty', 数: 3 as unknown as string },
    };
    const t = await setUp({
      dictionary: { people: { 佐藤: 'さとう' }, terms: { 手元: 'てもと' } },
      dictionaryDeletions: { [UID]: { people: [], terms: ['消す', '手元'] } },
      storage: { tesmera_server_synced_dict: 'old', tesmera_server_synced_dict_keys: '{}' },
    });
    stops.push(t.m.startDictionaryMirror(UID, true));
    await vi.waitFor(() => expect(t.invoked('clear_dictionary_deletions')).toHaveLength(1));
    const merged = { people: { 佐藤: 'さとう' }, terms: { 手元: 'てもと', 遠隔: 'えんかく' } };
    expect(t.invoked('save_dictionary')).toEqual([{ dictionary: merged }]);
    expect(puts()[0]).toEqual({ entries: merged, deleted: { people: [], terms: ['消す'] } });
    expect(t.invoked('clear_dictionary_deletions')[0]).toEqual({
      uid: UID,
      people: [],
      terms: ['消す'],
    });
    expect(puts()).toHaveLength(1);
    expect(t.storage.getItem(dictKey)).toBe(hashString(canonicalDictionaryText(merged)));
    await vi.waitFor(() =>
      expect(JSON.parse(t.storage.getItem(keysKey)!)).toEqual({
        people: ['佐藤'],
        terms: ['手元', '遠隔'],
      }),
    );
    expect(t.storage.getItem('tesmera_server_synced_dict')).toBeNull();
    expect(t.storage.getItem('tesmera_server_synced_dict_keys')).toBeNull();
  });

  it('an empty server copy deletes nothing here and writes the suppression line', async () => {
    const local = { people: {}, terms: { a: 'A', b: 'B' } };
    const t = await setUp({
      dictionary: local,
      storage: {
        [dictKey]: hashString(canonicalDictionaryText(local)),
        [keysKey]: JSON.stringify({ people: [], terms: ['a', 'b'] }),
      },
    });
    // The server lost everything without this computer's knowledge.
    fake.state(UID).dictionary = { people: {}, terms: {} };
    stops.push(t.m.startDictionaryMirror(UID, true));
    await vi.waitFor(() => expect(t.warn).toHaveBeenCalledWith(DICTIONARY_SUPPRESSED_TEXT));
    await vi.waitFor(() => expect(puts()).toHaveLength(1));
    expect(puts()[0]).toEqual({ entries: local });
    expect(t.invoked('save_dictionary')).toEqual([]);
  });

  it.each<[string, boolean]>([
    ['a failed push remembers nothing as pushed', true],
    ['without sync_primary nothing is read back', false],
  ])('%s', async (_, syncPrimary) => {
    if (syncPrimary) fake.route('PUT /api/sync/dictionary', { status: 500 });
    const t = await setUp({ dictionary: { people: {}, terms: { a: 'A' } } });
    stops.push(t.m.startDictionaryMirror(UID, syncPrimary));
    await vi.waitFor(() => expect(puts()).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 50));
    expect(fake.requests.some((r) => r.method === 'GET' && r.path === '/api/sync/dictionary')).toBe(
      syncPrimary,
    );
    expect(t.storage.getItem(dictKey) === null).toBe(syncPrimary);
  });

  // The account's first dictionary: the server has none yet.
  it.each<[string, { status: number; body?: unknown }]>([
    ['answered 404', { status: 404, body: { error: 'not found' } }],
    ['answered without entries', { status: 200, body: { entries: null } }],
  ])('a server without a dictionary (%s) gets this one', async (_, answer) => {
    fake.route('GET /api/sync/dictionary', answer);
    const local = { people: { さとう: '佐藤' }, terms: { 手元: 'てもと' } };
    const t = await setUp({ dictionary: local });
    stops.push(t.m.startDictionaryMirror(UID, true));
    await vi.waitFor(() => expect(puts()).toEqual([{ entries: local }]));
    await vi.waitFor(() =>
      expect(t.storage.getItem(dictKey)).toBe(hashString(canonicalDictionaryText(local))),
    );
    expect(t.invoked('save_dictionary')).toEqual([]);
  });

  // Two devices on one account: this computer (B) against the server as another device (A) left it.
  it.each<{
    story: string;
    pushed: Record<string, string>;
    local: Record<string, string>;
    server: Record<string, string>;
    after: Record<string, string>;
    deleted?: string[];
  }>([
    {
      story: 'A changed foo since B last pushed; B added y: both survive',
      pushed: { foo: '1' },
      local: { foo: '1', y: 'Y' },
      server: { foo: '2' },
      after: { foo: '2', y: 'Y' },
    },
    {
      story: 'B changed foo since it last pushed; A added z: both survive',
      pushed: { foo: '1' },
      local: { foo: '3' },
      server: { foo: '1', z: 'Z' },
      after: { foo: '3', z: 'Z' },
    },
    {
      story: 'B deleted foo; A changed bar: foo stays deleted, bar arrives',
      pushed: { foo: '1', bar: '1' },
      local: { bar: '1' },
      server: { foo: '1', bar: '2' },
      after: { bar: '2' },
      deleted: ['foo'],
    },
  ])('$story', async ({ pushed, local, server, after, deleted = [] }) => {
    const last = { people: {}, terms: pushed };
    fake.state(UID).dictionary = { people: {}, terms: { ...server } };
    const t = await setUp({
      dictionary: { people: {}, terms: local },
      dictionaryDeletions: { [UID]: { people: [], terms: deleted } },
      storage: {
        [dictKey]: hashString(canonicalDictionaryText(last)),
        [keysKey]: JSON.stringify({ people: [], terms: Object.keys(pushed).sort() }),
        [`tesmera_server_synced_dict_values::${UID}`]: JSON.stringify(last),
      },
    });
    stops.push(t.m.startDictionaryMirror(UID, true));
    await vi.waitFor(() => expect(puts()).toHaveLength(1));
    await vi.waitFor(() => expect(fake.state(UID).dictionary.terms).toEqual(after));
    expect(puts()[0]!.entries).toEqual({ people: {}, terms: after });
    expect(t.invoked('save_dictionary')).toEqual([{ dictionary: { people: {}, terms: after } }]);
  });

  it('a term registered while a pass merges is not written over by the merge', async () => {
    fake.state(UID).dictionary = { people: {}, terms: { 遠隔: 'えんかく' } };
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    let reads = 0;
    const t = await setUp({
      dictionary: { people: {}, terms: { 手元: 'てもと' } },
      answers: {
        // The merge's own read of the deletion records waits: a registration lands meanwhile.
        load_dictionary_deletions: {
          run: () => {
            reads += 1;
            const none = { people: [], terms: [] };
            return reads === 2 ? held.then(() => none) : none;
          },
        },
      },
    });
    stops.push(t.m.startDictionaryMirror(UID, true));
    await vi.waitFor(() => expect(reads).toBe(2));
    const registered = updateDictionaryTerm('新語', 'しんご');
    await new Promise((r) => setTimeout(r, 20));
    release();
    await registered;
    await vi.waitFor(() => expect(puts()).toHaveLength(1));
    expect(await invoke('load_dictionary')).toEqual({
      people: {},
      terms: { 手元: 'てもと', 遠隔: 'えんかく', 新語: 'しんご' },
    });
  });

  it('an empty dictionary never pushed is not pushed; stopping ends a pass quietly', async () => {
    fake.state(UID).dictionary = { people: {}, terms: { 遠隔: 'えんかく' } };
    fake.route('GET /api/sync/dictionary', { delayMs: 200 });
    const t = await setUp();
    const stop = t.m.startDictionaryMirror(UID, true);
    await fake.waitForRequest((r) => r.method === 'GET' && r.path === '/api/sync/dictionary');
    stop();
    await new Promise((r) => setTimeout(r, 400));
    expect(puts()).toEqual([]);
    expect(t.invoked('save_dictionary')).toEqual([]);
    expect(t.error).not.toHaveBeenCalled();
  });
});
