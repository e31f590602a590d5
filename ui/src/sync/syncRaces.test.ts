// @vitest-environment node
// Races of this computer's mirror against the server, each written down as the smallest
// interleaving that once lost or leaked an edit. Another device is played by writes straight into
// the fake backend; a native command can be held so that the user acts while the mirror awaits it.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { type FakeBackend, startFakeBackend } from '../../tests/fakes/backend.mjs';
import { type DataFolderSeed, fakeDataFolder } from '../../tests/support/fakeDataFolder';
import { memoryStorage } from '../../tests/support/memoryStorage';
import { useScriptedShell as installShell } from '../../tests/support/scriptedShell';
import type { ScriptedAnswer } from '../bridge/scripted';
import { loadServices } from '../config/services';
import { setIdentityKit } from '../identity';
import { scriptedIdentity } from '../identity/scriptedIdentity';
import { makeFolderStore } from '../store/folderStore';
import { MeetingStore } from '../store/meetingStore';
import type { MeetingData } from '../types/records';
import { syncBackoffMs } from './meetingPush';
import { hashString } from './signatures';
import { createSyncMirror, type SyncMirror } from './syncMirror';

const UID = 'u1';
const OTHER = 'u2';
const DATA_DIR = '/home/tester/.tesmera';
const MIN = 60_000;
const START = Date.parse('2026-03-02T00:00:00Z');
const FOLDER_MAP = `tesmera_server_synced_folders::${UID}`;
const POSTS = 'POST /api/sync/meetings';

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

const iso = (ms: number) => new Date(ms).toISOString();

/** A meeting as another device pushed it, changed at `updatedAt` by that device's clock. */
const record = (id: string, updatedAt: number, extra: Record<string, unknown> = {}) => ({
  client_id: id,
  title: `遠隔 ${id}`,
  recorded_at: iso(START - 60 * MIN),
  duration_sec: 60,
  status: 'done',
  participants: [],
  folder_id: null,
  folder_name: null,
  source_device: 'mac',
  updated_at: iso(updatedAt),
  ...extra,
});

const meeting = (id: string, extra: Partial<MeetingData> = {}): MeetingData => ({
  id,
  title: `会議 ${id}`,
  date: iso(START - 60 * MIN),
  duration: '10:00',
  audioPath: `${DATA_DIR}/audio/${id}.wav`,
  status: 'done',
  participants: [],
  summaryMarkdown: `## ${id}`,
  accountUid: UID,
  ...extra,
});

/** A folder map that says "営業" was pushed from this data folder as f1's name. */
const pushedSales = {
  [FOLDER_MAP]: JSON.stringify({ f1: hashString('営業') }),
  [`${FOLDER_MAP}::origin`]: DATA_DIR,
};

interface Seed extends DataFolderSeed {
  storage?: Record<string, string>;
}

