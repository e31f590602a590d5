// The meeting push: every finished meeting of the account whose content changed since its last
// successful push goes to the server, in batches made as the records are, with per-item give-up
// and a back-off.
import type { PushOutcome } from '../backend/pushOutcome';
import type { FolderData, MeetingData } from '../types/records';
import {
  type StorageLike,
  accountScopedKey,
  migrateLegacyKey,
  readTextMap,
  writeMap,
} from './accountScopedStorage';
import { meetingSignature, remoteUpdatedAt } from './signatures';
import {
  type FileExists,
  type ReadTranscript,
  type SyncRecord,
  TranscriptUnreadable,
  recordSize,
  toSyncRecord,
} from './syncRecordMapper';
import { SYNCED_MEETINGS_KEY, belongsToAccount, pushedCounts, syncOwnerFor } from './syncOwner';

export const MAX_RECORD_BYTES = 3_145_728;
export const MAX_BATCH_ITEMS = 20;
export const MAX_ITEM_FAILURES = 5;
export const PROGRESS_MIN_NEW = 10;
export const RERUN_AFTER_DEADLINE_MS = 1_000;

/** 5, 10, 20, 40 and then 60 minutes after the n-th failed run in a row. */
export function syncBackoffMs(failures: number): number {
  const e = Math.max(1, Math.floor(failures));
  return Math.min(3_600_000, 300_000 * 2 ** Math.min(e - 1, 6));
}

/** The timers a loop arms; the page's own unless a test drives its own clock. */
export interface LoopTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const pageTimers: LoopTimers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

/**
 * One push at a time, with its back-off: after the n-th failed run in a row the loop waits
 * `syncBackoffMs(n)`; a run that ends evaluates the loop again at once, or just after the
 * back-off.
 */
export function createPushRunner(
  evaluate: () => void,
  now: () => number,
  timers: LoopTimers = pageTimers,
) {
  let running: Promise<void> | undefined;
  let deadline = 0;
  let failureCount = 0;
  let rerun: unknown;
  let disposed = false;

  function scheduleRerun() {
    if (disposed) return;
    if (rerun !== undefined) timers.clearTimeout(rerun);
    rerun = undefined;
    const wait = deadline - now();
    if (wait > 0) {
      rerun = timers.setTimeout(() => {
        rerun = undefined;
        evaluate();
      }, wait + RERUN_AFTER_DEADLINE_MS);
    } else {
      evaluate();
    }
  }

  return {
    disposed: () => disposed,
    /** No run under way and no back-off holding. */
    idle: () => running === undefined && deadline <= now(),
    start(run: () => Promise<void>) {
      running = run().finally(() => {
        running = undefined;
        scheduleRerun();
      });
    },
    failed() {
      failureCount += 1;
      deadline = now() + syncBackoffMs(failureCount);
    },
    succeeded() {
      failureCount = 0;
    },
    deadline: () => deadline,
    /** Drops the back-off and evaluates again (the focus kick). */
    kick() {
      deadline = 0;
      evaluate();
    },
    running: () => running !== undefined,
    async settled() {
      while (running) await running;
    },
    dispose() {
      disposed = true;
      if (rerun !== undefined) timers.clearTimeout(rerun);
    },
  };
}

export interface SyncProgress {
  done: number;
  total: number;
}

/** What a push run reads of the window at the moment it starts. */
export interface PushContext {
  syncEnabled: boolean;
  uid: string | undefined;
  dataDir: string;
}

export interface MeetingPushDeps {
  storage: () => StorageLike | undefined;
  context: () => PushContext;
  meetingsLoaded: () => boolean;
  meetings: () => readonly MeetingData[];
  folders: () => readonly FolderData[];
  /** Maps the newest list and saves it whole (the store's status-change pattern). */
  updateAndSave: (fn: (list: MeetingData[]) => MeetingData[]) => unknown;
  /** Sends the records of the account `uid`, only while that account is signed in. */
  syncMeetingsOutcome: (records: SyncRecord[], uid: string) => Promise<PushOutcome>;
  readTranscript?: ReadTranscript;
  /** Tells a transcript that is gone from one that failed to read. */
  transcriptExists?: FileExists;
  onProgress: (progress: SyncProgress | null) => void;
  /** Meetings deleted on the server whose removal here waits until they are idle: pushing one
   * would bring the server's copy back. */
  removedElsewhere?: (uid: string) => ReadonlySet<string>;
  now?: () => number;
  timers?: LoopTimers;
}

interface Item {
  id: string;
  sig: string;
  record: SyncRecord;
  size: number;
}

/** Another account signed in while a run was under way: the run ends before its next request. */
class AccountChanged extends Error {}

