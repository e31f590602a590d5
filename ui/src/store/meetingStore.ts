// The main window's meeting and folder lists. Each list lives in a reference cell, so that
// asynchronous steps always read the newest list, and is saved after every change (the folders
// whole, the meetings as what changed, see meetingListSaver); the view is a mirror that is
// told when the cell changed.
//
// A whole-list save is held back until that list was read from disk: saving earlier would
// write a file holding only what was made since start-up over everything stored before.
import { useSyncExternalStore } from 'react';
import { invoke } from '../bridge';
import { completeAllActionItems as defaultCompleteAll } from '../meetings/actionItems';
import type { FolderData, MeetingData, MeetingRow } from '../types/records';
import { editStamp } from '../sync/signatures';
import { MeetingListSaver } from './meetingListSaver';

export interface Cell<T> {
  current: T;
}

export type Update<T> = T | ((current: T) => T);

/**
 * Applies updates to `cell` one at a time. An update issued while another is being applied
 * (from inside its function) is queued and the not yet updated value is returned; the queue
 * is applied in order right after. A failing queued update is skipped (console) and the rest
 * still apply. The view is notified once, with the final value, whenever the cell changed; a
 * caller whose own update failed gets its error after that.
 */
export function makeReentrantUpdater<T>(
  cell: Cell<T>,
  notify: (value: T) => void,
): (update: Update<T>) => T {
  let applying = false;
  const queue: Update<T>[] = [];
  const apply = (update: Update<T>) => {
    cell.current =
      typeof update === 'function' ? (update as (current: T) => T)(cell.current) : update;
  };

  return (update) => {
    if (applying) {
      queue.push(update);
      return cell.current;
    }
    applying = true;
    const before = cell.current;
    let failure: { error: unknown } | undefined;
    try {
      try {
        apply(update);
      } catch (error) {
        failure = { error };
      }
      while (queue.length > 0) {
        const next = queue.shift()!;
        try {
          apply(next);
        } catch (error) {
          console.error('queued meeting update failed', error);
        }
      }
    } finally {
      applying = false;
    }
    if (cell.current !== before) notify(cell.current);
    if (failure) throw failure.error;
    return cell.current;
  };
}

type Listener = () => void;

/**
 * What the processing sequence does to a freshly loaded list (a hook until it lands);
 * `recordingRunning` tells that the recorder still runs from before the page was loaded.
 */
export type NormaliseLoaded = (
  meetings: MeetingData[],
  recordingRunning?: boolean,
) => MeetingData[];

export interface MeetingStoreOptions {
  normaliseLoadedMeetings?: NormaliseLoaded;
  /** The same for the list's preview: no side effects, the preview is thrown away. */
  normalisePreview?: NormaliseLoaded;
  /** Runs for a meeting whose content changed; the automatic export hangs here. */
  scheduleAutoExport?: (meeting: MeetingData) => void;
  completeAllActionItems?: (summary: string) => { summary: string; count: number };
  now?: () => number;
  /** The native side; the bridge's unless a test gives one (several stores in one process). */
  invoke?: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
}

type LoadState = 'idle' | 'loading' | 'loaded' | 'failed';

// A read of the stored meetings issued as the main window's page starts, before its first
// render: a heavy user's list takes a while to read and to cross into the page, so it runs
// while the page renders and asks for the recording state. The store's first load takes it;
// what that load does with the answer (normalising, the held save) is unchanged.
let earlyMeetingsRead: Promise<MeetingData[]> | undefined;
// Asked first: the rows of every meeting, a small part of the whole, from which the list is
// drawn while the whole meetings are still on their way.
let earlyRowsRead: Promise<MeetingRow[]> | undefined;

/** Asks for the stored meetings now, for the main window's store to take when it loads. */
export function startMeetingsRead(): void {
  if (earlyMeetingsRead) return;
  earlyRowsRead = invoke<MeetingRow[]>('load_meeting_rows');
  earlyMeetingsRead = invoke<MeetingData[]>('load_meetings');
  // Held until the store takes them; a failure reaches the store's load then.
  earlyRowsRead.catch(() => {});
  earlyMeetingsRead.catch(() => {});
}

