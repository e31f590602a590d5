// @vitest-environment node
// The mirror against the fake backend: the real client, a scripted shell holding the data
// folder and a clock the test moves.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { type FakeBackend, startFakeBackend } from '../../tests/fakes/backend.mjs';
import { memoryStorage } from '../../tests/support/memoryStorage';
import { useScriptedShell as installShell } from '../../tests/support/scriptedShell';
import { deleteSyncMeetingOutcome, syncFolders, syncMeetingsOutcome } from '../backend/client';
import { loadServices } from '../config/services';
import { setIdentityKit } from '../identity';
import { scriptedIdentity } from '../identity/scriptedIdentity';
import { makeFolderStore } from '../store/folderStore';
import { MeetingStore } from '../store/meetingStore';
import type { FolderData, MeetingData } from '../types/records';
import {
  DELETE_FAILED_TEXT,
  DELETE_FAILED_TITLE,
  DELETE_REFUSED_TEXT,
  DELETE_REFUSED_TITLE,
} from './deleteMeeting';
import { hashString, meetingSignature } from './signatures';
import { MAX_BATCH_ITEMS, syncBackoffMs } from './meetingPush';
import { createSyncMirror, type SyncMirror } from './syncMirror';
import type { SyncRecord } from './syncRecordMapper';
import { TRANSCRIPT_PART_BYTES } from './transcriptParts';

const UID = 'u1';
const DATA_DIR = '/home/tester/.tesmera';
const MIN = 60_000;
const MEETINGS_ROUTE = 'POST /api/sync/meetings';

let fake: FakeBackend;
beforeAll(async () => {
  fake = await startFakeBackend();
});
afterAll(() => fake.close());

let mirror: SyncMirror | undefined;
afterEach(() => {
  mirror?.dispose();
  mirror = undefined;
  fake.reset();
  vi.restoreAllMocks();
});

const meeting = (id: string, extra: Partial<MeetingData> = {}): MeetingData => ({
  id,
  title: `会議 ${id}`,
  date: '2025-01-02T03:04:05Z',
  duration: '10:00',
  audioPath: `${DATA_DIR}/audio/${id}.wav`,
  status: 'done',
  participants: [{ id: 'SPEAKER_00', name: '佐藤' }],
  summaryMarkdown: `## ${id}`,
  ...extra,
});

interface Setup {
  meetings?: MeetingData[];
  folders?: FolderData[];
  files?: Record<string, string>;
  storage?: Record<string, string>;
  pending?: string[];
  inFlight?: string[];
  /** Answers 500 to a batch that holds one of these ids. */
  failIds?: Set<string>;
  dataDir?: string;
  answers?: NonNullable<Parameters<typeof installShell>[0]>['answers'];
  dialogAnswers?: NonNullable<Parameters<typeof installShell>[0]>['dialogAnswers'];
}

async function setUp(s: Setup = {}) {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const state = { pending: JSON.stringify(s.pending ?? []) };
  const shell = installShell({
    config: { backendUrl: fake.origin },
    dataFolder: { meetings: s.meetings, folders: s.folders, files: s.files },
    answers: {
      load_pending_deletes: { run: () => state.pending },
      save_pending_deletes: {
        run: ({ content }) => {
          state.pending = String(content);
          return null;
        },
      },
      delete_meeting_files: { value: null },
      delete_capture_files: { value: null },
      ...s.answers,
    },
    dialogAnswers: s.dialogAnswers,
  });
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
  const clock = { now: Date.parse('2026-01-01T00:00:00Z') };
  const storage = memoryStorage(s.storage);
  const message = vi.fn(() => Promise.resolve());
  const footprint = vi.fn();
  const progress: unknown[] = [];
  const failIds = s.failIds;
  const select = vi.fn();
  const m = createSyncMirror({
    store,
    inFlight: new Set(s.inFlight),
    storage: () => storage,
    message,
    footprint,
    now: () => clock.now,
    backend: {
      syncMeetingsOutcome: (records) => {
        if (failIds) {
          if (records.some((r) => failIds.has((r as SyncRecord).client_id)))
            fake.route(MEETINGS_ROUTE, { status: 500 });
          else fake.routes.delete(MEETINGS_ROUTE);
        }
        return syncMeetingsOutcome(records);
      },
      syncFolders,
      deleteSyncMeetingOutcome,
    },
  });
  mirror = m;
  m.subscribeProgress(() => progress.push(m.progress()));
  m.setContext({
    uid: UID,
    syncEnabled: true,
    syncPrimary: false,
    selectedMeetingId: null,
    select,
  });
  const run = async () => {
    m.evaluateMeetings();
    m.evaluateFolders();
    await m.settled();
  };
  const later = async (ms: number) => {
    clock.now += ms;
    await run();
  };
  m.runMirrorsAgain(s.dataDir ?? DATA_DIR);
  await m.settled();
  return {
    m,
    store,
    shell,
    storage,
    state,
    clock,
    message,
    footprint,
    progress,
    select,
    run,
    later,
  };
}

