// The main window's side of a recording: when the recorder starts and stops, what the new
// meeting looks like, the stop dialog's state, discarding, screenshots, and what the native
// side and the recording bar are told. The recorder itself runs natively; this module only
// decides when.
import { invoke } from '../bridge';
import { ask as askDialog, message as messageDialog } from '../bridge/dialog';
import type { AskOptions, MessageOptions } from '../bridge/dialog';
import { type Footprint, recordAppEvent } from '../kit/appEventRecorder';
import { isWindows as platformIsWindows } from '../kit/platformFlags';
import {
  isMicPermissionFailure as micPermissionText,
  recordingErrorText,
} from '../kit/processingErrorText';
import { updatePhase as installerPhase, type UpdatePhase } from '../kit/updateInstaller';
import {
  importAudioFile as processingImport,
  processAudio as processingProcess,
} from '../processing/sequence';
import type { Cell, Update } from '../store/meetingStore';
import type { MeetingData, RecordingNotification } from '../types/records';

export type RecordingSource = 'system' | 'mic';
export type StopFrom = 'sidebar' | 'tray' | 'mini' | 'unknown';
export type ConfirmVia = 'click' | 'enter';
/** How the stop dialog was closed without stopping: "録音を続ける" or a press outside it. */
export type DismissBy = 'keep' | 'outside';

/** A recording shorter than this is dropped at the stop instead of being processed. */
export const MIN_RECORDING_SEC = 30;

/** Speaker counts the user may choose; 0 lets the service decide. */
export const SPEAKER_COUNTS = [1, 2, 3, 4, 5, 6, 0] as const;

export const SHORT_RECORDING_TEXT =
  '30秒以上録音すると、停止したあとに文字起こしと要約が自動で作られます。';

export interface StopDialogState {
  open: boolean;
  /** The name typed. */
  name: string;
  /** The project chosen, or null for none. */
  folderId: string | null;
  /** The recording meeting had a project when the dialog opened (no picker then). */
  meetingHasProject: boolean;
}

export interface RecordingState {
  recording: boolean;
  starting: boolean;
  /** Milliseconds since 1970. */
  startedAt: number | null;
  source: RecordingSource | null;
  /** 0 to 6; 0 is automatic. */
  numSpeakers: number;
  stopDialog: StopDialogState;
  stopping: boolean;
  /** The recording-type dialog. */
  typeDialogOpen: boolean;
  /** The project the next recording from the type dialog goes to. */
  nextFolderId: string | null;
  /** The meeting this recording made. */
  meetingId: string | null;
}

/** The meeting list as the flow needs it (the main window's `MeetingStore`). */
export interface RecordingMeetingList {
  readonly meetingsCell: Cell<MeetingData[]>;
  updateMeetings(update: Update<MeetingData[]>): MeetingData[];
  updateAndSave(fn: (list: MeetingData[]) => MeetingData[]): MeetingData[];
}

export interface RecordingFlowDeps {
  store: RecordingMeetingList;
  /** Selects a meeting in the main window (null: none). */
  selectMeeting(meetingId: string | null): void;
  /** The signed-in user's uid, or undefined. */
  accountUid(): string | undefined;
  /** Makes the minutes of a stopped recording (the main window's processing sequence). */
  processAudio?: (
    meetingId: string,
    audioPath: string,
    title?: string,
    numSpeakers?: number,
  ) => Promise<unknown>;
  /** Makes the minutes of a recorded audio file (the main window's processing sequence). */
  importAudioFile?: (path: string) => unknown;
  /** True when the failure text says the microphone may not be used. */
  isMicPermissionFailure?: (text: string) => boolean;
  footprint?: Footprint;
  isWindows?: () => boolean;
  updatePhase?: () => UpdatePhase;
  ask?: (text: string, options: AskOptions) => Promise<boolean>;
  message?: (text: string, options: MessageOptions) => Promise<void>;
  now?: () => number;
}