function takeEarlyRows(): Promise<MeetingRow[]> | undefined {
  const early = earlyRowsRead;
  earlyRowsRead = undefined;
  return early;
}

function readStoredMeetings(): Promise<MeetingData[]> {
  const early = earlyMeetingsRead;
  earlyMeetingsRead = undefined;
  return early ?? invoke<MeetingData[]>('load_meetings');
}

// One list with its load gate: loading, the held save, and the merge of what was made meanwhile.
class GatedList<T extends { id: string }> {
  state: LoadState = 'idle';
  private held = false;
  private loading: Promise<boolean> | undefined;
  // The save of the held list, once the read let it go.
  private heldSave: Promise<void> | undefined;

  constructor(
    private readonly name: string,
    private readonly load: () => Promise<T[]>,
    private readonly write: (list: T[]) => Promise<unknown>,
    private readonly cell: Cell<T[]>,
    private readonly set: (list: T[]) => void,
    // Meetings made meanwhile go in front of the loaded ones, folders behind.
    private readonly meanwhileFirst: boolean,
    private readonly changed: () => void,
    // Told the list as read from disk, before anything is saved.
    private readonly read: (loaded: T[]) => void = () => {},
  ) {}

  /** Reads the list once (again after a failure); true when it is loaded. */
  ensureLoaded(
    prepare: (loaded: T[]) => { list: T[]; save: boolean } = (l) => ({
      list: l,
      save: false,
    }),
  ): Promise<boolean> {
    if (this.state === 'loaded') return Promise.resolve(true);
    if (this.loading) return this.loading;
    this.state = 'loading';
    this.loading = this.load().then(
      (answer) => {
        const loaded = Array.isArray(answer) ? answer : [];
        this.read(loaded);
        const { list, save } = prepare(loaded);
        const meanwhile = this.cell.current;
        const ids = new Set(meanwhile.map((x) => x.id));
        const stored = list.filter((x) => !ids.has(x.id));
        const merged = this.meanwhileFirst ? [...meanwhile, ...stored] : [...stored, ...meanwhile];
        this.state = 'loaded';
        this.loading = undefined;
        this.set(merged);
        if (save || this.held) {
          this.held = false;
          this.heldSave = this.persist(this.cell.current);
        }
        this.changed();
        return true;
      },
      (error) => {
        console.error(`load_${this.name} failed`, error);
        this.state = 'failed';
        this.loading = undefined;
        this.changed();
        return false;
      },
    );
    return this.loading;
  }

  /**
   * Saves the whole list, or holds the save until the stored list was read. Settles (never
   * rejects) once the save that carries `list` has ended, written or failed.
   */
  persist(list: T[]): Promise<void> {
    this.lastSave = this.save(list);
    return this.lastSave;
  }

  /** Settles once the newest save asked for has ended (at once when none was). */
  saved(): Promise<void> {
    return this.lastSave;
  }

  private lastSave: Promise<void> = Promise.resolve();

  private save(list: T[]): Promise<void> {
    if (this.state === 'loaded') {
      return this.write(list).then(
        () => undefined,
        (error) => console.error(`save_${this.name} failed`, error),
      );
    }
    this.held = true;
    if (this.state !== 'loading') void this.ensureLoaded();
    return (this.loading ?? Promise.resolve(false)).then(() => this.heldSave);
  }
}

// What a meeting's edit may change of what the mirror sends (the transcript's text is in its file).
const CONTENT_FIELDS = ['summaryMarkdown', 'title', 'notes', 'folderId', 'participants'] as const;

const contentDiffers = (a: MeetingData, b: MeetingData): boolean =>
  a !== b && CONTENT_FIELDS.some((f) => JSON.stringify(a[f]) !== JSON.stringify(b[f]));

function withStoredAudio(incoming: MeetingData, stored: MeetingData): MeetingData {
  const next: MeetingData = { ...incoming, audioPath: stored.audioPath };
  if (stored.audioLayout === undefined) delete next.audioLayout;
  else next.audioLayout = stored.audioLayout;
  return next;
}