/** A transcript answered in one piece. */
const wholePart = (text: string) => {
  const size = new TextEncoder().encode(text).length;
  return { text, next: size, size };
};

const posts = () =>
  fake.requests
    .filter((r) => r.method === 'POST' && r.path === '/api/sync/meetings')
    .map((r) => (JSON.parse(r.body) as { meetings: SyncRecord[] }).meetings);

const folderStoreOf = (t: { store: MeetingStore }) =>
  makeFolderStore(t.store, { accountUid: () => UID, confirmFolderDeletion() {} });

const pushedMap = (storage: { getItem(k: string): string | null }) =>
  JSON.parse(storage.getItem(`tesmera_server_synced::${UID}`) ?? '{}') as Record<string, string>;

describe('meeting push', () => {
  it('25 changed meetings of 10 KB go as 20 and 5, and are marked as pushed', async () => {
    const meetings = Array.from({ length: 25 }, (_, i) =>
      meeting(`m${i}`, { summaryMarkdown: 'x'.repeat(10_000), accountUid: UID }),
    );
    const { store, storage, run } = await setUp({ meetings });
    expect(posts().map((p) => p.length)).toEqual([20, 5]);
    expect(Object.keys(pushedMap(storage))).toHaveLength(25);
    expect(pushedMap(storage).m3).toBe(meetingSignature(meetings[3]!));
    expect(store.meetingsCell.current.every((m) => typeof m.syncedUpdatedAt === 'number')).toBe(
      true,
    );
    const first = posts()[0]![0]!;
    expect(first).toMatchObject({
      client_id: 'm0',
      duration_sec: 600,
      folder_id: null,
      source_device: 'mac',
      recorded_at: '2025-01-02T03:04:05.000Z',
    });
    expect(first).not.toHaveProperty('transcript');
    await run();
    expect(posts()).toHaveLength(2);
  });

  it('a first push of many meetings holds one batch of records at a time', async () => {
    const meetings = Array.from({ length: 65 }, (_, i) =>
      meeting(`m${i}`, { accountUid: UID, transcriptPath: `/t/m${i}.txt` }),
    );
    let read = 0;
    let most = 0;
    await setUp({
      meetings,
      answers: {
        read_transcript_part: {
          run: () => {
            read += 1;
            most = Math.max(most, read - posts().flat().length);
            return wholePart('本文'.repeat(100));
          },
        },
      },
    });
    expect(posts().map((p) => p.length)).toEqual([20, 20, 20, 5]);
    expect(read).toBe(65);
    expect(most).toBeLessThanOrEqual(MAX_BATCH_ITEMS);
  });

  // Every answer of the native side passes the window's main thread: no answer may carry a
  // transcript of megabytes, and one that cannot travel is not read at all.
  it('the push reads transcripts in pieces and one larger than a record not at all', async () => {
    const long = '議事録の本文です。'.repeat(40_000); // 1 MB
    const { shell } = await setUp({
      meetings: [
        meeting('long', { accountUid: UID, transcriptPath: '/t/long.txt' }),
        meeting('big', { accountUid: UID, transcriptPath: '/t/big.txt' }),
      ],
      files: { '/t/long.txt': long, '/t/big.txt': 't'.repeat(3_500_000) },
    });
    const reads = shell.calls
      .filter((c) => c.op === 'invoke' && String(c.args[0]).startsWith('read_transcript'))
      .map((c) => [c.args[0], (c.args[1] as { path: string }).path]);
    expect(reads.filter(([name]) => name !== 'read_transcript_part')).toEqual([]);
    expect(reads.filter(([, path]) => path === '/t/big.txt')).toHaveLength(1);
    expect(reads.filter(([, path]) => path === '/t/long.txt').length).toBeGreaterThanOrEqual(
      Math.ceil(new TextEncoder().encode(long).length / TRANSCRIPT_PART_BYTES),
    );
    const sent = new Map(
      posts()
        .flat()
        .map((r) => [r.client_id, r]),
    );
    expect(sent.get('long')!.transcript).toBe(long);
    expect(sent.get('big')).not.toHaveProperty('transcript');
  });

  it('a 4 MB record goes without its transcript; one too large without it is skipped until it changes', async () => {
    const big = meeting('big', {
      transcriptPath: '/t/big.txt',
      summaryMarkdown: 's'.repeat(500_000),
    });
    const huge = meeting('huge', { summaryMarkdown: 'h'.repeat(3_200_000) });
    const { store, storage, run } = await setUp({
      meetings: [big, huge],
      files: { '/t/big.txt': 't'.repeat(3_500_000) },
      storage: { [`tesmera_sync_owner::${DATA_DIR}`]: UID },
    });
    expect(posts()).toHaveLength(1);
    expect(posts()[0]!.map((r) => r.client_id)).toEqual(['big']);
    expect(posts()[0]![0]).not.toHaveProperty('transcript');
    expect(pushedMap(storage).huge).toBe(`skip:${meetingSignature(huge)}`);
    await run();
    expect(posts()).toHaveLength(1);
    store.onUpdate({ ...huge, title: '改題' });
    await run();
    const changed = store.meetingsCell.current.find((x) => x.id === 'huge')!;
    expect(pushedMap(storage).huge).toBe(`skip:${meetingSignature(changed)}`);
    expect(pushedMap(storage).huge).not.toBe(`skip:${meetingSignature(huge)}`);
    expect(posts()).toHaveLength(1);
  });

  it('a batch of 3 answered 500 goes again as three batches of one after the back-off', async () => {
    const meetings = ['a', 'b', 'c'].map((id) => meeting(id, { accountUid: UID }));
    fake.route(MEETINGS_ROUTE, { status: 500 });
    const { m, later } = await setUp({ meetings });
    expect(posts().map((p) => p.length)).toEqual([3]);
    expect(m.meetingPush.deadline()).toBeGreaterThan(0);
    fake.routes.delete(MEETINGS_ROUTE);
    await later(MIN);
    expect(posts()).toHaveLength(1);
    await later(syncBackoffMs(1));
    expect(posts().map((p) => p.map((r) => r.client_id))).toEqual([
      ['a', 'b', 'c'],
      ['a'],
      ['b'],
      ['c'],
    ]);
    expect(['a', 'b', 'c'].map((id) => m.meetingPush.failures(id))).toEqual([0, 0, 0]);
  });

  it.each([
    ['another batch succeeded', 1, ['a', 'b']],
    ['alone', 0, ['a']],
  ])('a single item answered 500 when %s counts %i', async (_, counted, ids) => {
    const meetings = ids.map((id) => meeting(id, { accountUid: UID }));
    // First run: one batch of all, answered 500, so each goes alone from then on.
    fake.route(MEETINGS_ROUTE, { status: 500 });
    const { m, later } = await setUp({ meetings, failIds: new Set(['a']) });
    expect(m.meetingPush.failures('a')).toBe(0);
    await later(syncBackoffMs(1));
    expect(m.meetingPush.failures('a')).toBe(counted);
  });

  it('a pushed meeting answered 400 five times is given up; a never-pushed one is tried every run', async () => {
    const pushed = meeting('p', { accountUid: UID });
    const fresh = meeting('n', { accountUid: UID });
    const { m, store, storage, later } = await setUp({ meetings: [pushed] });
    expect(Object.keys(pushedMap(storage))).toEqual(['p']);
    fake.route(MEETINGS_ROUTE, { status: 400 });
    store.setAndSaveMeetings([{ ...store.meetingsCell.current[0]!, title: '改題' }, fresh]);
    await later(0);
    for (let i = 2; i <= 6; i++) await later(syncBackoffMs(i - 1));
    const changed = store.meetingsCell.current[0]!;
    expect(pushedMap(storage).p).toBe(`skip:${meetingSignature(changed)}`);
    expect(pushedMap(storage)).not.toHaveProperty('n');
    expect(m.meetingPush.failures('n')).toBe(6);
    const before = posts().length;
    await later(syncBackoffMs(7));
    expect(
      posts()
        .slice(before)
        .map((p) => p.map((r) => r.client_id)),
    ).toEqual([['n']]);
  });

  // A record without its transcript would pass for the newest copy on every other device.
  it.each([
    { story: 'a transcript that failed to read waits for the next run', there: true },
    { story: 'a transcript gone for good is pushed without it', there: false },
  ])('$story', async ({ there }) => {
    let readable = false;
    const { later } = await setUp({
      meetings: [meeting('t1', { accountUid: UID, transcriptPath: '/t/t1.txt' })],
      files: there ? { '/t/t1.txt': '本文' } : {},
      answers: {
        read_transcript_part: {
          run: () => (readable ? wholePart('本文') : Promise.reject('読み込み失敗')),
        },
      },
    });
    expect(posts()).toHaveLength(there ? 0 : 1);
    if (there) {
      readable = true;
      await later(syncBackoffMs(1));
      expect(posts()).toEqual([[expect.objectContaining({ client_id: 't1', transcript: '本文' })]]);
    } else {
      expect(posts()[0]![0]).not.toHaveProperty('transcript');
    }
  });

  it.each([
    [12, [{ done: 0, total: 12 }, { done: 12, total: 12 }, null]],
    [9, []],
  ])('%i never-pushed meetings: progress %j', async (n, want) => {
    const meetings = Array.from({ length: n }, (_, i) => meeting(`m${i}`, { accountUid: UID }));
    const { progress } = await setUp({ meetings });
    expect(progress).toEqual(want);
  });

  // Another device takes a pushed copy only when its updated_at is newer than its own: every
  // edit made here, whichever screen made it, moves it.
  it.each<{ story: string; edit: (t: Awaited<ReturnType<typeof setUp>>) => unknown }>([
    {
      story: 'a meeting moved to a project',
      edit: (t) => folderStoreOf(t).moveMeeting('e1', 'f2'),
    },
    {
      story: 'a meeting whose project was deleted',
      edit: (t) => folderStoreOf(t).deleteFolder('f1'),
    },
    { story: 'a meeting whose tasks were all ticked', edit: (t) => t.store.onCompleteAllTasks() },
    {
      story: 'a meeting whose minutes were made again',
      edit: (t) =>
        t.store.edits.updateAndSave((list) =>
          list.map((m) => ({ ...m, summaryMarkdown: '## 作り直した要約' })),
        ),
    },
  ])('$story is pushed as newer than the copy pushed before', async ({ edit }) => {
    const t = await setUp({
      meetings: [
        meeting('e1', {
          accountUid: UID,
          folderId: 'f1',
          summaryMarkdown: '## アクションアイテム\n- [ ] **佐藤** 見積もりを送る\n',
        }),
      ],
      folders: [
        { id: 'f1', name: '営業', accountUid: UID },
        { id: 'f2', name: '開発', accountUid: UID },
      ],
      dialogAnswers: { ask: [true] },
    });
    const first = posts()[0]![0]!;
    t.clock.now += MIN;
    await edit(t);
    await t.run();
    const second = posts().at(-1)![0]!;
    expect(posts()).toHaveLength(2);
    expect(Date.parse(second.updated_at)).toBeGreaterThan(Date.parse(first.updated_at));
  });

  it('leaves out phone meetings, unfinished ones and those of another account', async () => {
    await setUp({
      meetings: [
        meeting('phone', { source: 'iphone', accountUid: UID }),
        meeting('busy', { status: 'summarizing', accountUid: UID }),
        meeting('other', { accountUid: 'u2' }),
        meeting('mine', { accountUid: UID }),
      ],
    });
    expect(posts().map((p) => p.map((r) => r.client_id))).toEqual([['mine']]);
  });
});

