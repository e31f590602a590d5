// The pull: where the server's copy is primary, the meetings and projects changed on other
// devices arrive page by page from the cursor on, and are added, filled, updated or removed here.
import type { PullPage, PullRequest } from '../backend/client';
import { startFocusAwarePoller } from '../kit/pollingKit';
import type { FolderData, MeetingData } from '../types/records';
import {
  type StorageLike,
  accountScopedKey,
  migrateLegacyKey,
  readTextMap,
  writeMap,
} from './accountScopedStorage';
import { PULL_CURSOR_KEY, type PullCursor, type PullCursorStore } from './pullCursor';
import { hashString, localUpdatedAt, meetingSignature, remoteUpdatedAt } from './signatures';
import {
  type PulledChange,
  type ReceivedRecord,
  applyPullPlan,
  fromSyncRecord,
  isBusy,
  isSet,
  planPull,
  pulledChange,
} from './syncRecordMapper';

export const PULL_PERIOD_MS = 60_000;
export const PULL_WATCHDOG_MS = 1_200_000;
export const PULL_BUDGET_MS = 600_000;
export const PULL_MAX_PAGES = 20;
export const PULL_PAGE_LIMIT = 100;
export const FOLDER_PULL_GAP_MS = 600_000;
export const PULL_WATCHDOG_TEXT =
  'server pull watchdog: 前回の実行が終わらないので打ち切って再開します';

/** Local meetings deleted on the server while busy here (id -> when the server deleted them). */
export const PULL_DEFERRED_REMOVALS_KEY = 'tesmera_pull_deferred_removals';

/** The local meetings whose removal waits until they are idle. */
export function deferredRemovals(storage: StorageLike | undefined, uid: string): Set<string> {
  return new Set(readTextMap(storage, accountScopedKey(PULL_DEFERRED_REMOVALS_KEY, uid)).keys());
}

export type Poller = (task: () => unknown, interval: number) => () => void;

export interface ServerPullDeps {
  invoke: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
  storage: () => StorageLike | undefined;
  meetings: () => readonly MeetingData[];
  folders: () => readonly FolderData[];
  /** Maps the newest meeting list and saves it whole. */
  updateAndSave: (fn: (list: MeetingData[]) => MeetingData[]) => unknown;
  /** Sets the folder list and saves it; settles once the save ended. */
  saveFolders: (list: FolderData[]) => Promise<unknown>;
  /** Reads of the account `uid`, answered only while that account is signed in. */
  fetchSyncMeetingsPage: (request: PullRequest, uid: string) => Promise<PullPage | null>;
  fetchSyncFolders: (uid: string) => Promise<unknown[] | null>;
  /** The meeting push's record of what it last pushed for a meeting. */
  pushedSignature: (meetingId: string) => string | undefined;
  /** Meetings the user deleted here whose server copy is not deleted yet, or that were deleted
   * since the window started (their server ids): the pull does not bring them back. */
  awaitingServerDelete: () => Promise<readonly string[]>;
  /** Projects the user deleted here: the pull does not bring them back. */
  confirmedFolderDeletes: () => ReadonlyMap<string, number>;
  /** The folder push's record of the name it last pushed for a folder (its hash), if any. */
  pushedFolderName?: (uid: string, folderId: string) => string | undefined;
  /** A folder took the server's name (renamed or added by the pull): the folder push counts it
   * as pushed, and records it so once `landed` (the save of the list) settled. */
  folderNameSettled?: (
    uid: string,
    folderId: string,
    name: string,
    landed: Promise<unknown>,
  ) => void;
  cursor: PullCursorStore;
  poller?: Poller;
  now?: () => number;
}

export interface ServerPull {
  /** Starts the loop for one account; answers the function that stops it. */
  start(uid: string): () => void;
  /** Resolves when the run under way (if any) has ended; for tests. */
  settled(): Promise<void>;
}

interface Loop {
  uid: string;
  stopped: boolean;
  /** When this loop last pulled the project list; a new loop pulls it with its first page. */
  lastFolderPull: number;
  /** The projects that list said were deleted. */
  foldersGone: ReadonlySet<string>;
}

