// The folder push: new projects, changed project names and the deletion of removed projects,
// behind an origin check (the map belongs to one data folder) and a guard against mass deletion.
import type { FolderPushAnswer } from '../backend/client';
import type { FolderData } from '../types/records';
import {
  type StorageLike,
  accountScopedKey,
  migrateLegacyKey,
  readNumberMap,
  readText,
  readTextMap,
  writeMap,
  writeText,
} from './accountScopedStorage';
import { type LoopTimers, createPushRunner, type PushContext } from './meetingPush';
import { hashString } from './signatures';
import { belongsToAccount, pushedCounts, syncOwnerFor } from './syncOwner';

export const SYNCED_FOLDERS_KEY = 'tesmera_server_synced_folders';
export const CONFIRMED_FOLDER_DELETES_KEY = 'tesmera_confirmed_folder_deletes';
/** A confirmed deletion is honoured for 720 hours. */
export const CONFIRMED_DELETE_TTL_MS = 2_592_000_000;
const MASS_DELETE_MIN = 5;
const MASS_DELETE_MIN_WITHOUT_FOLDERS = 2;
const MASS_DELETE_BATCH = 4;

export type FolderEntry =
  { client_id: string; name: string } | { client_id: string; deleted: true };

export interface FolderDiff {
  changed: { client_id: string; name: string }[];
  removed: { client_id: string; deleted: true }[];
  suppressed: boolean;
}

/**
 * New and renamed folders, and removals behind the mass-delete guard: the pushed folders that
 * are gone here, and the folders the user deleted here that were never pushed from here.
 */
export function diffFolders(
  folders: readonly FolderData[],
  map: ReadonlyMap<string, string>,
  confirmed: ReadonlyMap<string, number>,
): FolderDiff {
  const changed = folders
    .filter((f) => map.get(f.id) !== hashString(f.name ?? ''))
    .map((f) => ({ client_id: f.id, name: f.name }));
  const local = new Set(folders.map((f) => f.id));
  const removals = [...map.keys()].filter((id) => !local.has(id));
  // A project deleted here that the map does not hold may be on the server all the same: its
  // push reached the server but the answer was lost, or it came from another computer and was
  // deleted before its name went back. Its confirmed deletion is sent too (a deletion of an id
  // the server does not hold changes nothing there).
  for (const id of confirmed.keys()) if (!local.has(id) && !map.has(id)) removals.push(id);
  const guarded =
    (folders.length === 0 && removals.length >= MASS_DELETE_MIN_WITHOUT_FOLDERS) ||
    removals.length >= MASS_DELETE_MIN;
  let kept = removals;
  let suppressed = false;
  if (guarded) {
    const confirmedRemovals = removals.filter((id) => confirmed.has(id));
    kept = confirmedRemovals.slice(0, MASS_DELETE_BATCH);
    suppressed = confirmedRemovals.length < removals.length;
  }
  return {
    changed,
    removed: kept.map((id) => ({ client_id: id, deleted: true as const })),
    suppressed,
  };
}

/** The entries of folders that exist here or whose deletion the user confirmed. */
export function pruneFolderMap(
  map: ReadonlyMap<string, string>,
  folders: readonly FolderData[],
  confirmed: ReadonlyMap<string, number>,
): Map<string, string> {
  const local = new Set(folders.map((f) => f.id));
  return new Map([...map].filter(([id]) => local.has(id) || confirmed.has(id)));
}

/** The confirmed folder deletions younger than 720 hours. */
export function readConfirmedDeletes(
  storage: StorageLike | undefined,
  now: number,
): Map<string, number> {
  const all = readNumberMap(storage, CONFIRMED_FOLDER_DELETES_KEY);
  return new Map([...all].filter(([, at]) => now - at < CONFIRMED_DELETE_TTL_MS));
}

export interface FolderPushDeps {
  storage: () => StorageLike | undefined;
  context: () => PushContext;
  foldersLoaded: () => boolean;
  folders: () => readonly FolderData[];
  /** The confirmed deletions, read once when the window starts and shared with the folder store. */
  confirmed: Map<string, number>;
  /** Sends the entries of the account `uid`, only while that account is signed in. */
  syncFolders: (entries: FolderEntry[], uid: string) => Promise<FolderPushAnswer>;
  /** The server's project list of the account `uid` (null when it could not be read). */
  fetchSyncFolders: (uid: string) => Promise<unknown[] | null>;
  /**
   * Renames a folder here when its name is still `from`; answers the save of the list (settled
   * once it was written), or null when the name had changed.
   */
  takeName: (folderId: string, from: string, to: string) => Promise<unknown> | null;
  /** The newest save of the folder list asked for (settled once it ended). */
  foldersSaved?: () => Promise<unknown>;
  now?: () => number;
  timers?: LoopTimers;
}