describe('folder push', () => {
  const mapKey = `tesmera_server_synced_folders::${UID}`;
  const puts = () =>
    fake.requests
      .filter((r) => r.method === 'PUT' && r.path === '/api/sync/folders')
      .map((r) => (JSON.parse(r.body) as { folders: unknown[] }).folders);

  it('after the data folder moved, pushes no deletion and prunes unknown entries', async () => {
    const confirmedAt = Date.parse('2026-01-01T00:00:00Z') - MIN;
    const { storage, run } = await setUp({
      folders: [{ id: 'f1', name: '営業', accountUid: UID }],
      storage: {
        [mapKey]: JSON.stringify({ f1: hashString('営業'), gone: 'x', confirmed: 'y' }),
        [`${mapKey}::origin`]: '/somewhere/else',
        tesmera_confirmed_folder_deletes: JSON.stringify({ confirmed: confirmedAt }),
      },
    });
    expect(puts()).toEqual([]);
    expect(Object.keys(JSON.parse(storage.getItem(mapKey)!))).toEqual(['f1', 'confirmed']);
    expect(storage.getItem(`${mapKey}::origin`)).toBe(DATA_DIR);
    // From now on the map belongs here: the confirmed deletion goes.
    await run();
    expect(puts()).toEqual([[{ client_id: 'confirmed', deleted: true }]]);
    expect(Object.keys(JSON.parse(storage.getItem(mapKey)!))).toEqual(['f1']);
    expect(JSON.parse(storage.getItem('tesmera_confirmed_folder_deletes')!)).toEqual({});
  });

  it('pushes new owned folders; deletions only once the map belongs to this data folder', async () => {
    const { storage } = await setUp({
      folders: [
        { id: 'f1', name: '営業', accountUid: UID },
        { id: 'f2', name: '他人', accountUid: 'u2' },
      ],
      storage: { [mapKey]: JSON.stringify({ gone: 'x' }) },
    });
    // The first run stores the origin and sends no deletion; the run after it may.
    expect(puts()).toEqual([
      [{ client_id: 'f1', name: '営業' }],
      [{ client_id: 'gone', deleted: true }],
    ]);
    expect(JSON.parse(storage.getItem(mapKey)!)).toEqual({ f1: hashString('営業') });
  });
});

