// The main window's synchronisation mirror: the meeting push, the folder push, the deletion of
// meetings and the pending-delete queue, put together over the window's store.
import {
  deleteSyncMeetingOutcome,
  fetchSyncDictionary,
  fetchSyncFolders,
  fetchSyncMeetingsPage,
  syncDictionary,
  syncFolders,
  syncFoldersAnswer,
  syncMeetingsOutcome,
} from '../backend/client';
import { invoke } from '../bridge';
import { message } from '../bridge/dialog';
import { type Footprint, recordAppEvent } from '../kit/appEventRecorder';
import { addToLedger } from '../kit/phoneImportLedger';
import type { MeetingStore } from '../store/meetingStore';
import { type StorageLike, pageStorage, writeMap } from './accountScopedStorage';
import { createMeetingDeleter, serverIdOf } from './deleteMeeting';
import { startDictionaryMirror } from './dictionaryMirror';
import {
  CONFIRMED_FOLDER_DELETES_KEY,
  createFolderPush,
  type FolderPush,
  type FolderEntry,
  readConfirmedDeletes,
} from './folderPush';
import {
  type LoopTimers,
  MAX_RECORD_BYTES,
  createMeetingPush,
  type MeetingPush,
  type SyncProgress,
} from './meetingPush';
import { createPendingDeleteQueue, type PendingDeleteQueue } from './pendingDeletes';
import { type Poller, type ServerPull, createServerPull, deferredRemovals } from './pull';
import { createPullCursorStore } from './pullCursor';
import { createFocusKick, type MirrorTriggers } from './syncScheduler';
import type { SyncRecord } from './syncRecordMapper';
import { type TranscriptPart, readTranscriptInParts } from './transcriptParts';

const defaultBackend = {
  syncMeetingsOutcome,
  syncFolders,
  syncFoldersAnswer,
  deleteSyncMeetingOutcome,
  fetchSyncMeetingsPage,
  fetchSyncFolders,
  syncDictionary,
  fetchSyncDictionary,
};

export interface MirrorContext {
  uid: string | undefined;
  syncEnabled: boolean;
  syncPrimary: boolean;
  selectedMeetingId: string | null;
  select: (id: string | null) => void;
}

export interface SyncMirrorDeps {
  store: MeetingStore;
  /** The processing sequence's meetings under way. */
  inFlight: Set<string>;
  storage?: () => StorageLike | undefined;
  invoke?: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
  message?: typeof message;
  footprint?: Footprint;
  backend?: Partial<typeof defaultBackend>;
  /** The focus-aware poller of the pull and the dictionary mirror (tests drive their own). */
  poller?: Poller;
  now?: () => number;
  /** The pushes' re-runs and the pending-delete loop (tests drive their own clock). */
  timers?: LoopTimers;
  /** The page's serial dictionary writes (a test with several pages gives each its own). */
  dictionaryWrite?: <T>(job: () => Promise<T>) => Promise<T>;
}

export interface SyncMirror extends MirrorTriggers {
  readonly meetingPush: MeetingPush;
  readonly folderPush: FolderPush;
  readonly pendingDeletes: PendingDeleteQueue;
  readonly pull: ServerPull;
  setContext(context: MirrorContext): void;
  /** The data folder became known (or was asked again): both pushes run again. */
  runMirrorsAgain(dataDir?: string): void;
  deleteMeeting(meetingId: string): Promise<void>;
  isBeingDeleted(meetingId: string): boolean;
  /** The meetings being deleted, which the views leave out (a new set on every change). */
  withdrawn(): ReadonlySet<string>;
  subscribeWithdrawn(listener: () => void): () => void;
  confirmFolderDeletion(folderId: string, deletedAt: number): void;
  subscribeProgress(listener: () => void): () => void;
  progress(): SyncProgress | null;
  /** Resolves when both pushes have no run under way; for tests. */
  settled(): Promise<void>;
  dispose(): void;
}