export class MeetingStore {
  readonly meetingsCell: Cell<MeetingData[]> = { current: [] };
  readonly foldersCell: Cell<FolderData[]> = { current: [] };
  /** Applies an update to the meeting list (see `makeReentrantUpdater`). */
  readonly updateMeetings: (update: Update<MeetingData[]>) => MeetingData[];

  private viewMeetings: MeetingData[] = [];
  private preview: MeetingData[] | undefined;
  private viewFolders: FolderData[] = [];
  private readonly listeners = new Set<Listener>();
  private readonly meetings: GatedList<MeetingData>;
  private readonly folders: GatedList<FolderData>;
  private readonly options: Required<Omit<MeetingStoreOptions, 'invoke'>>;
  private readonly invoke: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
  private readonly ownNativeSide: boolean;

  constructor(options: MeetingStoreOptions = {}) {
    this.options = {
      normaliseLoadedMeetings: (list) => list,
      normalisePreview: (list) => list,
      scheduleAutoExport: () => {},
      completeAllActionItems: defaultCompleteAll,
      now: Date.now,
      ...options,
    };
    const given = options.invoke;
    this.ownNativeSide = given !== undefined;
    this.invoke =
      given ?? (<T>(name: string, args?: Record<string, unknown>) => invoke<T>(name, args));
    this.updateMeetings = makeReentrantUpdater(this.meetingsCell, (list) => {
      this.viewMeetings = list;
      this.emit();
    });
    const saver = new MeetingListSaver(given);
    this.meetings = new GatedList(
      'meetings',
      // A store with its own native side reads its own list, not the page's early read.
      given ? () => given<MeetingData[]>('load_meetings') : readStoredMeetings,
      (meetings) => saver.save(meetings),
      this.meetingsCell,
      (list) => this.updateMeetings(list),
      true,
      () => {
        // Loaded or failed: the preview has had its time.
        this.preview = undefined;
        this.emit();
      },
      (loaded) => saver.baseline(loaded),
    );
    this.folders = new GatedList(
      'folders',
      () => this.invoke<FolderData[]>('load_folders'),
      (folders) => this.invoke('save_folders', { folders }),
      this.foldersCell,
      (list) => this.setFolders(list),
      false,
      () => this.emit(),
    );
  }

  // --- the view's mirror ---

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  getMeetings = (): MeetingData[] => this.viewMeetings;
  getFolders = (): FolderData[] => this.viewFolders;
  /**
   * The stored meetings as the list shows them while their first load is under way: drawn
   * from their rows, outside the meeting list, so nothing saves or edits them; gone once the
   * load ends, whether it succeeded or failed.
   */
  getPreview = (): MeetingData[] | undefined => this.preview;
  get meetingsLoaded(): boolean {
    return this.meetings.state === 'loaded';
  }
  /** Not read yet, or being read (a failed read is not loading). */
  get meetingsLoading(): boolean {
    return this.meetings.state === 'idle' || this.meetings.state === 'loading';
  }
  get foldersLoaded(): boolean {
    return this.folders.state === 'loaded';
  }

  private emit(): void {
    for (const listener of [...this.listeners]) listener();
  }

  // --- loading ---

  /** Reads `meetings.json`; a non-empty list is normalised and saved once when that changed it. */
  loadMeetings(recordingRunning = false): Promise<boolean> {
    const rows = this.ownNativeSide ? undefined : takeEarlyRows();
    if (rows && this.meetings.state === 'idle') {
      rows.then(
        (answer) => {
          if (this.meetings.state !== 'loading' || !Array.isArray(answer)) return;
          // A row has no participants (nor paths when done); the preview never reaches the
          // list that is saved.
          const shown = answer.map((row) => ({
            ...row,
            audioPath: row.audioPath ?? '',
            participants: [],
          }));
          this.preview = this.options.normalisePreview(shown, recordingRunning);
          this.emit();
        },
        (error) => console.error('load_meeting_rows failed', error),
      );
    }
    return this.meetings.ensureLoaded((loaded) => {
      if (loaded.length === 0) return { list: loaded, save: false };
      const list = this.options.normaliseLoadedMeetings(loaded, recordingRunning);
      const byId = new Map(loaded.map((m) => [m.id, m]));
      const save =
        list.length !== loaded.length ||
        list.some((m) => {
          const old = byId.get(m.id);
          return !old || old.status !== m.status || old.errorMessage !== m.errorMessage;
        });
      return { list, save };
    });
  }