describe('deleting a meeting', () => {
  it('a phone meeting is never pushed; its deletion queues its phone recording id', async () => {
    const phone = meeting('cloud-9', { source: 'iphone', cloudRecordingId: 'ck-1' });
    fake.route('DELETE /api/sync/meetings/ck-1', { status: 503 });
    const { m, store, state, select } = await setUp({
      meetings: [phone, meeting('x', { accountUid: 'u2' })],
    });
    m.setContext({
      uid: UID,
      syncEnabled: true,
      syncPrimary: false,
      selectedMeetingId: 'cloud-9',
      select,
    });
    expect(posts()).toEqual([]);
    await m.deleteMeeting('cloud-9');
    expect(store.meetingsCell.current.map((x) => x.id)).toEqual(['x']);
    expect(select).toHaveBeenCalledWith('x');
    const deletes = fake.requests.filter((r) => r.method === 'DELETE').map((r) => r.path);
    expect(deletes).toEqual(['/api/sync/meetings/ck-1']);
    // The server is unavailable: the id stays queued, with the account it was deleted under.
    expect(JSON.parse(state.pending)).toEqual([{ id: 'ck-1', uid: UID }]);
  });

  // This computer deletes a meeting that has just finished, while its first push is under way;
  // another device pulls whatever live copy the server holds afterwards.
  it.each<{ story: string; held: 'post' | 'read' }>([
    { story: 'the push request is under way: the delete answered 404 is sent again', held: 'post' },
    { story: 'the push still reads its transcript: the record is never sent', held: 'read' },
  ])('deleted while its first push runs, $story', async ({ held }) => {
    let release = () => {};
    const hold = new Promise<void>((resolve) => (release = resolve));
    if (held === 'post') fake.route(MEETINGS_ROUTE, { delayMs: 300 });
    const t = await setUp({
      answers: {
        read_transcript_part: {
          run: () => (held === 'read' ? hold.then(() => wholePart('本文')) : wholePart('本文')),
        },
      },
    });
    t.store.setAndSaveMeetings([meeting('n1', { accountUid: UID, transcriptPath: '/t/n1.txt' })]);
    t.m.evaluateMeetings();
    if (held === 'post')
      await fake.waitForRequest((r) => r.method === 'POST' && r.path === '/api/sync/meetings');
    else await vi.waitFor(() => expect(t.m.meetingPush.running()).toBe(true));
    await t.m.deleteMeeting('n1');
    release();
    await t.m.settled();
    fake.routes.delete(MEETINGS_ROUTE);
    t.clock.now += 5 * MIN;
    await t.m.pendingDeletes.flush(true);
    const copy = fake.state(UID).meetings.get('n1');
    expect(copy === undefined || !!copy.record.deleted_at).toBe(true);
    expect(JSON.parse(t.state.pending)).toEqual([]);
  });

  it('a meeting whose processing runs is refused with the dialog, nothing changes', async () => {
    const { m, store, shell, message, footprint } = await setUp({
      meetings: [meeting('busy', { status: 'summarizing' })],
      inFlight: ['busy'],
    });
    await m.deleteMeeting('busy');
    expect(footprint).toHaveBeenCalledWith('delete_refused_in_flight', expect.anything());
    expect(message).toHaveBeenCalledWith(DELETE_REFUSED_TEXT, {
      title: DELETE_REFUSED_TITLE,
      kind: 'info',
    });
    expect(store.meetingsCell.current).toHaveLength(1);
    const names = shell.calls.filter((c) => c.op === 'invoke').map((c) => c.args[0]);
    expect(names).not.toContain('delete_meeting_files');
  });

  // The confirmed meeting leaves the views while its files are deleted; the list (and its file)
  // loses it only once they are gone, and keeps it when they cannot all be deleted.
  it.each([
    { outcome: 'deleted', list: ['b'], dialog: false },
    { outcome: 'refused', list: ['a', 'b'], dialog: true },
  ])('a deletion whose files are $outcome', async ({ outcome, list, dialog }) => {
    let answer: (ok: boolean) => void = () => {};
    const files = new Promise<boolean>((resolve) => (answer = resolve));
    const { m, store, shell, message, select, state } = await setUp({
      meetings: [meeting('a'), meeting('b')],
      answers: {
        delete_meeting_files: {
          run: () =>
            files.then((ok) => {
              if (!ok) throw new Error('議事録のファイルを削除できませんでした (busy)');
              return 1;
            }),
        },
      },
    });
    m.setContext({
      uid: UID,
      syncEnabled: false,
      syncPrimary: false,
      selectedMeetingId: 'a',
      select,
    });
    const saves = () =>
      shell.calls.filter((c) => c.op === 'invoke' && String(c.args[0]).startsWith('save_meeting'))
        .length;
    const savedBefore = saves();
    const changes: ReadonlySet<string>[] = [];
    m.subscribeWithdrawn(() => changes.push(m.withdrawn()));

    const deleting = m.deleteMeeting('a');
    // Off the screen at once: withdrawn, the next meeting chosen; still listed and unsaved.
    expect([...m.withdrawn()]).toEqual(['a']);
    expect(select).toHaveBeenCalledWith('b');
    await vi.waitFor(() =>
      expect(
        shell.calls.some((c) => c.op === 'invoke' && c.args[0] === 'delete_meeting_files'),
      ).toBe(true),
    );
    expect(store.meetingsCell.current.map((x) => x.id)).toEqual(['a', 'b']);
    expect(saves()).toBe(savedBefore);

    answer(outcome === 'deleted');
    await deleting;
    expect(store.meetingsCell.current.map((x) => x.id)).toEqual(list);
    expect(m.withdrawn().size).toBe(0);
    expect(m.isBeingDeleted('a')).toBe(false);
    // Each change of what the views leave out was announced, and the list was already without
    // the meeting when it was no longer left out.
    expect(changes.map((c) => [...c])).toEqual([['a'], []]);
    expect(message.mock.calls).toEqual(
      dialog ? [[DELETE_FAILED_TEXT, { title: DELETE_FAILED_TITLE, kind: 'error' }]] : [],
    );
    expect(JSON.parse(state.pending)).toEqual([]);
  });

  it('a deletion sends only the kept paths that can bear on its files', async () => {
    const out = '/data/output';
    const { m, shell } = await setUp({
      meetings: [
        meeting('a', {
          audioPath: `${out}/meeting_20250107_101500.wav`,
          transcriptPath: `${out}/transcript_20250107_101500.txt`,
        }),
        // Shares the recording by its twin.
        meeting('b', { audioPath: `${out}/meeting_20250107_101500.flac` }),
        meeting('c', {
          audioPath: `${out}/meeting_20250108_090000.wav`,
          transcriptPath: `${out}/transcript_20250108_090000.txt`,
        }),
      ],
    });
    await m.deleteMeeting('a');
    const call = shell.calls.find((c) => c.op === 'invoke' && c.args[0] === 'delete_meeting_files');
    expect(call?.args[1]).toEqual({
      paths: [`${out}/meeting_20250107_101500.wav`, `${out}/transcript_20250107_101500.txt`],
      keepPaths: [`${out}/meeting_20250107_101500.flac`],
    });
  });
});

