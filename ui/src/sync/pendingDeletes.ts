// The pending-delete queue: server ids of deleted meetings whose server copy is not deleted yet,
// kept in `pending_deletes.json` and retried until the server confirms. Every read-modify-write
// of the file runs in one serial chain, so an id enqueued during a flush is never lost.
//
// An id is queued with the account it was deleted under ({"id", "uid"}) and sent only while that
// account is signed in: sent under another account it would be answered "not there" and dropped,
// and the meeting would stay on its own account's server. A plain id (written before the account
// was kept) goes under whoever is signed in.
import type { DeleteOutcome } from '../backend/client';
import { createSerialChain } from '../kit/meetingHelpers';
import { type LoopTimers, pageTimers } from './meetingPush';

export const PENDING_DELETE_PERIOD_MS = 60_000;
const RETRY_WAITS_MS = [60_000, 300_000, 900_000, 3_600_000];

/** When the next automatic flush may run after `failures` failed flushes in a row. */
export function pendingDeleteRetryAt(now: number, failures: number): number {
  if (failures <= 0) return 0;
  return now + RETRY_WAITS_MS[Math.min(failures, RETRY_WAITS_MS.length) - 1]!;
}

/** The meeting push's view of what it has sent, for the queue's 404 rule. */
export interface PushedSends {
  /** A mark of this moment. */
  mark(): number;
  /** Whether a push of the id is under way or has ended since `mark`. */
  sentSince(id: string, mark: number): boolean;
}

export interface PendingDeleteDeps {
  invoke: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
  deleteSyncMeeting: (clientId: string) => Promise<DeleteOutcome>;
  pushes?: PushedSends;
  /** The account signed in now. */
  uid?: () => string | undefined;
  now?: () => number;
  timers?: LoopTimers;
}

export interface PendingDeleteQueue {
  /**
   * Queues a server id deleted under `uid` (any account when none); answers once the file holds
   * it (or its write failed).
   */
  add(id: string, uid?: string): Promise<void>;
  /** Queues as `add` does, then flushes. */
  enqueue(id: string, uid?: string): Promise<void>;
  /** One flush; `respectBackoff` for the periodic one. Resolves when it (and a rerun) ended. */
  flush(respectBackoff: boolean): Promise<void>;
  /** Flushes now and then every 60,000 ms (respecting the back-off); answers the stop. */
  startLoop(): () => void;
  /** The time before which a periodic flush does nothing (0 for none). */
  nextAllowedAt(): number;
  /**
   * The server ids still waiting for their server copy to be deleted, and those whose deletion
   * this page saw done (a pull page read before it may still carry the copy).
   */
  waiting(): Promise<string[]>;
}

interface Queued {
  id: string;
  uid?: string;
}

/** A queued element; undefined for one that is neither an id nor an id with its account. */
function queuedOf(element: unknown): Queued | undefined {
  if (typeof element === 'string') return element === '' ? undefined : { id: element };
  if (typeof element !== 'object' || element === null || Array.isArray(element)) return undefined;
  const { id, uid } = element as Record<string, unknown>;
  if (typeof id !== 'string' || id === '') return undefined;
  return typeof uid === 'string' && uid !== '' ? { id, uid } : { id };
}

/** Elements are told apart by their JSON text (a re-read list holds new objects). */
const keyOf = (element: unknown): string => JSON.stringify(element) ?? '';

export function createPendingDeleteQueue(deps: PendingDeleteDeps): PendingDeleteQueue {
  const now = deps.now ?? Date.now;
  const timers = deps.timers ?? pageTimers;
  const chain = createSerialChain();
  let running: Promise<void> | undefined;
  let flushAgain = false;
  let failures = 0;
  let nextAllowed = 0;
  const deletedOnServer = new Set<string>();

  async function read(): Promise<unknown[]> {
    const text = await deps.invoke<string>('load_pending_deletes');
    try {
      const value: unknown = typeof text === 'string' ? JSON.parse(text) : undefined;
      return Array.isArray(value) ? value : [];
    } catch {
      return [];
    }
  }

  const write = (list: unknown[]) =>
    deps.invoke('save_pending_deletes', { content: JSON.stringify(list) });

  async function runFlush(): Promise<void> {
    try {
      const list = await chain(read);
      const dropped = new Set<string>();
      let failed = false;
      for (const element of list) {
        const queued = queuedOf(element);
        if (!queued) {
          dropped.add(keyOf(element));
          continue;
        }
        // Another account's deletion waits until that account signs in again.
        if (queued.uid !== undefined && queued.uid !== deps.uid?.()) continue;
        const { id } = queued;
        const mark = deps.pushes?.mark() ?? 0;
        const outcome = await deps.deleteSyncMeeting(id);
        // "Not there" is done only when no push of the meeting can land after it: a push under
        // way, or one that ended since the delete was sent, may have made a live copy that this
        // answer did not see; the id waits for the next flush to delete that copy.
        if (outcome === 'deleted' || (outcome === 'absent' && !deps.pushes?.sentSince(id, mark))) {
          dropped.add(keyOf(element));
          deletedOnServer.add(id);
        } else failed = true;
      }
      if (dropped.size > 0)
        await chain(async () => {
          const current = await read();
          await write(current.filter((element) => !dropped.has(keyOf(element))));
        });
      failures = failed ? failures + 1 : 0;
      nextAllowed = pendingDeleteRetryAt(now(), failures);
    } catch {
      // The ids stay in the file for the next flush.
    }
  }

  function flush(respectBackoff: boolean): Promise<void> {
    if (respectBackoff && now() < nextAllowed) return Promise.resolve();
    if (running) {
      if (!respectBackoff) flushAgain = true;
      return running;
    }
    running = (async () => {
      try {
        await runFlush();
      } finally {
        running = undefined;
      }
      if (flushAgain) {
        flushAgain = false;
        await flush(false);
      }
    })();
    return running;
  }

  async function add(id: string, uid?: string): Promise<void> {
    const element: unknown = uid ? { id, uid } : id;
    await chain(async () => {
      const list = await read();
      if (!list.some((e) => keyOf(e) === keyOf(element))) {
        list.push(element);
        await write(list);
      }
    }).catch(() => {});
  }

  return {
    add,
    async enqueue(id, uid) {
      await add(id, uid);
      await flush(false);
    },
    flush,
    startLoop() {
      void flush(false);
      const timer = timers.setInterval(() => void flush(true), PENDING_DELETE_PERIOD_MS);
      return () => timers.clearInterval(timer);
    },
    nextAllowedAt: () => nextAllowed,
    waiting: () =>
      chain(read).then(
        (list) => [...list.flatMap((element) => queuedOf(element)?.id ?? []), ...deletedOnServer],
        () => [...deletedOnServer],
      ),
  };
}
