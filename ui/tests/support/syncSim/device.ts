// One simulated computer: its data folder on a fake disk, its browser storage, its clock with a
// skew, the account signed in, and the page loaded on it (the real meeting store, folder store
// and synchronisation mirror), whose every native command and backend request waits for the
// scheduler. A restart drops the page and loads a new one from what reached the disk.
import type { FakeBackend } from '../../fakes/backend.mjs';
import type { DeleteOutcome, PullPage, PullRequest } from '../../../src/backend/client';
import { pushOutcome } from '../../../src/backend/pushOutcome';
import { createSerialChain } from '../../../src/kit/meetingHelpers';
import { makeFolderStore, type FolderStore } from '../../../src/store/folderStore';
import { MeetingStore } from '../../../src/store/meetingStore';
import type { LoopTimers } from '../../../src/sync/meetingPush';
import { createSyncMirror, type SyncMirror } from '../../../src/sync/syncMirror';
import { type FakeDataFolder, fakeDataFolder } from '../fakeDataFolder';
import { memoryStorage } from '../memoryStorage';
import type { Answer, Scheduler } from './scheduler';

/** The native side answers transcripts in pieces this small, so a push reads one in many. */
export const NATIVE_PIECE_BYTES = 16;

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface DiskWatcher {
  /** A command changed the disk of `device`. */
  wrote(device: Device, command: string, args: Record<string, unknown>): void;
  /** The server took a project push of `device` (`answered` false: the answer was lost). */
  foldersPushed(device: Device, entries: unknown[], answered: boolean): void;
}

export interface Page {
  id: number;
  store: MeetingStore;
  folders: FolderStore;
  mirror: SyncMirror;
  invoke: Invoke;
  dictionaryWrite: <T>(job: () => Promise<T>) => Promise<T>;
  /** Runs the pull and the dictionary pass now (the pollers' tasks). */
  poll(): void;
  stopLoops(): void;
  startLoops(): void;
  dead: boolean;
}

let pageCounter = 0;

export class Device {
  readonly disk: FakeDataFolder;
  readonly storage = memoryStorage();
  uid: string | undefined;
  online = true;
  page!: Page;

  constructor(
    readonly name: string,
    readonly skew: number,
    private readonly sched: Scheduler,
    private readonly backend: FakeBackend,
    private readonly watcher: DiskWatcher,
    uid: string,
  ) {
    this.uid = uid;
    this.disk = fakeDataFolder({ dataDir: `/home/${name}/.tesmera` });
    const pieces = this.disk.answers.read_transcript_part!;
    // The native side may answer fewer bytes than asked for; `next` says how far it read.
    this.disk.answers.read_transcript_part = {
      run: (args) =>
        'run' in pieces
          ? pieces.run({ ...args, maxBytes: Math.min(Number(args.maxBytes), NATIVE_PIECE_BYTES) })
          : undefined,
    };
    // Deletions recorded per account, as the native side keeps them.
    this.disk.answers.save_dictionary_with_deletions = {
      run: ({ dictionary, uid: who, people, terms }) => {
        const id = String(who);
        if (id !== '' && ((people as string[]).length > 0 || (terms as string[]).length > 0)) {
          const entry = (this.disk.dictionaryDeletions[id] ??= { people: [], terms: [] });
          entry.people = [...new Set([...entry.people, ...(people as string[])])];
          entry.terms = [...new Set([...entry.terms, ...(terms as string[])])];
        }
        this.disk.dictionary = JSON.parse(
          JSON.stringify(dictionary),
        ) as FakeDataFolder['dictionary'];
        return null;
      },
    };
    this.load();
  }

  now = (): number => this.sched.time + this.skew;

  /** A native command, answered when the scheduler says so. */
  private command(page: () => Page, name: string, args: Record<string, unknown> = {}) {
    return new Promise<unknown>((resolve, reject) => {
      const id = page().id;
      this.sched.hold({
        page: id,
        label: `${this.name} ${name}`,
        kind: 'cmd',
        run: (_answer, deliver) => {
          const answer = this.disk.answers[name];
          let value: unknown;
          try {
            if (!answer) throw `command ${name} not found`;
            value =
              'run' in answer ? answer.run(args) : 'value' in answer ? answer.value : undefined;
            if ('error' in answer) throw answer.error;
          } catch (error) {
            if (deliver) reject(error);
            return;
          }
          this.watcher.wrote(this, name, args);
          if (deliver) resolve(value);
        },
      });
    });
  }