export interface FolderPush {
  evaluate(): void;
  /** `hashString` of the name last pushed for the folder, if any. */
  pushedName(uid: string, folderId: string): string | undefined;
  /**
   * The folder's name is the server's already (taken by the pull): nothing to push for it, and
   * the name a later rename here is told against. Stored once `landed` (the save of the folder
   * list that holds it) settled.
   */
  settleName(uid: string, folderId: string, name: string, landed?: Promise<unknown>): void;
  deadline(): number;
  kick(): void;
  /** The projects whose deletion the server accepted while the page is loaded. */
  removedOnServer(): ReadonlySet<string>;
  settled(): Promise<void>;
  dispose(): void;
}

export function createFolderPush(deps: FolderPushDeps): FolderPush {
  const now = deps.now ?? Date.now;
  let mapUid: string | undefined;
  let map = new Map<string, string>();
  // The names (their hashes, joined by ",") sent for each folder and not answered yet: a push
  // whose answer was lost may have reached the server all the same.
  let sent = new Map<string, string>();
  // Names taken from the server whose folder list is not on disk yet (per account): they count
  // as pushed, and are stored as pushed once the list was written. They are kept aside until
  // then: after a crash, those the disk holds are settled and the others dropped, so neither a
  // project the disk never got reads as deleted here, nor one it got as never pushed.
  const settling = new Map<string, Map<string, string>>();
  // Per account, the names kept aside by an earlier page, to be told against the list read.
  const leftOver = new Map<string, Set<string>>();
  const settlingFor = (uid: string) => {
    let names = settling.get(uid);
    if (!names) {
      settling.set(uid, (names = readTextMap(deps.storage(), takenKey(uid))));
      leftOver.set(uid, new Set(names.keys()));
    }
    return names;
  };
  const keepSettling = (uid: string) => writeMap(deps.storage(), takenKey(uid), settlingFor(uid));
  /** The map with the names being settled. */
  const pushedView = (uid: string) => new Map([...mapFor(uid), ...settlingFor(uid)]);
  const runner = createPushRunner(() => evaluate(), now, deps.timers);
  // A pull that read the project list before the server took a deletion must not bring the
  // project back once its confirmed deletion is dropped.
  const removedOnServer = new Set<string>();
  // Deletions sent from the confirmed list alone, per account. The list does not say whose
  // project it was, so the deletion goes to each account signed in (once per page load) and the
  // confirmation stays until it expires.
  const sentUnmapped = new Map<string, Set<string>>();
  let originLineWritten = false;
  let guardLineWritten = false;

  const mapKey = (uid: string) => accountScopedKey(SYNCED_FOLDERS_KEY, uid);
  const originKey = (uid: string) => `${mapKey(uid)}::origin`;
  const sentKey = (uid: string) => `${mapKey(uid)}::sent`;
  const takenKey = (uid: string) => `${mapKey(uid)}::taken`;
  const mapFor = (uid: string) => {
    const storage = deps.storage();
    migrateLegacyKey(storage, SYNCED_FOLDERS_KEY, uid);
    if (mapUid !== uid) {
      mapUid = uid;
      map = readTextMap(storage, mapKey(uid));
      sent = readTextMap(storage, sentKey(uid));
    }
    return map;
  };
  const sentNames = (id: string) => sent.get(id)?.split(',') ?? [];

  /** Records `name` as pushed for the folder once `landed` settled (at once without it). */
  function settle(uid: string, folderId: string, name: string, landed?: Promise<unknown>) {
    const hash = hashString(name);
    const store = () => {
      mapFor(uid).set(folderId, hash);
      writeMap(deps.storage(), mapKey(uid), map);
      if (sent.delete(folderId)) writeMap(deps.storage(), sentKey(uid), sent);
    };
    leftOver.get(uid)?.delete(folderId);
    if (!landed) {
      if (settlingFor(uid).delete(folderId)) keepSettling(uid);
      store();
      return;
    }
    settlingFor(uid).set(folderId, hash);
    keepSettling(uid);
    void landed.then(() => {
      if (settlingFor(uid).get(folderId) !== hash) return;
      settlingFor(uid).delete(folderId);
      keepSettling(uid);
      store();
    });
  }

  /** The names an earlier page kept aside: settled when the folder list read holds them. */
  function settleLeftOver(uid: string, folders: readonly FolderData[]) {
    const ids = leftOver.get(uid);
    if (!ids || ids.size === 0) return;
    const names = settlingFor(uid);
    for (const id of ids) {
      const hash = names.get(id);
      names.delete(id);
      // Only a list that holds the name taken: one written before the name was taken keeps
      // the name pushed before, against which the server's name is told again.
      if (
        hash !== undefined &&
        folders.some((f) => f.id === id && hashString(f.name ?? '') === hash)
      ) {
        mapFor(uid).set(id, hash);
        sent.delete(id);
      }
    }
    ids.clear();
    keepSettling(uid);
    writeMap(deps.storage(), mapKey(uid), map);
    writeMap(deps.storage(), sentKey(uid), sent);
  }

  /**
   * The project's first push went out with this very name and got no answer: the server holds
   * the project only if that push reached it, and then any other name it holds was given on
   * another computer since. (After a name was pushed, or with several sent, a name the server
   * holds may as well be older than the one here: the project list carries no time to tell.)
   */
  const unanswered = (uid: string, entry: { client_id: string; name: string }) => {
    const names = sentNames(entry.client_id);
    return (
      !pushedView(uid).has(entry.client_id) &&
      names.length === 1 &&
      names[0] === hashString(entry.name ?? '')
    );
  };

  /**
   * Looks the unanswered first pushes up on the server: one that never arrived goes again; one
   * that did is settled, with a name given since on another computer taken here. Answers the
   * entries still to send, or null when the list could not be read.
   */
  async function settleUnanswered(
    uid: string,
    changed: FolderDiff['changed'],
  ): Promise<FolderDiff['changed'] | null> {
    const unsure = changed.filter((entry) => unanswered(uid, entry));
    if (unsure.length === 0) return changed;
    const received = await deps.fetchSyncFolders(uid);
    if (received === null) return null;
    const onServer = new Map<string, { name?: unknown; deleted_at?: unknown }>();
    for (const f of received)
      if (typeof f === 'object' && f !== null && 'client_id' in f)
        onServer.set(String(f.client_id).trim(), f as { name?: unknown; deleted_at?: unknown });
    const settled = new Set<string>();
    for (const entry of unsure) {
      const id = entry.client_id;
      const there = onServer.get(id);
      const name = typeof there?.name === 'string' ? there.name.trim() : '';
      if (!there || (!there.deleted_at && name === '')) continue;
      // Deleted there: the pull removes it here.
      if (there.deleted_at || name === entry.name) {
        settled.add(id);
        settle(uid, id, entry.name ?? '');
        continue;
      }
      settled.add(id);
      // Renamed here meanwhile, the name given here stays and goes against the server's.
      const landed = deps.takeName(id, entry.name, name);
      settle(uid, id, name, landed ?? undefined);
    }
    return changed.filter((entry) => !settled.has(entry.client_id));
  }

  async function push(
    uid: string,
    changed: FolderDiff['changed'],
    removed: FolderDiff['removed'],
  ): Promise<void> {
    try {
      const toSend = await settleUnanswered(uid, changed);
      if (toSend === null) {
        runner.failed();
        return;
      }
      // The names about to go are recorded before they go.
      const before = new Map(toSend.map((entry) => [entry.client_id, sent.get(entry.client_id)]));
      for (const entry of toSend) {
        const name = hashString(entry.name ?? '');
        const names = sentNames(entry.client_id);
        if (!names.includes(name)) sent.set(entry.client_id, [...names, name].join(','));
      }
      writeMap(deps.storage(), sentKey(uid), sent);
      writeMap(deps.storage(), mapKey(uid), map);
      const answer =
        toSend.length + removed.length === 0
          ? 'ok'
          : await deps.syncFolders([...toSend, ...removed], uid);
      if (answer !== 'ok') {
        // A refusal took nothing: the names sent are not on the server.
        if (answer === 'refused') {
          for (const [id, names] of before)
            if (names === undefined) sent.delete(id);
            else sent.set(id, names);
          writeMap(deps.storage(), sentKey(uid), sent);
        }
        runner.failed();
        return;
      }
      // A name sent counts as pushed at once, and is stored as pushed once the folder list that
      // holds it is on disk: after a crash that kept it from there, the project is not read as
      // deleted here (the pull takes it back from the server).
      const landed = deps.foldersSaved?.();
      for (const entry of toSend) settle(uid, entry.client_id, entry.name ?? '', landed);
      writeMap(deps.storage(), sentKey(uid), sent);
      for (const entry of removed) {
        removedOnServer.add(entry.client_id);
        if (settlingFor(uid).delete(entry.client_id)) keepSettling(uid);
        if (!map.has(entry.client_id)) {
          const unmapped = sentUnmapped.get(uid) ?? new Set<string>();
          sentUnmapped.set(uid, unmapped.add(entry.client_id));
          continue;
        }
        map.delete(entry.client_id);
        deps.confirmed.delete(entry.client_id);
      }
      writeMap(deps.storage(), mapKey(uid), map);
      if (removed.length > 0)
        writeMap(deps.storage(), CONFIRMED_FOLDER_DELETES_KEY, deps.confirmed);
      runner.succeeded();
    } catch (error) {
      console.error('folder sync (mirror) error', error);
      runner.failed();
    }
  }

  function evaluate(): void {
    if (runner.disposed()) return;
    const ctx = deps.context();
    if (!ctx.syncEnabled || !ctx.uid || !deps.foldersLoaded()) return;
    if (!runner.idle()) return;
    const uid = ctx.uid;
    const storage = deps.storage();
    mapFor(uid);
    const folders = deps.folders();
    settlingFor(uid);
    settleLeftOver(uid, folders);
    const owner = syncOwnerFor(storage, ctx.dataDir, uid, pushedCounts(storage));
    const owned = new Set(folders.filter((f) => belongsToAccount(f, uid, owner)).map((f) => f.id));

    // The map belongs to the data folder it was pushed from.
    const previous = readText(storage, originKey(uid));
    let matches: boolean;
    if (!ctx.dataDir) matches = false;
    else if (previous === null) {
      writeText(storage, originKey(uid), ctx.dataDir);
      matches = false;
    } else matches = previous === ctx.dataDir;
    if (!matches && ctx.dataDir && previous !== null && previous !== ctx.dataDir) {
      map = pruneFolderMap(map, folders, deps.confirmed);
      writeMap(storage, mapKey(uid), map);
      writeText(storage, originKey(uid), ctx.dataDir);
    }

    const unmapped = sentUnmapped.get(uid);
    const confirmed = unmapped
      ? new Map([...deps.confirmed].filter(([id]) => map.has(id) || !unmapped.has(id)))
      : deps.confirmed;
    const diff = diffFolders(folders, pushedView(uid), confirmed);
    const changed = diff.changed.filter((entry) => owned.has(entry.client_id));
    const removed = matches ? diff.removed : [];
    if (!matches && diff.removed.length > 0 && !originLineWritten) {
      originLineWritten = true;
      console.warn(
        `folder sync (mirror): skipped ${diff.removed.length} deletions — 同期記録の出所が現在のデータ領域と一致しない (${ctx.dataDir})`,
      );
    }
    if (diff.suppressed && !guardLineWritten) {
      guardLineWritten = true;
      console.warn(
        `folder sync (mirror): suppressed mass-delete push (folders ${folders.length}, map entries ${map.size}) — 確認していない削除・state/記録の不整合を疑う`,
      );
    }
    if (changed.length + removed.length === 0) return;
    runner.start(() => push(uid, changed, removed));
  }

  return {
    evaluate,
    pushedName: (uid, folderId) => pushedView(uid).get(folderId),
    settleName(uid, folderId, name, landed) {
      // Also for a project that came from the server and was never pushed from here: without
      // an entry, a rename made here before its first push would lose to the server's name.
      settle(uid, folderId, name, landed);
    },
    deadline: runner.deadline,
    kick: runner.kick,
    removedOnServer: () => removedOnServer,
    settled: runner.settled,
    dispose: runner.dispose,
  };
}