  loadFolders(): Promise<boolean> {
    return this.folders.ensureLoaded();
  }

  // --- meeting saves ---

  /** Saves the whole meeting list (held until the stored list was read). */
  saveMeetingsList(list: MeetingData[]): void {
    this.meetings.persist(list);
  }

  setAndSaveMeetings(list: MeetingData[]): void {
    this.updateMeetings(list);
    this.meetings.persist(list);
  }

  // The save of the newest list handed to the saver.
  private lastSave: Promise<void> = Promise.resolve();

  /** The status-change pattern: map the newest list and save exactly the mapped list. */
  updateAndSave(fn: (list: MeetingData[]) => MeetingData[]): MeetingData[] {
    return this.updateMeetings((list) => {
      const next = fn(list);
      this.lastSave = this.meetings.persist(next);
      return next;
    });
  }

  // --- edits offered to the views ---

  /**
   * The one path of every edit of meetings made on this computer: maps the newest list, saves
   * it, and stamps `transcriptUpdatedAt` = now (later than the copy it replaces, see `editStamp`)
   * on each meeting whose synced content changed (or
   * that is named in `touched`, for a transcript whose text lives in its file). The stamp is
   * what tells the mirror that this copy is newer than the server's: an edit without it would be
   * pushed as old, taken by no other device, and undone by the next pull. Answers the stamped
   * meetings.
   */
  changeMeetings = (
    fn: (list: MeetingData[]) => MeetingData[],
    touched: ReadonlySet<string> = new Set(),
  ): MeetingData[] => {
    const stamped: MeetingData[] = [];
    this.updateAndSave((list) => {
      const next = fn(list);
      // On the way of every edit to the disk: a heavy user's list is passed over once, a
      // meeting still the stored one at its place is skipped at once, a meeting is looked up by
      // its place before the list is indexed (an edit keeps the order), and the list is copied
      // only when a meeting takes the stamp.
      let byId: Map<string, MeetingData> | undefined;
      let withStamps: MeetingData[] | undefined;
      for (let i = 0; i < next.length; i++) {
        const m = next[i]!;
        const atPlace = list[i];
        if (m === atPlace && !touched.has(m.id)) continue;
        const old =
          atPlace?.id === m.id ? atPlace : (byId ??= new Map(list.map((o) => [o.id, o]))).get(m.id);
        if (!old || !(touched.has(m.id) || contentDiffers(old, m))) continue;
        const edited = { ...m, transcriptUpdatedAt: editStamp(old, this.options.now()) };
        stamped.push(edited);
        (withStamps ??= next.slice())[i] = edited;
      }
      return withStamps ?? next;
    });
    return stamped;
  };

  /**
   * The store as the processing sequence changes it: minutes, names and splits it writes are
   * edits made here like any other and take the stamp, so a meeting made again is pushed as
   * newer than its old copy.
   */
  readonly edits = {
    meetingsCell: this.meetingsCell,
    foldersCell: this.foldersCell,
    updateAndSave: (fn: (list: MeetingData[]) => MeetingData[]): MeetingData[] => {
      this.changeMeetings(fn);
      return this.meetingsCell.current;
    },
  };

  /** A view hands back an edited meeting; the stored recording stays the stored one. */
  onUpdate = (meeting: MeetingData): void => {
    const changed = this.changeMeetings((list) => {
      let next: MeetingData[] | undefined;
      for (let i = 0; i < list.length; i++) {
        const stored = list[i]!;
        if (stored.id === meeting.id) (next ??= list.slice())[i] = withStoredAudio(meeting, stored);
      }
      return next ?? list;
    });
    for (const m of changed) this.options.scheduleAutoExport(m);
  };