export interface RecordingFlow {
  getState(): RecordingState;
  subscribe(listener: () => void): () => void;
  /** True while recording or while a recording is starting (the update installer's test). */
  isRecording(): boolean;
  recordingStartedAt(): number | null;
  /**
   * Starts a recording. `fromTypeDialog` takes the project chosen for the next recording; the
   * tray and the meeting prompt start without one.
   */
  start(source: RecordingSource, fromTypeDialog?: boolean): Promise<void>;
  requestStop(from: StopFrom): Promise<void>;
  confirmStop(name: string, via: ConfirmVia): Promise<void>;
  /** Closes the stop dialog; the recording goes on. Only "録音を続ける" is recorded. */
  dismissStop(by: DismissBy): void;
  discard(): Promise<void>;
  setStopName(name: string): void;
  setStopFolder(folderId: string | null): void;
  setNumSpeakers(count: number): void;
  /** The sidebar's and project page's new-meeting action: the type dialog, or a stop request. */
  newMeeting(folderId?: string, from?: StopFrom): void;
  openRecordingType(folderId?: string): void;
  /** Closes the type dialog and forgets the project chosen for it. */
  closeRecordingType(): void;
  /** The type dialog's file choice. */
  importFile(path: string): void;
  addCapture(path: string, elapsedSec: number): void;
  /** The screenshot button: takes one and adds it; a failure reaches the caller. */
  onCapture(): Promise<void>;
  /** Tells the native side the current state and opens or closes the bar, as on a change. */
  syncNative(): void;
  /** Replaces the window's callbacks (selection, user, processing); the store stays. */
  updateDeps(next: Omit<Partial<RecordingFlowDeps>, 'store'>): void;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "2026/1/5 08:30": the local date as Japanese writes it and the hour and minute. */
export function dateTimeTitle(at: Date): string {
  return `${at.getFullYear()}/${at.getMonth() + 1}/${at.getDate()} ${two(at.getHours())}:${two(at.getMinutes())}`;
}

/** Minutes and seconds, each at least two digits, minutes not capped: 75:03. */
export function durationText(totalSec: number): string {
  const sec = Math.max(0, Math.floor(totalSec));
  return `${two(Math.floor(sec / 60))}:${two(sec % 60)}`;
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

const IDLE_NOTIFICATION: RecordingNotification = {
  recording: false,
  startedAt: null,
  source: null,
  numSpeakers: null,
};

const CLOSED_STOP_DIALOG: StopDialogState = {
  open: false,
  name: '',
  folderId: null,
  meetingHasProject: false,
};

interface MemoryStatus {
  totalGb: number;
  availableGb: number;
  lowMemMachine: boolean;
  lowAvailable: boolean;
}

interface StartAnswer {
  audioPath: string;
  audioLayout?: string | null;
  systemAudioState?: unknown;
}

function memoryQuestion(status: MemoryStatus): string {
  return [
    `メモリ残量が ${Number(status.availableGb).toFixed(1)} GB と少なめです（搭載 ${Number(status.totalGb).toFixed(0)} GB）。`,
    '録音中の問題は出ませんが、文字起こし時に重い処理が走るため、可能であれば他のアプリ（特にブラウザ・Slack・Zoom）を一度閉じてから録音を開始するのがおすすめです。',
    'このまま録音を開始しますか？',
  ].join('\n');
}

export function createRecordingFlow(given: RecordingFlowDeps): RecordingFlow {
  let deps = given;
  const footprint = deps.footprint ?? recordAppEvent;
  const windows = deps.isWindows ?? platformIsWindows;
  const phase = deps.updatePhase ?? installerPhase;
  const ask = deps.ask ?? askDialog;
  const message = deps.message ?? messageDialog;
  const now = deps.now ?? Date.now;
  const store = deps.store;

  let state: RecordingState = {
    recording: false,
    starting: false,
    startedAt: null,
    source: null,
    numSpeakers: 2,
    stopDialog: CLOSED_STOP_DIALOG,
    stopping: false,
    typeDialogOpen: false,
    nextFolderId: null,
    meetingId: null,
  };
  let discardAsking = false;
  // The recorder's start from `start_recording` to the new meeting in the list (or the
  // clean-up of its failure); a stop in that time waits for it, so that it stops a recording
  // whose meeting exists instead of leaving one "recording" behind.
  let startAnswer: Promise<unknown> | null = null;
  const listeners = new Set<() => void>();

  // What the native side was last told (undefined: nothing yet).
  let sentState: string | undefined;
  let sentBar: string | undefined;

  const showMainWindow = () =>
    invoke('show_main_window').catch((error) => console.error('show_main_window failed', error));

  const notifyNative = () => {
    const key = JSON.stringify([state.recording, state.startedAt, state.source, state.numSpeakers]);
    if (key !== sentState) {
      sentState = key;
      const payload: RecordingNotification = state.recording
        ? {
            recording: true,
            startedAt: state.startedAt,
            source: state.source,
            numSpeakers: state.numSpeakers,
          }
        : IDLE_NOTIFICATION;
      invoke('notify_recording_state', { payload }).catch((error) =>
        console.error('notify_recording_state failed', error),
      );
    }
    const barKey = JSON.stringify([state.recording, state.stopDialog.open, state.stopping]);
    if (barKey !== sentBar) {
      sentBar = barKey;
      const command =
        state.recording && !state.stopDialog.open && !state.stopping
          ? 'open_mini_recording'
          : 'close_mini_recording';
      invoke(command).then(
        () => console.log(`[mini] ${command} ok`),
        (error) => console.error(`[mini] ${command} failed`, error),
      );
    }
  };

  const set = (patch: Partial<RecordingState>) => {
    state = { ...state, ...patch };
    // The source belongs to a running recording only.
    if (!state.recording && state.source !== null) state = { ...state, source: null };
    notifyNative();
    for (const listener of [...listeners]) listener();
  };

  const recordingMeeting = (): MeetingData | undefined => {
    const list = store.meetingsCell.current;
    return (
      (state.meetingId !== null ? list.find((m) => m.id === state.meetingId) : undefined) ??
      list.find((m) => m.status === 'recording')
    );
  };

  const deleteCaptures = (meeting: MeetingData | undefined) => {
    const paths = (meeting?.captures ?? []).map((c) => c.path);
    if (paths.length === 0) return;
    invoke('delete_capture_files', { paths }).catch((error) =>
      console.error('delete_capture_files failed', error),
    );
  };

  /** Removes the recording meeting, saves, and selects the first one left. */
  const dropRecordingMeeting = (meeting: MeetingData | undefined) => {
    deleteCaptures(meeting);
    const left = meeting
      ? store.updateAndSave((list) => list.filter((m) => m.id !== meeting.id))
      : store.meetingsCell.current;
    deps.selectMeeting(left[0]?.id ?? null);
  };

  const elapsedSec = () =>
    state.startedAt === null ? 0 : Math.floor((now() - state.startedAt) / 1000);

  const showMicFailure = async (text: string) => {
    await showMainWindow();
    await message(text, { title: 'マイクを使えませんでした', kind: 'error' }).catch((e) =>
      console.error('message failed', e),
    );
  };

  const micPermissionFailure = (text: string) =>
    windows() && (deps.isMicPermissionFailure ?? micPermissionText)(text);

  const newMeeting = (audio: StartAnswer, source: RecordingSource, folderId: string | null) => {
    const at = now();
    const meeting: MeetingData = {
      id: String(at),
      title: dateTimeTitle(new Date(at)),
      date: new Date(at).toISOString().slice(0, 10),
      duration: '00:00',
      audioPath: audio.audioPath,
      status: 'recording',
      participants: [],
      source: windows() ? 'windows' : 'mac',
      recordingType: source === 'mic' ? 'offline' : 'online',
    };
    const uid = deps.accountUid();
    if (uid) meeting.accountUid = uid;
    if (folderId) meeting.folderId = folderId;
    if (typeof audio.audioLayout === 'string' && audio.audioLayout !== '')
      meeting.audioLayout = audio.audioLayout;
    return meeting;
  };

  const flow: RecordingFlow = {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    isRecording: () => state.recording || state.starting,
    recordingStartedAt: () => state.startedAt,

    async start(source, fromTypeDialog = false) {
      let folderId: string | null = null;
      if (fromTypeDialog) {
        folderId = state.nextFolderId;
        set({ nextFolderId: null });
      }
      if (phase() === 'restarting') {
        footprint('recording_start_blocked', { reason: 'update_restarting' });
        await showMainWindow();
        await message(
          '新しい版を入れています。まもなく Tesmera が起動し直すので、そのあとで録音を始めてください。',
          { title: '録音を始められません', kind: 'info' },
        ).catch((e) => console.error('message failed', e));
        return;
      }
      if (state.starting) return;
      set({ starting: true, typeDialogOpen: false });
      let added: string | undefined;
      try {
        let memory: MemoryStatus | undefined;
        try {
          memory = await invoke<MemoryStatus>('get_memory_status');
        } catch (error) {
          console.warn('get_memory_status failed:', error);
        }
        if (memory?.lowMemMachine && memory.lowAvailable) {
          await showMainWindow();
          let go = false;
          try {
            go = await ask(memoryQuestion(memory), {
              title: 'メモリ残量',
              kind: 'warning',
              okLabel: 'このまま録音',
              cancelLabel: 'やめる',
            });
          } catch (error) {
            console.error('memory confirm failed', error);
          }
          if (!go) return;
        }
        const begin = async () => {
          set({ recording: true, startedAt: now(), source });
          const audio = await invoke<StartAnswer>('start_recording', { audioSource: source });
          if (!audio || typeof audio.audioPath !== 'string')
            throw new Error('start_recording answered no audio path');
          invoke('log_meeting_prompt_event', { kind: 'recording_started', detail: source }).catch(
            () => {},
          );
          const meeting = newMeeting(audio, source, folderId);
          added = meeting.id;
          store.updateAndSave((list) => [meeting, ...list]);
          set({ meetingId: meeting.id });
          deps.selectMeeting(meeting.id);
        };
        const begun = begin().catch((error: unknown) => {
          console.error('Recording start error:', error);
          // A failed start leaves no meeting behind.
          if (added !== undefined) {
            const id = added;
            store.updateAndSave((list) => list.filter((m) => m.id !== id));
          }
          set({ recording: false, startedAt: null, meetingId: null });
          return { failed: error };
        });
        startAnswer = begun;
        const outcome = await begun.finally(() => {
          startAnswer = null;
        });
        if (outcome) {
          const text = errorText(outcome.failed);
          if (micPermissionFailure(text)) {
            await showMicFailure(text);
          } else {
            await showMainWindow();
            await message(recordingErrorText('start', text), {
              title: '録音を開始できませんでした',
              kind: 'error',
            }).catch((e) => console.error('message failed', e));
          }
        }
      } finally {
        set({ starting: false });
      }
    },

    async requestStop(from) {
      if (startAnswer) await startAnswer;
      if (!state.recording || state.stopping) return;
      if (state.stopDialog.open) {
        await showMainWindow();
        return;
      }
      const elapsed = elapsedSec();
      footprint('recording_stop_requested', { from, elapsedSec: elapsed });
      const meeting = recordingMeeting();
      if (elapsed < MIN_RECORDING_SEC) {
        set({ stopping: true });
        try {
          await invoke('stop_recording');
        } catch (error) {
          console.error('stop_recording failed', error);
        }
        set({ recording: false, startedAt: null, stopping: false, meetingId: null });
        // The audio file stays; only the meeting and its screenshots go.
        dropRecordingMeeting(meeting);
        await message(SHORT_RECORDING_TEXT, {
          title: '短い録音は保存していません',
          kind: 'info',
        }).catch((e) => console.error('message failed', e));
        return;
      }
      await showMainWindow();
      set({
        stopDialog: {
          open: true,
          name: meeting?.title || dateTimeTitle(new Date(now())),
          folderId: meeting?.folderId ?? null,
          meetingHasProject: Boolean(meeting?.folderId),
        },
      });
    },

    async confirmStop(name, via) {
      if (state.stopping || !state.recording) return;
      const chosenFolder = state.stopDialog.folderId;
      set({ stopping: true, stopDialog: CLOSED_STOP_DIALOG });
      footprint('recording_stopped', { via, numSpeakers: state.numSpeakers });
      const meeting = recordingMeeting();
      try {
        let answered: unknown;
        try {
          answered = await invoke<string>('stop_recording');
        } catch (error) {
          console.error('Recording stop error:', error);
          const text = errorText(error);
          set({ recording: false, startedAt: null, meetingId: null });
          if (micPermissionFailure(text)) {
            await showMainWindow();
            deleteCaptures(meeting);
            // Left out of the file by the next save of the list.
            if (meeting) store.updateMeetings((list) => list.filter((m) => m.id !== meeting.id));
            await message(text, { title: 'マイクを使えませんでした', kind: 'error' }).catch((e) =>
              console.error('message failed', e),
            );
          } else {
            if (meeting)
              store.updateAndSave((list) =>
                list.map((m) =>
                  m.id === meeting.id ? { ...m, status: 'error', errorMessage: text } : m,
                ),
              );
            await message(recordingErrorText('stop', text), {
              title: '録音を保存できませんでした',
              kind: 'error',
            }).catch((e) => console.error('message failed', e));
          }
          return;
        }
        const duration = durationText(elapsedSec());
        const numSpeakers = state.numSpeakers;
        set({ recording: false, startedAt: null, meetingId: null });
        if (!meeting) return;
        const path = typeof answered === 'string' && answered !== '' ? answered : meeting.audioPath;
        const title = name.trim() || meeting.title;
        const folderId = chosenFolder ?? meeting.folderId;
        store.updateAndSave((list) =>
          list.map((m) => {
            if (m.id !== meeting.id) return m;
            const next: MeetingData = {
              ...m,
              title,
              audioPath: path,
              status: 'transcribing',
              duration,
            };
            if (folderId) next.folderId = folderId;
            return next;
          }),
        );
        (deps.processAudio ?? processingProcess)(meeting.id, path, title, numSpeakers).catch(
          (error) => console.error('processAudio failed', error),
        );
      } finally {
        set({ stopping: false });
      }
    },

    dismissStop(by) {
      if (!state.stopDialog.open) return;
      if (by === 'keep') footprint('recording_stop_dismissed');
      set({ stopDialog: CLOSED_STOP_DIALOG });
    },

    async discard() {
      if (discardAsking || state.stopping) return;
      discardAsking = true;
      let yes = false;
      try {
        yes = await ask('この録音を破棄しますか？\nここまでの録音は保存されず、元に戻せません。', {
          title: '録音を破棄',
          kind: 'warning',
          okLabel: '破棄する',
          cancelLabel: '録音を続ける',
        });
      } catch (error) {
        console.error('discard confirm failed', error);
      } finally {
        discardAsking = false;
      }
      if (!yes || state.stopping) return;
      set({ stopping: true, stopDialog: CLOSED_STOP_DIALOG });
      footprint('recording_discarded');
      const meeting = recordingMeeting();
      let failure: string | undefined;
      try {
        await invoke('stop_recording');
      } catch (error) {
        console.error('Recording cancel error:', error);
        failure = errorText(error);
      }
      set({ recording: false, startedAt: null, stopping: false, meetingId: null });
      dropRecordingMeeting(meeting);
      if (failure !== undefined)
        await message('録音は停止して破棄しました。', {
          title: '録音の停止で問題がありました',
          kind: 'warning',
        }).catch((e) => console.error('message failed', e));
    },

    setStopName(name) {
      set({ stopDialog: { ...state.stopDialog, name } });
    },
    setStopFolder(folderId) {
      set({ stopDialog: { ...state.stopDialog, folderId } });
    },
    setNumSpeakers(count) {
      if (!Number.isInteger(count) || count < 0 || count > 6) return;
      if (count !== state.numSpeakers) set({ numSpeakers: count });
    },

    newMeeting(folderId, from = 'sidebar') {
      if (state.recording) {
        void flow.requestStop(from);
        return;
      }
      flow.openRecordingType(folderId);
    },
    openRecordingType(folderId) {
      set({ typeDialogOpen: true, nextFolderId: folderId ?? null });
    },
    closeRecordingType() {
      set({ typeDialogOpen: false, nextFolderId: null });
    },
    importFile(path) {
      flow.closeRecordingType();
      Promise.resolve()
        .then(() => (deps.importAudioFile ?? processingImport)(path))
        .catch((error) => console.error('importAudioFile failed', error));
    },

    addCapture(path, elapsed) {
      store.updateAndSave((list) =>
        list.map((m) => {
          if (m.status !== 'recording') return m;
          const captures = m.captures ?? [];
          if (captures.some((c) => c.path === path)) return m;
          return { ...m, captures: [...captures, { path, elapsedSec: elapsed }] };
        }),
      );
    },
    async onCapture() {
      const path = await invoke<string>('capture_screen');
      const started = state.startedAt;
      const elapsed = started === null ? 0 : Math.max(0, (now() - started) / 1000);
      flow.addCapture(path, elapsed);
    },

    syncNative() {
      sentState = undefined;
      sentBar = undefined;
      notifyNative();
    },
    updateDeps(next) {
      deps = { ...deps, ...next };
    },
  };
  return flow;
}

// The main window's flow, for views that ask for a recording without being handed it.
let activeFlow: RecordingFlow | undefined;

export function setActiveRecordingFlow(flow: RecordingFlow | undefined): void {
  activeFlow = flow;
}

/** Opens the recording-type dialog for a project (or none); while recording, asks to stop. */
export function openRecordingType(folderId?: string): void {
  if (!activeFlow) {
    console.error('openRecordingType: the main window is not ready');
    return;
  }
  activeFlow.newMeeting(folderId, folderId ? 'unknown' : 'sidebar');
}