/** One computer signed in as UID with both pushes and the pull on; nothing runs until asked. */
async function device(seed: Seed = {}) {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const { storage: stored, ...dataFolder } = seed;
  const folder = fakeDataFolder(dataFolder);

  // Holding a command: its call number `skip` + 1 waits, before it does anything, for release.
  const holds = new Map<string, { skip: number; reached: () => void; gate: Promise<void> }>();
  const held = (name: string, answer: ScriptedAnswer): ScriptedAnswer =>
    'run' in answer
      ? {
          run: async (args) => {
            const hold = holds.get(name);
            if (hold && hold.skip-- === 0) {
              holds.delete(name);
              hold.reached();
              await hold.gate;
            }
            return answer.run(args);
          },
        }
      : answer;
  installShell({
    config: { backendUrl: fake.origin },
    answers: Object.fromEntries(
      Object.entries(folder.answers).map(([name, answer]) => [name, held(name, answer)]),
    ),
  });
  loadServices();
  const kit = scriptedIdentity({
    user: { uid: UID, email: 'hanako@example.com' },
    token: { token: fake.issueToken(UID) },
  });
  kit.initialise();
  setIdentityKit(kit);

  const clock = { now: START };
  const store = new MeetingStore({ now: () => clock.now });
  await store.loadMeetings();
  await store.loadFolders();
  const storage = memoryStorage(stored);
  const tasks: (() => unknown)[] = [];
  const m = createSyncMirror({
    store,
    inFlight: new Set(),
    storage: () => storage,
    now: () => clock.now,
    message: () => Promise.resolve(),
    footprint: () => {},
    poller: (task) => {
      tasks.push(task);
      void task();
      return () => tasks.splice(tasks.indexOf(task), 1);
    },
  });
  mirror = m;
  const context = (uid: string) =>
    m.setContext({
      uid,
      syncEnabled: true,
      syncPrimary: true,
      selectedMeetingId: null,
      select: () => {},
    });
  context(UID);

  /** Both pushes run (the data folder is known from now on) and everything settles. */
  const settle = async () => {
    m.runMirrorsAgain(DATA_DIR);
    await m.settled();
  };
  return {
    m,
    store,
    folder,
    clock,
    folders: makeFolderStore(store, {
      accountUid: () => UID,
      confirmFolderDeletion: (id, at) => m.confirmFolderDeletion(id, at),
    }),
    hold(name: string, skip = 0) {
      let reached = () => {};
      let release = () => {};
      const gate = new Promise<void>((resolve) => (release = resolve));
      const reaching = new Promise<void>((resolve) => (reached = resolve));
      holds.set(name, { skip, reached, gate });
      return { reached: reaching, release };
    },
    startPull: () => stops.push(m.startPull(UID)),
    settle,
    /** The next poll of the pull, `ms` later, and then the pushes. */
    async poll(ms: number) {
      clock.now += ms;
      for (const task of [...tasks]) await task();
      await settle();
    },
    /** Another account signs in on this computer; the window learns of it when `context` is
     * called. */
    signIn(uid: string) {
      kit.script.token = { token: fake.issueToken(uid) };
      kit.setUser({ uid, email: `${uid}@example.com` });
      return () => context(uid);
    },
  };
}

type Device = Awaited<ReturnType<typeof device>>;

const folderNames = (t: Device) => t.store.foldersCell.current.map((f) => f.name);
const meetingIds = (t: Device) => t.store.meetingsCell.current.map((m) => m.id);
const serverCopy = (uid: string, id: string) => fake.state(uid).meetings.get(id);