export function createSyncMirror(deps: SyncMirrorDeps): SyncMirror {
  const storage = deps.storage ?? pageStorage;
  const run =
    deps.invoke ?? (<T>(name: string, args?: Record<string, unknown>) => invoke<T>(name, args));
  const now = deps.now ?? Date.now;
  const backend = { ...defaultBackend, ...deps.backend };
  const { store } = deps;
  let context: MirrorContext = {
    uid: undefined,
    syncEnabled: false,
    syncPrimary: false,
    selectedMeetingId: null,
    select: () => {},
  };
  let dataDir = '';
  let progress: SyncProgress | null = null;
  const listeners = new Set<() => void>();
  const pushContext = () => ({ syncEnabled: context.syncEnabled, uid: context.uid, dataDir });

  const meetingPush = createMeetingPush({
    storage,
    context: pushContext,
    meetingsLoaded: () => store.meetingsLoaded,
    meetings: () => store.meetingsCell.current,
    folders: () => store.foldersCell.current,
    updateAndSave: (fn) => store.updateAndSave(fn),
    syncMeetingsOutcome: (records: SyncRecord[], uid) => backend.syncMeetingsOutcome(records, uid),
    readTranscript: (path) =>
      readTranscriptInParts(
        (p, offset, maxBytes) =>
          run<TranscriptPart>('read_transcript_part', { path: p, offset, maxBytes }),
        path,
        MAX_RECORD_BYTES,
      ),
    transcriptExists: (path) => run<boolean>('file_exists', { path }),
    removedElsewhere: (uid) => deferredRemovals(storage(), uid),
    onProgress: (p) => {
      progress = p;
      for (const listener of [...listeners]) listener();
    },
    now,
    timers: deps.timers,
  });
  const confirmed = readConfirmedDeletes(storage(), now());
  const folderPush = createFolderPush({
    storage,
    context: pushContext,
    foldersLoaded: () => store.foldersLoaded,
    folders: () => store.foldersCell.current,
    confirmed,
    syncFolders: (entries: FolderEntry[], uid) => backend.syncFoldersAnswer(entries, uid),
    fetchSyncFolders: (uid) => backend.fetchSyncFolders(uid),
    takeName(folderId, from, to) {
      const list = store.foldersCell.current;
      if (!list.some((f) => f.id === folderId && f.name === from)) return null;
      return store.saveFolders(list.map((f) => (f.id === folderId ? { ...f, name: to } : f)));
    },
    foldersSaved: () => store.foldersSaved(),
    now,
    timers: deps.timers,
  });
  const queue = createPendingDeleteQueue({
    invoke: run,
    deleteSyncMeeting: (id) => backend.deleteSyncMeetingOutcome(id),
    pushes: meetingPush,
    uid: () => context.uid,
    now,
    timers: deps.timers,
  });
  // The account each deletion is queued for: the meeting's own, else the one signed in when the
  // user deleted it (a sign-out while its files are deleted must not leave it to the next one).
  const deletedUnder = new Map<string, string | undefined>();
  const deleter = createMeetingDeleter({
    invoke: run,
    message: deps.message ?? message,
    footprint: deps.footprint ?? recordAppEvent,
    meetings: () => store.meetingsCell.current,
    setAndSaveMeetings: (list) => store.setAndSaveMeetings(list),
    inFlight: deps.inFlight,
    selectedMeetingId: () => context.selectedMeetingId,
    select: (id) => context.select(id),
    addDeletedPhoneRecording: (id) => addToLedger('deleted', id),
    serverDeletion: () => context.syncEnabled || context.syncPrimary,
    forgetPushed: (id) => meetingPush.forget(id),
    queueServerDelete: (id) => {
      const uid = deletedUnder.has(id) ? deletedUnder.get(id) : context.uid;
      deletedUnder.delete(id);
      return queue.add(id, uid);
    },
    flushServerDeletes: () => queue.flush(false),
  });
  const focusKick = createFocusKick([meetingPush, folderPush], now);
  const pull = createServerPull({
    invoke: run,
    storage,
    meetings: () => store.meetingsCell.current,
    folders: () => store.foldersCell.current,
    updateAndSave: (fn) => store.updateAndSave(fn),
    saveFolders: (list) => store.saveFolders(list),
    fetchSyncMeetingsPage: (request, uid) => backend.fetchSyncMeetingsPage(request, uid),
    fetchSyncFolders: (uid) => backend.fetchSyncFolders(uid),
    pushedSignature: (id) => meetingPush.pushedSignature(id),
    // Read once the queue answered: a meeting deleted while the queue's file was read counts.
    awaitingServerDelete: async () => [...(await queue.waiting()), ...deleter.deletedHere()],
    // Deletions the server took since the page loaded count as confirmed: their entries are
    // dropped then, and a page of the pull read before may still list the project.
    confirmedFolderDeletes: () => {
      const removed = folderPush.removedOnServer();
      if (removed.size === 0) return confirmed;
      return new Map([...confirmed, ...[...removed].map((id) => [id, 0] as const)]);
    },
    pushedFolderName: (uid, id) => folderPush.pushedName(uid, id),
    folderNameSettled: (uid, id, name, landed) => folderPush.settleName(uid, id, name, landed),
    cursor: createPullCursorStore({ invoke: run, storage }),
    poller: deps.poller,
    now,
  });

  return {
    meetingPush,
    folderPush,
    pendingDeletes: queue,
    pull,
    setContext(next) {
      context = next;
    },
    runMirrorsAgain(dir) {
      if (dir !== undefined) dataDir = dir;
      meetingPush.evaluate();
      folderPush.evaluate();
    },
    evaluateMeetings: () => meetingPush.evaluate(),
    evaluateFolders: () => folderPush.evaluate(),
    focusKick,
    startPendingDeleteLoop: () => queue.startLoop(),
    startPull: (uid) => pull.start(uid),
    startDictionaryMirror: (uid, syncPrimary) =>
      startDictionaryMirror(
        {
          invoke: run,
          storage,
          syncDictionary: (d, deleted) => backend.syncDictionary(d, deleted, uid),
          fetchSyncDictionary: () => backend.fetchSyncDictionary(uid),
          exclusive: deps.dictionaryWrite,
          poller: deps.poller,
        },
        { uid, syncPrimary },
      ),
    deleteMeeting(meetingId) {
      const meeting = store.meetingsCell.current.find((m) => m.id === meetingId);
      if (meeting) deletedUnder.set(serverIdOf(meeting), meeting.accountUid ?? context.uid);
      return deleter.deleteMeeting(meetingId);
    },
    isBeingDeleted: deleter.isBeingDeleted,
    withdrawn: deleter.withdrawn,
    subscribeWithdrawn: deleter.subscribeWithdrawn,
    confirmFolderDeletion(folderId, deletedAt) {
      confirmed.set(folderId, deletedAt);
      writeMap(storage(), CONFIRMED_FOLDER_DELETES_KEY, confirmed);
    },
    subscribeProgress(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    progress: () => progress,
    async settled() {
      await Promise.all([meetingPush.settled(), folderPush.settled(), pull.settled()]);
    },
    dispose() {
      meetingPush.dispose();
      folderPush.dispose();
    },
  };
}

/** The seams of the main window's services that the mirror fills. */
export function syncServiceDefaults(holder: { current: SyncMirror | undefined }) {
  return {
    runMirrorsAgain: (dataDir?: string) => holder.current?.runMirrorsAgain(dataDir),
    confirmFolderDeletion: (folderId: string, deletedAt: number) =>
      holder.current?.confirmFolderDeletion(folderId, deletedAt),
    deleteMeeting: (meeting: { id: string }) =>
      holder.current ? holder.current.deleteMeeting(meeting.id) : Promise.resolve(),
    isBeingDeleted: (meetingId: string) => holder.current?.isBeingDeleted(meetingId) ?? false,
  };
}