/**
 * `client_id` as a file-name part: letters, digits, "_" and "-" only. An id that had to be changed
 * for that (or cut to 80 characters) gets "-" and a hash of the whole id, so that two ids never
 * share a file; a plain id stays as it is and keeps the name its pulled files already have.
 */
export function safeRecordId(clientId: string): string {
  const safe = clientId.replace(/[^A-Za-z0-9_-]/g, '_').slice(0, 80);
  return safe === clientId ? safe : `${safe}-${hashString(clientId)}`;
}

const nonBlank = (value: unknown): value is string =>
  typeof value === 'string' && value.trim() !== '';

export function createServerPull(deps: ServerPullDeps): ServerPull {
  const now = deps.now ?? Date.now;
  const poller: Poller = deps.poller ?? ((task, interval) => startFocusAwarePoller(task, interval));
  let generation = 0;
  let runningSince: number | undefined;
  // Every run begun and not yet ended (a replaced run ends at its next step).
  const runs = new Set<Promise<void>>();

  /**
   * Writes the record's transcript and minutes into the output folder; a failed save throws.
   * The files `local` (the meeting it updates) shows now are never written over: an edit saved
   * to them while the pull runs would be lost. The new text goes to the other of two names.
   */
  async function localise(
    record: ReceivedRecord,
    outputDir: string,
    uid: string,
    local?: MeetingData,
  ) {
    const safeId = safeRecordId(typeof record.client_id === 'string' ? record.client_id : '');
    const fileFor = (kind: string, shown: string | undefined) => {
      const plain = `${outputDir}/${kind}_sync_${safeId}.txt`;
      return shown === plain ? `${outputDir}/${kind}_sync_${safeId}.1.txt` : plain;
    };
    let transcriptPath: string | undefined;
    let summaryPath: string | undefined;
    if (nonBlank(record.transcript)) {
      transcriptPath = fileFor('transcript', local?.transcriptPath);
      await deps.invoke('save_transcript', { path: transcriptPath, content: record.transcript });
    }
    if (nonBlank(record.summary_md)) {
      summaryPath = fileFor('summary', local?.summaryPath);
      await deps.invoke('save_summary', { path: summaryPath, content: record.summary_md });
    }
    const meeting = fromSyncRecord(record, { transcriptPath, summaryPath, audioPath: '' }, now());
    meeting.accountUid = uid;
    return meeting;
  }

  /**
   * Removes the meetings whose server copy was deleted while they were busy here, now that they
   * are idle; `more` joins them. Those still busy wait for a later run.
   */
  function applyDeferredRemovals(uid: string, more: readonly string[]) {
    const key = accountScopedKey(PULL_DEFERRED_REMOVALS_KEY, uid);
    const waiting = readTextMap(deps.storage(), key);
    for (const id of more) waiting.set(id, new Date(now()).toISOString());
    if (waiting.size === 0) return;
    const remaining = new Map<string, string>();
    const meetings = deps.meetings();
    const idle = new Set<string>();
    for (const [id, when] of waiting) {
      const meeting = meetings.find((m) => m.id === id);
      if (!meeting) continue;
      // Kept until the meeting is gone: it may turn busy again before the removal is applied.
      remaining.set(id, when);
      if (!isBusy(meeting)) idle.add(id);
    }
    if (idle.size > 0) deps.updateAndSave((list) => applyPullPlan(list, [...idle], [], [], []));
    writeMap(deps.storage(), key, remaining);
  }

  /** Meetings that were pushed unchanged count as synced, so a newer server copy updates them. */
  const localView = (): MeetingData[] =>
    deps
      .meetings()
      .map((m) =>
        localUpdatedAt(m) === 0 && deps.pushedSignature(m.id) === meetingSignature(m)
          ? { ...m, syncedUpdatedAt: 1 }
          : m,
      );

  /**
   * The meetings, as pushed from here and not changed since, whose record comes stamped alike
   * with another transcript than the file here: another computer's change stamped alike, which
   * the server kept over this computer's push.
   */
  async function transcriptsStampedAlike(records: readonly unknown[]): Promise<Set<string>> {
    const differ = new Set<string>();
    const meetings = new Map(deps.meetings().map((m) => [m.id, m]));
    for (const element of records) {
      if (typeof element !== 'object' || element === null) continue;
      const record = element as ReceivedRecord;
      const m = meetings.get(record.client_id as string);
      if (!m?.transcriptPath || !nonBlank(record.transcript) || isSet(record.deleted_at)) continue;
      if (localUpdatedAt(m) !== remoteUpdatedAt(record)) continue;
      if (deps.pushedSignature(m.id) !== meetingSignature(m)) continue;
      const here = await deps
        .invoke<string>('read_transcript', { path: m.transcriptPath })
        .catch(() => null);
      if (here !== null && here !== record.transcript) differ.add(m.id);
    }
    return differ;
  }

  async function run(loop: Loop): Promise<void> {
    // 1.
    if (loop.stopped) return;
    if (runningSince !== undefined) {
      if (now() - runningSince < PULL_WATCHDOG_MS) return;
      console.warn(PULL_WATCHDOG_TEXT);
    }
    // 2.
    const gen = ++generation;
    runningSince = now();
    const budgetEnd = now() + PULL_BUDGET_MS;
    const { uid } = loop;
    const live = () => !loop.stopped && generation === gen;
    try {
      // 3.
      let cursor: PullCursor = await deps.cursor.read(uid);
      if (!live()) return;
      applyDeferredRemovals(uid, []);
      let pages = 0;
      let outputDir: string | undefined;
      // 4.
      while (live() && pages < PULL_MAX_PAGES && now() < budgetEnd) {
        const withFolders = pages === 0 && now() - loop.lastFolderPull >= FOLDER_PULL_GAP_MS;
        const request: PullRequest = { afterId: cursor.afterId, limit: PULL_PAGE_LIMIT };
        if (cursor.since !== '') request.since = cursor.since;
        const [page, received] = await Promise.all([
          deps.fetchSyncMeetingsPage(request, uid),
          withFolders ? deps.fetchSyncFolders(uid) : Promise.resolve(null),
        ]);
        if (!live() || !page) break;
        if (withFolders && received) loop.lastFolderPull = now();

        const waiting = new Set(await deps.awaitingServerDelete());
        if (!live()) break;
        // A copy of a meeting deleted here is not taken; the server's own deletion of it is,
        // so a meeting whose deletion a crash cut short does not stay here alone.
        const records = page.meetings.filter((r) => {
          if (typeof r !== 'object' || r === null) return true;
          const record = r as ReceivedRecord;
          return !waiting.has(record.client_id as string) || isSet(record.deleted_at);
        });
        const otherTexts = await transcriptsStampedAlike(records);
        if (!live()) break;
        // Projects of another account signed in here before are not this server's to rename
        // or remove: an id its list calls deleted names another project there.
        const ours = (f: { accountUid?: string }) => !f.accountUid || f.accountUid === uid;
        const plan = planPull(localView(), deps.folders().filter(ours), records, received, {
          pushedFolderName: (id) => deps.pushedFolderName?.(uid, id),
          goneBefore: loop.foldersGone,
          foldersUnknown: loop.lastFolderPull === -Infinity,
          pushedUnchanged: (m) => deps.pushedSignature(m.id) === meetingSignature(m),
          transcriptDiffers: (m) => otherTexts.has(m.id),
        });
        if (received) loop.foldersGone = new Set(plan.foldersGone);
        // Each project's name as planned: one renamed here while the files are written keeps
        // the name given here, which the folder push then sends.
        const plannedNames = new Map(deps.folders().map((f) => [f.id, f.name]));
        // Each meeting's update stamp as planned: one edited while the files are written keeps
        // its edit.
        const planned = new Map(deps.meetings().map((m) => [m.id, m]));
        const changesMeetings = plan.toAdd.length + plan.toFill.length + plan.toUpdate.length > 0;
        if (changesMeetings && outputDir === undefined) {
          outputDir = await deps.invoke<string>('get_output_dir');
          if (!live()) break;
        }
        if (changesMeetings || plan.toRemoveIds.length > 0 || plan.toRemoveLater.length > 0) {
          const change = async ({ id, record }: { id: string; record: ReceivedRecord }) =>
            pulledChange(
              id,
              await localise(record, outputDir!, uid, planned.get(id)),
              record,
              planned.get(id),
            );
          const fills: PulledChange[] = [];
          for (const item of plan.toFill) fills.push(await change(item));
          const updates: PulledChange[] = [];
          for (const item of plan.toUpdate) updates.push(await change(item));
          const additions: { meeting: MeetingData; clientId: string }[] = [];
          for (const record of plan.toAdd)
            additions.push({
              meeting: await localise(record, outputDir!, uid),
              clientId: record.client_id as string,
            });
          if (loop.stopped) break;
          deps.updateAndSave((list) =>
            applyPullPlan(list, plan.toRemoveIds, fills, updates, additions),
          );
          applyDeferredRemovals(uid, [...plan.toRemoveIds, ...plan.toRemoveLater]);
        }
        if (
          plan.folderAdds.length > 0 ||
          plan.folderRemoveIds.length > 0 ||
          plan.folderRenames.length > 0
        ) {
          const removed = new Set(plan.folderRemoveIds);
          const renamed = new Map(
            plan.folderRenames
              .filter(({ id }) => {
                const current = deps.folders().find((f) => f.id === id);
                return current !== undefined && current.name === plannedNames.get(id);
              })
              .map(({ id, name }) => [id, name]),
          );
          const list = deps
            .folders()
            .filter((f) => !ours(f) || !removed.has(f.id))
            .map((f) => (ours(f) && renamed.has(f.id) ? { ...f, name: renamed.get(f.id)! } : f));
          const confirmed = deps.confirmedFolderDeletes();
          // Projects taken from the server, with the name each took there: the base against
          // which a later rename here is told from one made elsewhere.
          const taken = new Map(renamed);
          for (const { id, name } of plan.folderAdds)
            if (!confirmed.has(id) && !list.some((f) => f.id === id)) {
              list.push({ id, name, accountUid: uid });
              taken.set(id, name);
            }
          if (loop.stopped) break;
          const landed = deps.saveFolders(list);
          for (const [id, name] of taken) deps.folderNameSettled?.(uid, id, name, landed);
        }
        // A project deleted elsewhere leaves no meeting here pointing at it.
        const gone = new Set(plan.foldersGone);
        const leaves = (m: MeetingData) =>
          m.folderId !== undefined && gone.has(m.folderId) && ours(m);
        if (deps.meetings().some(leaves))
          deps.updateAndSave((list) =>
            list.map((m) => {
              if (!leaves(m)) return m;
              const next = { ...m };
              delete next.folderId;
              return next;
            }),
          );
        if (page.next_since)
          await deps.cursor.write(uid, { since: page.next_since, afterId: page.next_id });
        cursor = { since: page.next_since || cursor.since, afterId: page.next_id };
        pages += 1;
        if (page.has_more !== true) break;
      }
    } catch (error) {
      // 5.
      console.error('server pull error', error);
    } finally {
      // 6.
      if (generation === gen) runningSince = undefined;
    }
  }

  return {
    start(uid) {
      migrateLegacyKey(deps.storage(), PULL_CURSOR_KEY, uid);
      const loop: Loop = {
        uid,
        stopped: false,
        lastFolderPull: -Infinity,
        foldersGone: new Set(),
      };
      const stopPoller = poller(() => {
        const running = run(loop).finally(() => runs.delete(running));
        runs.add(running);
        return running;
      }, PULL_PERIOD_MS);
      return () => {
        loop.stopped = true;
        stopPoller();
      };
    },
    async settled() {
      while (runs.size > 0) await Promise.all([...runs]);
    },
  };
}