  /**
   * A backend request under the account signed in when it is made; one made for `account` goes
   * only while that account is signed in (as the client asks the identity kit for its token).
   */
  private request(pageId: number, method: string, url: string, body?: unknown, account?: string) {
    const uid = this.uid;
    // Not sent: answered as the client answers a call without a token.
    if (!uid || (account !== undefined && account !== uid))
      return Promise.resolve({ status: 0, text: '' });
    const token = tokenFor(this.backend, uid);
    const text = body === undefined ? '' : JSON.stringify(body);
    return new Promise<{ status: number; text: string } | undefined>((resolve) => {
      this.sched.hold({
        page: pageId,
        label: `${this.name} ${method} ${url.split('?')[0]}`,
        kind: 'req',
        run: (answer: Answer, deliver) => {
          if (!this.online && deliver) return resolve(undefined);
          const apply = () =>
            this.backend.handle({
              method,
              url,
              headers: { authorization: `Bearer ${token}` },
              body: text,
            });
          let result: { status: number; text: string } | undefined;
          if (process.env.SIM_TRACE && method === 'PUT')
            this.sched.log.push(`  ~ ${this.name} ${uid} ${method} ${url} ${text} -> ${answer}`);
          if (answer === 'ok') result = apply();
          else if (answer === 'lost') apply();
          else if (answer === 'e500') result = { status: 500, text: '{}' };
          else if (answer === 'e404') result = { status: 404, text: '{}' };
          else if (answer === 'e410') result = { status: 410, text: '{}' };
          if (
            (answer === 'ok' || answer === 'lost') &&
            method === 'PUT' &&
            url.endsWith('/folders')
          )
            this.watcher.foldersPushed(
              this,
              (body as { folders: unknown[] }).folders,
              answer === 'ok' && deliver,
            );
          if (deliver) resolve(result);
        },
      });
    });
  }

  /** The backend client's answers, mapped as the page's client maps them. */
  private backendFor(pageId: number) {
    const send = async (method: string, url: string, body?: unknown, account?: string) => {
      const r = await this.request(pageId, method, url, body, account);
      return r === undefined ? null : r.status;
    };
    const read = async (url: string, account?: string) => {
      const r = await this.request(pageId, 'GET', url, undefined, account);
      if (!r || r.status < 200 || r.status > 299) return r?.status === 404 ? 404 : null;
      return r.text === '' ? null : (JSON.parse(r.text) as Record<string, unknown>);
    };
    const push = async (method: string, url: string, body: unknown, account?: string) => {
      const status = await send(method, url, body, account);
      return status ? pushOutcome(status) : 'transient';
    };
    return {
      syncMeetingsOutcome: (records: unknown[], account?: string) =>
        records.length === 0
          ? Promise.resolve('ok' as const)
          : push('POST', '/api/sync/meetings', { meetings: records }, account),
      syncFoldersAnswer: async (entries: unknown[], account?: string) => {
        if (entries.length === 0) return 'ok' as const;
        const status = await send('PUT', '/api/sync/folders', { folders: entries }, account);
        if (status === null) return 'unanswered' as const;
        return status >= 200 && status <= 299 ? ('ok' as const) : ('refused' as const);
      },
      deleteSyncMeetingOutcome: async (id: string): Promise<DeleteOutcome> => {
        const r = await this.request(
          pageId,
          'DELETE',
          `/api/sync/meetings/${encodeURIComponent(id)}`,
        );
        if (!r) return 'failed';
        if (r.status >= 200 && r.status <= 299) return 'deleted';
        return r.status === 404 || r.status === 410 ? 'absent' : 'failed';
      },
      fetchSyncMeetingsPage: async (
        request: PullRequest = {},
        account?: string,
      ): Promise<PullPage | null> => {
        const query: string[] = [];
        if (request.since) query.push(`since=${encodeURIComponent(request.since)}`);
        if (request.afterId) query.push(`after_id=${request.afterId}`);
        if (request.limit !== undefined) query.push(`limit=${request.limit}`);
        const body = await read(`/api/sync/meetings?${query.join('&')}`, account);
        if (!body || body === 404 || !Array.isArray(body.meetings)) return null;
        return {
          meetings: body.meetings as unknown[],
          count: typeof body.count === 'number' ? body.count : body.meetings.length,
          next_since: typeof body.next_since === 'string' ? body.next_since : null,
          next_id: typeof body.next_id === 'number' ? body.next_id : 0,
          has_more: body.has_more === true,
        };
      },
      fetchSyncFolders: async (account?: string) => {
        const body = await read('/api/sync/folders', account);
        return body && body !== 404 && Array.isArray(body.folders)
          ? (body.folders as unknown[])
          : null;
      },
      syncDictionary: async (
        d: unknown,
        deleted?: { people: string[]; terms: string[] },
        account?: string,
      ) => {
        const body: Record<string, unknown> = { entries: d };
        if (deleted && (deleted.people.length > 0 || deleted.terms.length > 0))
          body.deleted = deleted;
        return (await push('PUT', '/api/sync/dictionary', body, account)) === 'ok';
      },
      fetchSyncDictionary: async (account?: string): Promise<Record<string, unknown> | null> => {
        const body = await read('/api/sync/dictionary', account);
        if (body === 404) return { people: {}, terms: {} };
        if (!body) return null;
        const entries = body.entries;
        return entries === null || entries === undefined
          ? { people: {}, terms: {} }
          : (entries as Record<string, unknown>);
      },
    };
  }