  onUpdateMeeting = (meeting: MeetingData): void => this.onUpdate(meeting);

  onUpdateNotes = (meetingId: string, notes: string): void => {
    const stored = this.meetingsCell.current.find((m) => m.id === meetingId);
    if (!stored || (stored.notes ?? '') === notes) return;
    const changed = this.changeMeetings((list) =>
      list.map((m) => (m.id === meetingId ? { ...m, notes } : m)),
    );
    for (const m of changed) this.options.scheduleAutoExport(m);
  };

  /**
   * Stamps a meeting whose transcript changed. Settles (never rejects) once the list holding
   * the stamp is saved or its save failed: the transcript's own save waits for it, so a crash
   * between the two leaves the stamp, never an edited transcript under an older stamp.
   */
  onTranscriptEdited = (meetingId: string): Promise<void> => {
    this.changeMeetings((list) => list, new Set([meetingId]));
    return this.lastSave;
  };

  /** Ticks every open action item of every finished meeting; answers how many were ticked. */
  onCompleteAllTasks = (): number => {
    let total = 0;
    const ticked = (m: MeetingData) => {
      if (m.status !== 'done' || !m.summaryMarkdown) return undefined;
      const { summary, count } = this.options.completeAllActionItems(m.summaryMarkdown);
      return count === 0 || summary === m.summaryMarkdown ? undefined : { summary, count };
    };
    // Nothing to tick leaves the list untouched (and unsaved).
    if (!this.meetingsCell.current.some((m) => ticked(m))) return 0;
    const changed = this.changeMeetings((list) =>
      list.map((m) => {
        const done = ticked(m);
        if (!done) return m;
        total += done.count;
        return { ...m, summaryMarkdown: done.summary };
      }),
    );
    for (const m of changed) {
      if (!m.summaryPath) continue;
      this.invoke('save_summary', { path: m.summaryPath, content: m.summaryMarkdown }).catch(
        (error) => console.error('save_summary failed', error),
      );
    }
    return total;
  };

  /** The minutes of a meeting edited in a view: update the meeting, then its summary file. */
  saveSummaryText = (meeting: MeetingData, text: string): Promise<void> => {
    this.onUpdate({ ...meeting, summaryMarkdown: text });
    if (!meeting.summaryPath) return Promise.resolve();
    return this.invoke<void>('save_summary', { path: meeting.summaryPath, content: text });
  };

  // --- folders ---

  private setFolders(list: FolderData[]): void {
    this.foldersCell.current = list;
    this.viewFolders = list;
    this.emit();
  }

  /**
   * Sets the folder list and saves it whole (held until the stored list was read); settles once
   * that save ended, written or failed.
   */
  saveFolders = (list: FolderData[]): Promise<void> => {
    this.setFolders(list);
    return this.folders.persist(list);
  };

  /** Settles once the newest save of the folder list asked for has ended, written or failed. */
  foldersSaved = (): Promise<void> => this.folders.saved();
}

// The store of the main window, for helpers the views call without being handed it.
let activeStore: MeetingStore | undefined;

export function setActiveMeetingStore(store: MeetingStore | undefined): void {
  activeStore = store;
}

/** For the detail and tasks views: updates the meeting's minutes, then writes its summary file. */
export function saveSummaryText(meeting: MeetingData, text: string): Promise<void> {
  if (!activeStore) return Promise.reject(new Error('meeting store not ready'));
  return activeStore.saveSummaryText(meeting, text);
}

/** The list's preview while the stored meetings are read (see `MeetingStore.getPreview`). */
export function useMeetingPreview(store: MeetingStore): MeetingData[] | undefined {
  return useSyncExternalStore(store.subscribe, store.getPreview);
}

/** The meeting list as the view sees it. */
export function useMeetings(store: MeetingStore): MeetingData[] {
  return useSyncExternalStore(store.subscribe, store.getMeetings);
}

export function useFolders(store: MeetingStore): FolderData[] {
  return useSyncExternalStore(store.subscribe, store.getFolders);
}