export interface MeetingPush {
  /** Runs a push when the conditions hold and something changed. */
  evaluate(): void;
  /** The back-off deadline (0 for none). */
  deadline(): number;
  /** Drops the deadline and runs again (the focus kick). */
  kick(): void;
  /** Forgets a deleted meeting's entry (in memory; the next save writes it). */
  forget(meetingId: string): void;
  /** The entry of what was last pushed for the meeting (a signature), if any. */
  pushedSignature(meetingId: string): string | undefined;
  /** A mark of this moment, for `sentSince`. */
  mark(): number;
  /** Whether a push of the meeting is under way or has ended since `mark`. */
  sentSince(meetingId: string, mark: number): boolean;
  running(): boolean;
  /** The counted failures of an item since its last successful push. */
  failures(meetingId: string): number;
  /** Resolves when the run under way (if any) has ended; for tests. */
  settled(): Promise<void>;
  dispose(): void;
}

export function createMeetingPush(deps: MeetingPushDeps): MeetingPush {
  const now = deps.now ?? Date.now;
  let mapUid: string | undefined;
  let map = new Map<string, string>();
  const failures = new Map<string, number>();
  const pushAlone = new Set<string>();
  const runner = createPushRunner(() => evaluate(), now, deps.timers);
  // What was sent: the ids of the request under way, and for each id the mark at which its last
  // request ended (marks count the ended requests).
  const sending = new Set<string>();
  const endedAt = new Map<string, number>();
  let ended = 0;

  const mapKey = (uid: string) => accountScopedKey(SYNCED_MEETINGS_KEY, uid);
  const saveMap = () => {
    if (mapUid) writeMap(deps.storage(), mapKey(mapUid), map);
  };

  // The record of a meeting with its size, or undefined when it is not sent in this run: too
  // large even without its transcript (given up until it changes) or its transcript failed to
  // read (tried again after the back-off).
  async function itemFor(
    meeting: MeetingData,
    flags: { unreadable: boolean },
  ): Promise<Item | undefined> {
    const sig = meetingSignature(meeting);
    let record: SyncRecord;
    try {
      record = await toSyncRecord(
        meeting,
        deps.folders(),
        deps.readTranscript,
        now(),
        deps.transcriptExists,
      );
    } catch (error) {
      if (!(error instanceof TranscriptUnreadable)) throw error;
      // Not marked as pushed: the run counts as failed, so it is tried again after the
      // back-off.
      console.warn(`server sync (mirror): ${meeting.id} transcript unreadable — retried later`);
      flags.unreadable = true;
      return undefined;
    }
    let size = recordSize(record);
    if (size > MAX_RECORD_BYTES) {
      delete record.transcript;
      size = recordSize(record);
      if (size > MAX_RECORD_BYTES) {
        map.set(meeting.id, `skip:${sig}`);
        console.warn(`server sync (mirror): ${meeting.id} is too large (${size} bytes) — skipped`);
        return undefined;
      }
    }
    return { id: meeting.id, sig, record, size };
  }

  // Records are made one meeting at a time and sent as soon as a batch is full, so a heavy
  // account's first push holds one batch, not every meeting with its transcript. What a batch
  // answered is written down once per batch.
  async function push(uid: string, candidates: MeetingData[]): Promise<void> {
    let progress: SyncProgress | null = null;
    try {
      const flags = { unreadable: false };
      // Progress when many meetings go to the server for the first time; the total drops by
      // the meetings that turn out not to be sent.
      if (candidates.filter((m) => !map.has(m.id)).length >= PROGRESS_MIN_NEW) {
        progress = { done: 0, total: candidates.length };
        deps.onProgress(progress);
      }
      const notSent = () => {
        if (!progress) return;
        progress = { done: progress.done, total: progress.total - 1 };
        deps.onProgress(progress);
      };

      const failed: { items: Pick<Item, 'id' | 'sig'>[]; outcome: PushOutcome }[] = [];
      let anyOk = false;
      const send = async (batch: Item[]) => {
        // A meeting deleted while the run read its records is not sent: its copy would land on
        // the server after the deletion and come back on every device.
        const listed = new Set(deps.meetings().map((m) => m.id));
        const items = batch.filter((item) => listed.has(item.id));
        if (items.length === 0) return;
        // The run, and all it records, belongs to the account that started it.
        if (deps.context().uid !== uid) throw new AccountChanged();
        for (const item of items) sending.add(item.id);
        let outcome: PushOutcome;
        try {
          outcome = await deps.syncMeetingsOutcome(
            items.map((item) => item.record),
            uid,
          );
        } finally {
          ended += 1;
          for (const item of items) {
            sending.delete(item.id);
            endedAt.set(item.id, ended);
          }
        }
        if (outcome === 'ok') {
          anyOk = true;
          // A meeting deleted while its request was under way keeps no entry.
          const still = new Set(deps.meetings().map((m) => m.id));
          for (const item of items) {
            if (still.has(item.id)) map.set(item.id, item.sig);
            failures.delete(item.id);
            pushAlone.delete(item.id);
          }
          saveMap();
          const syncedAt = new Map(
            items.map((item) => [item.id, remoteUpdatedAt(item.record) || now()]),
          );
          // A newer server copy the pull took while the request was under way keeps its stamp.
          deps.updateAndSave((list) =>
            list.map((m) =>
              syncedAt.has(m.id) && (m.syncedUpdatedAt ?? 0) < syncedAt.get(m.id)!
                ? { ...m, syncedUpdatedAt: syncedAt.get(m.id)! }
                : m,
            ),
          );
          if (progress) {
            progress = { done: progress.done + items.length, total: progress.total };
            deps.onProgress(progress);
          }
        } else {
          failed.push({ items: items.map(({ id, sig }) => ({ id, sig })), outcome });
          if (outcome === 'server_error' && items.length > 1)
            for (const item of items) pushAlone.add(item.id);
        }
      };

      // The push-alone items one by one first, then the rest by count and size.
      const alone = candidates.filter((m) => pushAlone.has(m.id));
      const aloneIds = new Set(alone.map((m) => m.id));
      for (const meeting of alone) {
        const item = await itemFor(meeting, flags);
        if (item) await send([item]);
        else notSent();
      }
      let batch: Item[] = [];
      let batchBytes = 0;
      for (const meeting of candidates) {
        if (aloneIds.has(meeting.id)) continue;
        if (batch.length >= MAX_BATCH_ITEMS) {
          await send(batch);
          batch = [];
          batchBytes = 0;
        }
        const item = await itemFor(meeting, flags);
        if (!item) {
          notSent();
          continue;
        }
        if (batch.length > 0 && batchBytes + item.size > MAX_RECORD_BYTES) {
          await send(batch);
          batch = [];
          batchBytes = 0;
        }
        batch.push(item);
        batchBytes += item.size;
      }
      if (batch.length > 0) await send(batch);
      // Meetings given up as too large are written down even when nothing was sent.
      saveMap();

      // Only answers that blame the item count against it; five strikes for pushed items.
      for (const { items, outcome } of failed) {
        const counts =
          outcome === 'rejected' || (outcome === 'server_error' && items.length === 1 && anyOk);
        if (!counts) continue;
        for (const item of items) {
          const n = (failures.get(item.id) ?? 0) + 1;
          if (n >= MAX_ITEM_FAILURES && map.has(item.id)) {
            map.set(item.id, `skip:${item.sig}`);
            failures.delete(item.id);
            console.warn(`server sync (mirror): ${item.id} failed ${n} times — skipped`);
          } else {
            failures.set(item.id, n);
          }
        }
      }
      if (failed.length > 0) saveMap();
      if (failed.length > 0 || flags.unreadable) {
        console.warn('server sync (mirror) had failures — will retry later');
        runner.failed();
      } else {
        runner.succeeded();
      }
    } catch (error) {
      // What was sent before the change stays recorded; the new account's run comes next.
      if (error instanceof AccountChanged) return;
      console.error('server sync (mirror) error', error);
      runner.failed();
    } finally {
      if (progress) deps.onProgress(null);
    }
  }

  function evaluate(): void {
    if (runner.disposed()) return;
    const ctx = deps.context();
    if (!ctx.syncEnabled || !ctx.uid || !deps.meetingsLoaded()) return;
    if (!runner.idle()) return;
    const uid = ctx.uid;
    const storage = deps.storage();
    migrateLegacyKey(storage, SYNCED_MEETINGS_KEY, uid);
    if (mapUid !== uid) {
      mapUid = uid;
      map = readTextMap(storage, mapKey(uid));
    }
    const owner = syncOwnerFor(storage, ctx.dataDir, uid, pushedCounts(storage));
    const removed = deps.removedElsewhere?.(uid) ?? new Set<string>();
    const candidates = deps.meetings().filter((m) => {
      if (m.source === 'iphone' || m.status !== 'done' || removed.has(m.id)) return false;
      if (!belongsToAccount(m, uid, owner)) return false;
      const sig = meetingSignature(m);
      const entry = map.get(m.id);
      return entry !== sig && entry !== `seed:${sig}` && entry !== `skip:${sig}`;
    });
    if (candidates.length === 0) return;
    runner.start(() => push(uid, candidates));
  }

  return {
    evaluate,
    deadline: runner.deadline,
    kick: runner.kick,
    forget(meetingId) {
      map.delete(meetingId);
    },
    pushedSignature: (meetingId) => map.get(meetingId),
    mark: () => ended,
    sentSince: (meetingId, mark) => sending.has(meetingId) || (endedAt.get(meetingId) ?? -1) > mark,
    running: runner.running,
    failures: (meetingId) => failures.get(meetingId) ?? 0,
    settled: runner.settled,
    dispose: runner.dispose,
  };
}