describe('pending-delete queue', () => {
  it('three failed flushes put the next try 15 minutes after the third; a success resets', async () => {
    fake.route('DELETE /api/sync/meetings/a', { status: 503 });
    const { m, clock, state } = await setUp({ pending: ['a'] });
    const q = m.pendingDeletes;
    await q.flush(false);
    clock.now += MIN;
    await q.flush(true);
    clock.now += 5 * MIN;
    await q.flush(true);
    expect(q.nextAllowedAt()).toBe(clock.now + 15 * MIN);
    const asked = () => fake.requests.filter((r) => r.method === 'DELETE').length;
    clock.now += 14 * MIN;
    await q.flush(true);
    expect(asked()).toBe(3);
    fake.route('DELETE /api/sync/meetings/a', { status: 200 });
    clock.now += MIN;
    await q.flush(true);
    expect(asked()).toBe(4);
    expect(q.nextAllowedAt()).toBe(0);
    expect(JSON.parse(state.pending)).toEqual([]);
  });

  // Another device deleted the meeting first, or the server never had it: the delete is done.
  it.each([404, 410])('an id answered %s leaves the queue without a back-off', async (status) => {
    fake.route('DELETE /api/sync/meetings/gone', { status });
    fake.route('DELETE /api/sync/meetings/a', { status: 200 });
    const { m, state } = await setUp({ pending: ['gone', 'a'] });
    await m.pendingDeletes.flush(false);
    expect(JSON.parse(state.pending)).toEqual([]);
    expect(m.pendingDeletes.nextAllowedAt()).toBe(0);
  });

  it('an id enqueued during a flush stays in the file', async () => {
    fake.route('DELETE /api/sync/meetings/a', { status: 200, delayMs: 200 });
    fake.route('DELETE /api/sync/meetings/b', { status: 503 });
    const { m, state } = await setUp({ pending: ['a', '', 7] as string[] });
    const q = m.pendingDeletes;
    const flushing = q.flush(false);
    await fake.waitForRequest((r) => r.path === '/api/sync/meetings/a');
    await q.enqueue('b');
    await flushing;
    expect(JSON.parse(state.pending)).toEqual(['b']);
  });
});