  /** Loads a page: the store reads the disk, the mirror starts for the account signed in. */
  load(): void {
    const id = ++pageCounter;
    const sched = this.sched;
    const invoke: Invoke = <T>(name: string, args?: Record<string, unknown>) =>
      this.command(() => page, name, args) as Promise<T>;
    const timers: LoopTimers = {
      setTimeout: (run, ms) => sched.addTimer(id, ms, run),
      clearTimeout: (h) => sched.clearTimer(h),
      setInterval: (run, ms) => sched.addTimer(id, ms, run, ms),
      clearInterval: (h) => sched.clearTimer(h),
    };
    const tasks = new Set<() => unknown>();
    const poller = (task: () => unknown, interval: number) => {
      tasks.add(task);
      void task();
      const timer = sched.addTimer(id, interval, () => void task(), interval);
      return () => {
        tasks.delete(task);
        sched.clearTimer(timer);
      };
    };
    const store = new MeetingStore({ invoke, now: this.now });
    const dictionaryWrite = createSerialChain();
    const mirror = createSyncMirror({
      store,
      inFlight: new Set(),
      storage: () => this.storage,
      invoke,
      message: () => Promise.resolve(),
      footprint: () => {},
      backend: this.backendFor(id),
      poller,
      now: this.now,
      timers,
      dictionaryWrite,
    });
    const folders = makeFolderStore(store, {
      accountUid: () => this.uid,
      confirmFolderDeletion: (folderId, at) => mirror.confirmFolderDeletion(folderId, at),
      now: this.now,
      ask: () => Promise.resolve(true),
    });
    const stops: (() => void)[] = [];
    let pullStarted = false;
    const setContext = () =>
      mirror.setContext({
        uid: this.uid,
        syncEnabled: true,
        syncPrimary: true,
        selectedMeetingId: null,
        select: () => {},
      });
    // The main window's effects: the pushes follow the lists, the pull waits for the list.
    let queued = false;
    const effects = () => {
      if (page.dead) return;
      setContext();
      mirror.evaluateMeetings();
      mirror.evaluateFolders();
      if (!pullStarted && this.uid && store.meetingsLoaded) {
        pullStarted = true;
        stops.push(mirror.startPull(this.uid));
      }
    };
    store.subscribe(() => {
      if (queued) return;
      queued = true;
      queueMicrotask(() => {
        queued = false;
        effects();
      });
    });
    const page: Page = {
      id,
      store,
      folders,
      mirror,
      invoke,
      dictionaryWrite,
      dead: false,
      poll: () => {
        for (const task of tasks) void task();
      },
      stopLoops: () => {
        for (const stop of stops.splice(0)) stop();
        pullStarted = false;
        setContext();
      },
      startLoops: () => {
        setContext();
        if (!this.uid) return;
        stops.push(mirror.startPendingDeleteLoop());
        stops.push(mirror.startDictionaryMirror(this.uid, true));
        effects();
      },
    };
    this.page = page;
    setContext();
    void store.loadMeetings();
    void store.loadFolders();
    invoke<string>('get_data_dir').then(
      (dir) => mirror.runMirrorsAgain(dir),
      () => mirror.runMirrorsAgain(''),
    );
    page.startLoops();
  }

  /**
   * The page is closed at once (a crash): held commands may or may not have reached the disk
   * (`landed` of them, the first sent, when given).
   */
  restart(landed?: number): void {
    this.page.dead = true;
    this.page.mirror.dispose();
    this.sched.killPage(this.page.id, landed);
    this.load();
  }

  signOut(): void {
    this.page.stopLoops();
    this.uid = undefined;
    this.page.stopLoops();
  }

  signIn(uid: string): void {
    this.uid = uid;
    this.page.startLoops();
  }
}

const tokens = new WeakMap<FakeBackend, Map<string, string>>();
function tokenFor(backend: FakeBackend, uid: string): string {
  let known = tokens.get(backend);
  if (!known) tokens.set(backend, (known = new Map()));
  let token = known.get(uid);
  if (!token) known.set(uid, (token = backend.issueToken(uid, `${uid}@example.com`, 86_400)));
  return token;
}