describe('races against another device', () => {
  it.each<{ story: string; seed?: Seed; play: (t: Device) => Promise<void> }>([
    {
      story: 'a project renamed here while the pull writes a meeting’s files keeps its new name',
      seed: { folders: [{ id: 'f1', name: '営業', accountUid: UID }], storage: pushedSales },
      async play(t) {
        fake.state(UID).folders.set('f1', { client_id: 'f1', name: '営業部' });
        fake.seedMeetings(UID, [record('r1', START - MIN, { summary_md: '## 遠隔' })]);
        const writing = t.hold('save_summary');
        t.startPull();
        await writing.reached;
        t.folders.renameFolder('f1', '企画');
        writing.release();
        await t.settle();
        expect(folderNames(t)).toEqual(['企画']);
        expect(fake.state(UID).folders.get('f1')).toMatchObject({ name: '企画' });
      },
    },
    {
      story: 'a pulled project renamed here while the project push backs off keeps its new name',
      async play(t) {
        fake.state(UID).folders.set('f9', { client_id: 'f9', name: '受信' });
        fake.route('PUT /api/sync/folders', { status: 500 });
        t.startPull();
        await t.settle();
        t.folders.renameFolder('f9', '改名');
        await t.settle();
        // The project list comes again with the next pull but one.
        await t.poll(10 * MIN);
        expect(folderNames(t)).toEqual(['改名']);
        fake.routes.delete('PUT /api/sync/folders');
        await t.poll(syncBackoffMs(2));
        expect(fake.state(UID).folders.get('f9')).toMatchObject({ name: '改名' });
      },
    },
    {
      story: 'an edit made within the other device’s clock lead is pushed as newer than its copy',
      async play(t) {
        // The other device's clock runs two minutes ahead of this one's.
        const theirs = START + 2 * MIN;
        fake.seedMeetings(UID, [record('m1', theirs, { summary_md: '## 遠隔' })]);
        t.startPull();
        await t.settle();
        t.clock.now += MIN;
        const pulled = t.store.meetingsCell.current.find((m) => m.id === 'm1')!;
        t.store.onUpdate({ ...pulled, title: '手元で直した' });
        await t.settle();
        const copy = serverCopy(UID, 'm1')!;
        expect(copy.record.title).toBe('手元で直した');
        expect(Date.parse(copy.updated_at)).toBeGreaterThan(theirs);
      },
    },
    ...[
      { when: 'at once', late: false },
      { when: 'only after the push ended', late: true },
    ].map(({ when, late }) => ({
      story: `another account signed in during a long first push (the window learns it ${when}) gets none of the first account's meetings`,
      seed: { meetings: Array.from({ length: 25 }, (_, i) => meeting(`m${i}`)) },
      async play(t: Device) {
        fake.route(POSTS, { delayMs: 100 });
        t.m.runMirrorsAgain(DATA_DIR);
        await fake.waitForRequest((r) => `${r.method} ${r.path}` === POSTS);
        const tellWindow = t.signIn(OTHER);
        if (!late) tellWindow();
        await t.m.settled();
        tellWindow();
        await t.settle();
        expect(fake.state(OTHER).meetings.size).toBe(0);
        expect(fake.state(UID).meetings.size).toBe(20);
      },
    })),
    {
      story: 'a meeting deleted here while the pull reads pending_deletes.json stays deleted',
      seed: { meetings: [meeting('m1')], files: { [`${DATA_DIR}/audio/m1.wav`]: 'wav' } },
      async play(t) {
        await t.settle();
        const reading = t.hold('load_pending_deletes');
        t.startPull();
        await reading.reached;
        const deleting = t.m.deleteMeeting('m1');
        // Its files are gone; its server deletion waits for the queue the pull is reading.
        await vi.waitFor(() => expect(t.folder.files.has(`${DATA_DIR}/audio/m1.wav`)).toBe(false));
        reading.release();
        await deleting;
        await t.settle();
        await t.poll(MIN);
        expect(meetingIds(t)).toEqual([]);
        expect(serverCopy(UID, 'm1')?.record.deleted_at).toBeTruthy();
      },
    },
    {
      story: 'a project deleted on the server stays deleted when a meeting record names it',
      seed: { folders: [{ id: 'f1', name: '営業', accountUid: UID }], storage: pushedSales },
      async play(t) {
        fake
          .state(UID)
          .folders.set('f1', { client_id: 'f1', name: '営業', deleted_at: iso(START) });
        t.startPull();
        await t.settle();
        expect(folderNames(t)).toEqual([]);
        // A device that has not heard of the deletion yet pushes a meeting of the project; it
        // arrives on a page that comes without the project list.
        fake.seedMeetings(UID, [
          record('r2', START + MIN, {
            folder_id: 'f1',
            folder_name: '営業',
            summary_md: '## 遠隔',
          }),
        ]);
        await t.poll(MIN);
        expect(folderNames(t)).toEqual([]);
        expect(t.store.meetingsCell.current.find((m) => m.id === 'r2')?.folderId).toBeUndefined();
        expect(fake.state(UID).folders.get('f1')?.deleted_at).toBeTruthy();
      },
    },
    {
      story: 'a transcript saved again with as many bytes while the push reads it goes whole',
      seed: {
        meetings: [meeting('m1', { transcriptPath: `${DATA_DIR}/output/transcript_m1.txt` })],
        files: { [`${DATA_DIR}/output/transcript_m1.txt`]: 'a'.repeat(300_000) },
      },
      async play(t) {
        const second = t.hold('read_transcript_part', 1);
        t.m.runMirrorsAgain(DATA_DIR);
        await second.reached;
        t.folder.files.set(`${DATA_DIR}/output/transcript_m1.txt`, 'b'.repeat(300_000));
        second.release();
        await t.m.settled();
        const sent = serverCopy(UID, 'm1')?.record.transcript as string | undefined;
        expect(sent?.length).toBe(300_000);
        // One of the two texts, not the first piece of one joined to the rest of the other.
        expect(new Set(sent).size).toBe(1);
      },
    },
  ])('$story', async ({ seed, play }) => {
    await play(await device(seed));
  });
});
