// What happens to a meeting after its recording stopped, after an audio file was imported or
// when the user asks for a retry: transcript, speaker names, minutes, title, Slack post,
// notification and compression, in that order. The page owns every status change; each goes
// through the store's updater and is saved with the whole list. A service that cannot be
// reached parks the meeting as "pending", and the retry loop takes it up again later.
import type { AskOptions, MessageOptions } from '../bridge/types';
import type { Footprint } from '../kit/appEventRecorder';
import { applyAutoTitle, shouldAutoTitle } from '../kit/autoTitlePolicy';
import { previousVersionCleanup, previousVersionOf } from '../kit/meetingFileSet';
import {
  PHONE_AWAITING_USER_TEXT,
  addToLedger,
  isPhoneAwaitingUser,
  removeFromLedger,
} from '../kit/phoneImportLedger';
import { nextPendingState, type PendingStep } from '../kit/pollingKit';
import { isMicPermissionFailure } from '../kit/processingErrorText';
import { durationFromRecording, isSilentRecordingText } from './keptRecording';
import { isProcessingBusy, type UpdatePhase } from '../kit/updateInstaller';
import { forgetRedoSplit, redoSplitPending, rememberRedoSplit } from './redoSplitPending';
import {
  carryOverNames,
  mergeNameSuggestions,
  withheldLabels,
} from '../meetings/SpeakerNameMatcher';
import { parseActionItems } from '../meetings/actionItems';
import { editStamp } from '../sync/signatures';
import type {
  FolderData,
  MeetingData,
  ParticipantData,
  SummaryResult,
  TranscriptionResult,
} from '../types/records';

export const PENDING_GIVE_UP_SLACK_TEXT =
  '文字起こしを完了できませんでした。アプリを開いて再試行してください。';
export const INTERRUPTED_TEXT = '処理が中断されました。リトライしてください。';
export const CANCELLED_TEXT = 'キャンセルしました';
export const MIC_FAILURE_TITLE = 'マイクを使えませんでした';
export const DEFAULT_IMPORT_TITLE = '打ち合わせ';

export const PENDING_LOOP_FIRST_MS = 5_000;
export const PENDING_LOOP_PERIOD_MS = 60_000;
export const AUTO_EXPORT_DELAY_MS = 5_000;
export const REBUILD_RETRY_GAP_MS = 1_500;

const PROCESSING_STATUSES: readonly string[] = ['transcribing', 'identifying', 'summarizing'];

/** The meeting store as the sequence uses it. */
export interface SequenceStore {
  readonly meetingsCell: { current: MeetingData[] };
  readonly foldersCell?: { current: FolderData[] };
  /** Maps the newest list and saves exactly the mapped list. */
  updateAndSave(fn: (list: MeetingData[]) => MeetingData[]): MeetingData[];
}

export interface SequenceBridge {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
}

export interface SequenceDialogs {
  ask(text: string, options?: AskOptions): Promise<boolean>;
  message(text: string, options?: MessageOptions): Promise<void>;
}

export interface AutoExportState {
  connected: boolean;
  auto_export?: boolean;
}

export interface SequenceServices {
  getNotionState(force: boolean): Promise<AutoExportState | null>;
  exportMeetingToNotion(meeting: MeetingData, folders: FolderData[]): Promise<string>;
  /** The signed-in user's uid, or undefined when signed out. */
  accountUid(): string | undefined;
  selectMeeting(id: string): void;
  isBeingDeleted(id: string): boolean;
  /** True while the sign-in screen is required and shown. */
  signInShown(): boolean;
  updatePhase(): UpdatePhase;
  isWindows(): boolean;
  footprint: Footprint;
}

export interface SequenceClock {
  now(): number;
}

export interface ProcessingDeps {
  store: SequenceStore;
  bridge: SequenceBridge;
  dialogs: SequenceDialogs;
  services: SequenceServices;
  clock?: SequenceClock;
}

export interface ProcessingSequence {
  /** Meetings whose `processAudio` or summarize-only retry is running. */
  readonly inFlight: ReadonlySet<string>;
  readonly summarizeOnly: ReadonlySet<string>;
  processAudio(
    meetingId: string,
    audioPath: string,
    title?: string,
    numSpeakers?: number,
    redoSplit?: boolean,
  ): Promise<void>;
  summarizeMeeting(
    meetingId: string,
    transcriptPath: string,
    speakerMapJson: string,
    audioPath: string,
    title?: string,
    participants?: string,
  ): Promise<void>;
  retryMeeting(meeting: MeetingData): Promise<void>;
  reprocessMeeting(meeting: MeetingData, numSpeakers?: number): Promise<void>;
  cancelProcessing(meetingId: string): Promise<void>;
  recoverAudio(meeting: MeetingData): Promise<void>;
  importAudioFile(path: string, title?: string): Promise<void>;
  scheduleAutoExport(meetingId: string): void;
  compressAfterProcessing(meetingId: string, audioPath: string): Promise<void>;
  /** One run of the pending loop; `forced` when the window came back online. */
  runPendingLoop(forced?: boolean): Promise<void>;
  /** Starts the pending loop (5 s, then every 60 s, and on "online"); answers its stop. */
  startPendingRetryLoop(): () => void;
  pendingLoopRunning(): boolean;
  /** The update installer's test: something is being processed now. */
  isProcessing(): boolean;
  /** Offers once to rebuild failed meetings whose recording is intact. */
  offerRebuildFailed(): Promise<void>;
  /** Stops the export timers. */
  dispose(): void;
}

/** The text of a failure: an error's message, a text as it is, anything else as JSON. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error === undefined || error === null) return '';
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

function without<T extends object>(value: T, ...keys: (keyof T)[]): T {
  const next = { ...value };
  for (const key of keys) delete next[key];
  return next;
}

/** The meeting's non-empty participant names, joined by ", ". */
export function participantNames(meeting: Pick<MeetingData, 'participants'> | undefined): string {
  return (meeting?.participants ?? [])
    .map((p) => p?.name)
    .filter((name): name is string => typeof name === 'string' && name.trim() !== '')
    .join(', ');
}

/** How many meetings are being processed ("pending" does not count). */
export function processingCount(meetings: readonly Pick<MeetingData, 'status'>[]): number {
  return meetings.filter((m) => PROCESSING_STATUSES.includes(m.status)).length;
}

/** "done" with minutes that are not blank. */
export function isNotionExportable(meeting: MeetingData | undefined): boolean {
  return !!meeting && meeting.status === 'done' && (meeting.summaryMarkdown ?? '').trim() !== '';
}

/** The title an imported file gets: its name without folder and without its last extension. */
export function importTitle(path: string, title?: string): string {
  if (title !== undefined && title.trim() !== '') return title;
  const base = path.split(/[\\/]/).pop() ?? '';
  const dot = base.lastIndexOf('.');
  const stem = dot >= 0 ? base.slice(0, dot) : base;
  return stem !== '' ? stem : DEFAULT_IMPORT_TITLE;
}

function utcDate(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

function isPhoneRecordingUntranscribed(m: MeetingData): boolean {
  return (
    m.source === 'iphone' &&
    !!m.cloudRecordingId &&
    !m.transcriptPath &&
    m.userRequestedProcessing !== true
  );
}

export interface NormalisedMeetings {
  meetings: MeetingData[];
  /** Whether some status or error text changed (the list is then saved once). */
  changed: boolean;
  /** Phone recordings to add to the given-up ledger. */
  gaveUp: string[];
}

/**
 * A freshly loaded list as it must be after the application stopped mid-way: an untranscribed
 * phone recording waits for the user, a transcription that was cut short is retried, and every
 * other interrupted step is an error the user can retry. When the recorder still runs (only the
 * page was loaded again), the newest recording meeting is that recording and stays as it is.
 */
export function normaliseLoadedMeetings(
  loaded: readonly MeetingData[],
  recordingRunning = false,
): NormalisedMeetings {
  const gaveUp: string[] = [];
  let changed = false;
  // New recordings go to the front of the list.
  const running = recordingRunning ? loaded.find((m) => m.status === 'recording') : undefined;
  const meetings = loaded.map((m) => {
    let next = m;
    if (m === running) {
      // still recording
    } else if (
      isPhoneRecordingUntranscribed(m) &&
      !isPhoneAwaitingUser(m) &&
      ['pending', 'error', 'transcribing'].includes(m.status)
    ) {
      next = without(
        { ...m, status: 'error', errorMessage: PHONE_AWAITING_USER_TEXT },
        'pendingRetries',
        'nextRetryAt',
      );
      if (m.status !== 'transcribing') gaveUp.push(m.cloudRecordingId!);
    } else if (m.status === 'transcribing' && !!m.audioPath && m.source !== 'iphone') {
      next = without({ ...m, status: 'pending' }, 'nextRetryAt');
    } else if (['recording', ...PROCESSING_STATUSES].includes(m.status)) {
      next = without(
        { ...m, status: 'error', errorMessage: m.errorMessage || INTERRUPTED_TEXT },
        'pendingRetries',
        'nextRetryAt',
      );
    }
    if (next.status !== m.status || next.errorMessage !== m.errorMessage) changed = true;
    return next;
  });
  return { meetings, changed, gaveUp };
}

export function createProcessingSequence(deps: ProcessingDeps): ProcessingSequence {
  const { store, bridge, dialogs, services } = deps;
  const now = () => (deps.clock ?? Date).now();
  const footprint: Footprint = (kind, detail) => {
    try {
      services.footprint(kind, detail);
    } catch {
      // Events are a record, never a reason to stop.
    }
  };
  const quiet = (name: string, args: Record<string, unknown>) => {
    bridge.invoke(name, args).catch((error) => console.error(`${name} failed`, error));
  };

  const inFlight = new Set<string>();
  const summarizeOnly = new Set<string>();
  const exportTimers = new Map<string, ReturnType<typeof setTimeout>>();
  let loopGoing = false;
  let loopRunning = false;
  let wasOffline = false;
  let rebuildOffered = false;

  const find = (id: string) => store.meetingsCell.current.find((m) => m.id === id);
  const patch = (id: string, fn: (m: MeetingData) => MeetingData) =>
    store.updateAndSave((list) => list.map((m) => (m.id === id ? fn(m) : m)));

  const giveUpPhone = (cloudId: string, msg: string) => {
    addToLedger('gaveUp', cloudId);
    quiet('cloudkit_log_react', { msg: msg + cloudId });
  };

  async function summarizeMeeting(
    meetingId: string,
    transcriptPath: string,
    speakerMapJson: string,
    audioPath: string,
    title?: string,
    participants?: string,
  ): Promise<void> {
    // A run that starts again carries no error of an earlier one.
    patch(meetingId, (m) => without({ ...m, status: 'summarizing' }, 'errorMessage'));
    let result: SummaryResult;
    try {
      result = await bridge.invoke<SummaryResult>('summarize_transcript', {
        transcriptPath,
        speakerMapJson,
        participants: participants ?? '',
      });
    } catch (error) {
      const text = errorText(error);
      patch(meetingId, (m) =>
        without({ ...m, status: 'done', transcriptPath, summaryError: text }, 'errorMessage'),
      );
      quiet('notify_meeting_finished', {
        title: title ?? '',
        kind: 'summary_failed',
        actionItems: 0,
      });
      return;
    }
    const summary = typeof result?.summary === 'string' ? result.summary : '';
    patch(meetingId, (m) =>
      without(
        {
          ...m,
          status: 'done',
          summaryMarkdown: summary,
          transcriptPath,
          summaryPath: result?.summary_path,
        },
        'summaryError',
        'errorMessage',
      ),
    );
    if (shouldAutoTitle(find(meetingId), summary)) void autoTitle(meetingId, summary);
    quiet('send_notification', { summary, audioPath, meetingTitle: title ?? '' });
    let actionItems = 0;
    try {
      actionItems = parseActionItems(summary).items.length;
    } catch {
      // A summary the parser cannot read has no countable tasks.
    }
    quiet('notify_meeting_finished', { title: title ?? '', kind: 'done', actionItems });
  }

  async function autoTitle(meetingId: string, summary: string): Promise<void> {
    let generated: unknown;
    try {
      generated = await bridge.invoke<string>('generate_meeting_title', { summary });
    } catch (error) {
      console.warn('generate_meeting_title failed', error);
      footprint('auto_title', { ok: false });
      return;
    }
    const title = typeof generated === 'string' ? generated.trim() : '';
    footprint('auto_title', { ok: title !== '' });
    if (title === '') return;
    if (applyAutoTitle(store.meetingsCell.current, meetingId, title) === store.meetingsCell.current)
      return;
    let changed = false;
    store.updateAndSave((list) => {
      const next = applyAutoTitle(list, meetingId, title);
      if (next === list) return list;
      changed = true;
      return next.map((m) =>
        m.id === meetingId ? { ...m, transcriptUpdatedAt: editStamp(m, now()) } : m,
      );
    });
    if (changed) scheduleAutoExport(meetingId);
  }

  async function processAudio(
    meetingId: string,
    audioPath: string,
    title?: string,
    numSpeakers?: number,
    redoSplit?: boolean,
  ): Promise<void> {
    if (inFlight.has(meetingId)) {
      console.warn('processAudio skipped (already in flight): ' + meetingId);
      return;
    }
    inFlight.add(meetingId);
    // A re-split that did not finish stays one on every retry path.
    const split = redoSplit === true || redoSplitPending(meetingId);
    if (split) rememberRedoSplit(meetingId);
    try {
      patch(meetingId, (m) =>
        without(
          numSpeakers === undefined
            ? { ...m, status: 'transcribing' }
            : { ...m, status: 'transcribing', numSpeakers },
          'errorMessage',
        ),
      );
      const meeting = find(meetingId);
      const args: Record<string, unknown> = {
        audioPath,
        noDiarize: false,
        numSpeakers: numSpeakers ?? 0,
        altDiarize: split,
        meetingId,
      };
      if (meeting?.audioLayout) args.audioLayout = meeting.audioLayout;
      if (split) {
        const prev = meeting?.transcriptPath || previousVersionOf(meeting)?.transcriptPath;
        if (prev) args.prevTranscriptPath = prev;
      }
      const result = await bridge.invoke<TranscriptionResult>('transcribe_only', args);

      footprint('transcribed');
      patch(meetingId, (m) => {
        const next = without(
          { ...m, transcribedLocally: result?.transcribedLocally === true },
          'pendingRetries',
        );
        const duration = durationFromRecording(m.duration, result?.durationSecs);
        return duration === undefined ? next : { ...next, duration };
      });

      const speakers = Array.isArray(result?.speakers) ? result.speakers : [];
      if (speakers.length === 0) {
        await summarizeMeeting(
          meetingId,
          result.transcript_path,
          '',
          audioPath,
          title,
          participantNames(find(meetingId)),
        );
      } else {
        patch(meetingId, (m) => without({ ...m, status: 'identifying' }, 'errorMessage'));

        let names: Record<string, string> = {};
        for (const s of speakers) {
          const suggested = typeof s.suggestedName === 'string' ? s.suggestedName.trim() : '';
          if (suggested !== '') names[s.id] = suggested;
        }
        const previous = previousVersionOf(find(meetingId)) as
          { embeddingsPath?: string; participants?: ParticipantData[] } | undefined;
        if (split && result.embeddingsPath && previous?.embeddingsPath) {
          try {
            const labelMap = await bridge.invoke<Record<string, string>>('map_speaker_labels', {
              oldEmbeddingsPath: previous.embeddingsPath,
              newEmbeddingsPath: result.embeddingsPath,
            });
            const before = (Array.isArray(previous.participants) ? previous.participants : []).map(
              (p) => ({ name: p.name, originalName: p.originalName ?? p.id }),
            );
            names = mergeNameSuggestions(
              names,
              carryOverNames(before, labelMap ?? {}),
              withheldLabels(before, labelMap ?? {}),
            );
          } catch (error) {
            console.warn('話者名の引き継ぎに失敗 (新しいラベルのまま継続):', error);
          }
        }

        const named = (label: string) =>
          Object.hasOwn(names, label) && names[label] !== '' ? names[label] : undefined;
        const speakerMapJson = Object.keys(names).length > 0 ? JSON.stringify(names) : '';
        const participantsText = Object.values(names)
          .filter((n) => n !== '')
          .join(', ');
        const participants = speakers.map((s) => {
          const name = named(s.id);
          const p: ParticipantData = { id: s.id, name: name ?? s.id, originalName: s.id };
          if (s.ambiguousCandidates !== undefined) p.ambiguousCandidates = s.ambiguousCandidates;
          if (name !== undefined) p.suggestedName = name;
          return p;
        });
        patch(meetingId, (m) => {
          const next: MeetingData = {
            ...m,
            participants,
            transcriptPath: result.transcript_path,
          };
          if (result.embeddingsPath) next.embeddingsPath = result.embeddingsPath;
          else delete next.embeddingsPath;
          return next;
        });

        if (speakerMapJson !== '' && result.embeddingsPath) {
          try {
            await bridge.invoke('save_speaker_profiles', {
              speakerMapJson,
              embeddingsPath: result.embeddingsPath,
            });
          } catch (error) {
            console.error('声紋プロファイル保存エラー:', error);
          }
        }
        await summarizeMeeting(
          meetingId,
          result.transcript_path,
          speakerMapJson,
          audioPath,
          title,
          participantsText,
        );
      }

      forgetRedoSplit(meetingId);
      finishProcessing(meetingId, audioPath);
    } catch (error) {
      handleFailure(meetingId, title, errorText(error));
    } finally {
      inFlight.delete(meetingId);
    }
  }

  function handleFailure(meetingId: string, title: string | undefined, text: string): void {
    if (text.startsWith('OFFLINE_PENDING')) {
      let step: PendingStep<MeetingData> | undefined;
      store.updateAndSave((list) =>
        list.map((m) => {
          if (m.id !== meetingId) return m;
          step = nextPendingState(m, now());
          return step.meeting;
        }),
      );
      if (step?.capped) {
        quiet('send_notification', {
          summary: PENDING_GIVE_UP_SLACK_TEXT,
          audioPath: '',
          meetingTitle: title ?? null,
        });
        if (step.giveUpCloudId)
          giveUpPhone(step.giveUpCloudId, 'gave up after pending cap (manual retry only): ');
      }
    } else {
      patch(meetingId, (m) => ({ ...m, status: 'error', errorMessage: text }));
      quiet('notify_meeting_finished', { title: title ?? '', kind: 'failed', actionItems: 0 });
      if (
        services.isWindows() &&
        (isMicPermissionFailure(text) || text.includes('SILENT_RECORDING') || text.includes('無音'))
      ) {
        dialogs
          .message(text, { title: MIC_FAILURE_TITLE, kind: 'error' })
          .catch((error) => console.error('message dialog failed', error));
      }
      const cloudId = find(meetingId)?.cloudRecordingId;
      if (cloudId) giveUpPhone(cloudId, 'gave up (manual retry only): ');
    }
    // A meeting parked for a later try is not an error of the page.
    if (text.startsWith('OFFLINE_PENDING')) console.warn('Processing error:', text);
    else console.error('Processing error:', text);
  }

  // Whatever way a meeting reached "done" (a whole run or a summary-only retry), the same steps
  // follow, so that no path keeps the uncompressed recording for good.
  function finishProcessing(meetingId: string, audioPath: string): void {
    footprint('summary_applied');
    scheduleAutoExport(meetingId);
    void compressAfterProcessing(meetingId, audioPath);
  }

  async function compressAfterProcessing(meetingId: string, audioPath: string): Promise<void> {
    try {
      const compressed = await bridge.invoke<string>('compress_finished_audio', { audioPath });
      if (typeof compressed !== 'string' || compressed === '') return;
      patch(meetingId, (m) => ({ ...m, audioPath: compressed }));
      footprint('audio_compressed');
    } catch (error) {
      console.warn('compress_finished_audio failed', error);
    }
  }

  function scheduleAutoExport(meetingId: string): void {
    const running = exportTimers.get(meetingId);
    if (running !== undefined) clearTimeout(running);
    exportTimers.set(
      meetingId,
      setTimeout(() => {
        exportTimers.delete(meetingId);
        void autoExport(meetingId);
      }, AUTO_EXPORT_DELAY_MS),
    );
  }

  async function autoExport(meetingId: string): Promise<void> {
    if (!isNotionExportable(find(meetingId))) return;
    let state: AutoExportState | null;
    try {
      state = await services.getNotionState(false);
    } catch (error) {
      console.warn('getNotionState failed', error);
      return;
    }
    if (!state?.connected || state.auto_export !== true) return;
    const meeting = find(meetingId);
    if (!meeting) return;
    try {
      await services.exportMeetingToNotion(meeting, store.foldersCell?.current ?? []);
      footprint('notion_exported', { auto: true });
    } catch (error) {
      footprint('notion_export_failed', { auto: true, err: errorText(error).slice(0, 40) });
    }
  }

  async function retryMeeting(given: MeetingData): Promise<void> {
    const id = given.id;
    if (services.isBeingDeleted(id)) return;
    let meeting = find(id) ?? given;
    if (meeting.cloudRecordingId) removeFromLedger('gaveUp', meeting.cloudRecordingId);
    if (isPhoneRecordingUntranscribed(meeting)) {
      patch(id, (m) => ({ ...m, userRequestedProcessing: true }));
      meeting = { ...meeting, userRequestedProcessing: true };
    }
    if (inFlight.has(id)) {
      footprint('retry_reattached');
      const status = summarizeOnly.has(id) ? 'summarizing' : 'transcribing';
      patch(id, (m) => without({ ...m, status }, 'errorMessage'));
      return;
    }
    footprint('retry_clicked', { status: meeting.status, hasTranscript: !!meeting.transcriptPath });
    if (meeting.status === 'pending') {
      patch(id, (m) => without(m, 'pendingRetries', 'nextRetryAt'));
      return processAudio(id, meeting.audioPath, meeting.title, meeting.numSpeakers ?? 0);
    }
    if (meeting.transcriptPath) {
      inFlight.add(id);
      summarizeOnly.add(id);
      try {
        await summarizeMeeting(
          id,
          meeting.transcriptPath,
          '',
          meeting.audioPath,
          meeting.title,
          participantNames(meeting),
        );
        finishProcessing(id, meeting.audioPath);
      } finally {
        inFlight.delete(id);
        summarizeOnly.delete(id);
      }
      return;
    }
    return processAudio(id, meeting.audioPath, meeting.title, meeting.numSpeakers ?? 0);
  }

  async function reprocessMeeting(given: MeetingData, numSpeakers?: number): Promise<void> {
    const id = given.id;
    const cleanup = previousVersionCleanup(store.meetingsCell.current, id);
    if (cleanup) quiet('delete_meeting_files', { ...cleanup });
    patch(id, (m) => {
      const next = without({ ...m, transcribedLocally: false }, 'summaryError');
      if (m.status === 'done' && m.transcriptPath) {
        next.previousVersion = {
          transcriptPath: m.transcriptPath,
          summaryPath: m.summaryPath,
          summaryMarkdown: m.summaryMarkdown,
          participants: m.participants,
          embeddingsPath: m.embeddingsPath,
          savedAt: now(),
        };
      }
      return next;
    });
    const meeting = find(id) ?? given;
    return processAudio(id, meeting.audioPath, meeting.title, numSpeakers, true);
  }

  async function cancelProcessing(meetingId: string): Promise<void> {
    footprint('processing_cancel_clicked');
    let yes = false;
    try {
      yes = await dialogs.ask(
        'この議事録の処理を中止しますか？\n録音は残るので、あとから「文字起こしからリトライ」で作り直せます。',
        { title: '処理を中止', kind: 'warning', okLabel: '中止する', cancelLabel: '処理を続ける' },
      );
    } catch (error) {
      console.error('ask failed', error);
    }
    if (!yes) return;
    footprint('processing_cancelled');
    patch(meetingId, (m) => ({ ...m, status: 'error', errorMessage: CANCELLED_TEXT }));
  }

  async function recoverAudio(meeting: MeetingData): Promise<void> {
    const recovered = await bridge.invoke<string>('recover_recording', {
      audioPath: meeting.audioPath,
    });
    if (typeof recovered !== 'string' || recovered === '')
      throw new Error('recover_recording answered no audio path');
    footprint('recording_recovered', { from: meeting.status });
    patch(meeting.id, (m) => without({ ...m, audioPath: recovered }, 'audioLayout'));
  }

  async function importAudioFile(path: string, title?: string): Promise<void> {
    const at = now();
    // Two files imported within the same millisecond still get ids of their own.
    let stamp = at;
    while (find(String(stamp))) stamp += 1;
    const id = String(stamp);
    const meeting: MeetingData = {
      id,
      title: importTitle(path, title),
      date: utcDate(at),
      duration: '',
      audioPath: path,
      status: 'transcribing',
      participants: [],
    };
    const uid = services.accountUid();
    if (uid) meeting.accountUid = uid;
    store.updateAndSave((list) => [meeting, ...list]);
    services.selectMeeting(id);
    return processAudio(id, path);
  }

  const pendingWithAudio = (m: MeetingData) => m.status === 'pending' && !!m.audioPath;

  async function runPendingLoop(forced = false): Promise<void> {
    if (loopGoing || services.signInShown()) return;
    if (!store.meetingsCell.current.some(pendingWithAudio)) return;
    loopGoing = true;
    try {
      let online: unknown;
      try {
        online = await bridge.invoke<boolean>('check_processing_online');
      } catch (error) {
        console.warn('check_processing_online failed', error);
        return;
      }
      if (online !== true) {
        wasOffline = true;
        return;
      }
      const cameBack = wasOffline;
      wasOffline = false;
      const isDue = (m: MeetingData) =>
        pendingWithAudio(m) &&
        (forced || cameBack || typeof m.nextRetryAt !== 'number' || now() >= m.nextRetryAt);
      const due = store.meetingsCell.current.filter(isDue);
      if (due.length === 0 || services.updatePhase() === 'restarting') return;
      loopRunning = true;
      try {
        for (const { id } of due) {
          if (services.signInShown()) break;
          const meeting = find(id);
          if (!meeting || !isDue(meeting)) continue;
          await processAudio(id, meeting.audioPath, meeting.title, meeting.numSpeakers ?? 0);
        }
      } finally {
        loopRunning = false;
      }
    } finally {
      loopGoing = false;
    }
  }

  function startPendingRetryLoop(): () => void {
    const run = (forced: boolean) => {
      runPendingLoop(forced).catch((error) => console.error('pending retry loop failed', error));
    };
    let interval: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      run(false);
      interval = setInterval(() => run(false), PENDING_LOOP_PERIOD_MS);
    }, PENDING_LOOP_FIRST_MS);
    const onOnline = () => run(true);
    window.addEventListener('online', onOnline);
    return () => {
      clearTimeout(first);
      if (interval !== undefined) clearInterval(interval);
      window.removeEventListener('online', onOnline);
    };
  }

  async function offerRebuildFailed(): Promise<void> {
    if (rebuildOffered) return;
    const candidates = store.meetingsCell.current.filter(
      (m) => m.status === 'error' && !!m.audioPath && !isPhoneAwaitingUser(m),
    );
    if (candidates.length === 0) return;
    rebuildOffered = true;
    try {
      if ((await bridge.invoke<boolean>('was_mic_restart_launch')) === true) return;
    } catch (error) {
      console.warn('was_mic_restart_launch failed', error);
    }
    const kept: MeetingData[] = [];
    for (const m of candidates) {
      try {
        const spool = await bridge.invoke<boolean>('recording_spool_exists', {
          audioPath: m.audioPath,
        });
        if (spool !== false) continue;
        const exists = await bridge.invoke<boolean>('file_exists', { path: m.audioPath });
        if (exists !== true) continue;
        // A recording cut off by a crash first gets a header that covers all its samples; one
        // that never got a sample is shown as silent instead of being offered.
        const silent = await bridge.invoke('recover_recording', { audioPath: m.audioPath }).then(
          () => '',
          (error) => (isSilentRecordingText(errorText(error)) ? errorText(error) : ''),
        );
        if (silent === '') kept.push(m);
        else patch(m.id, (x) => ({ ...x, errorMessage: silent }));
      } catch (error) {
        console.warn('rebuild check failed', error);
      }
    }
    if (kept.length === 0) return;
    let yes = false;
    try {
      yes = await dialogs.ask(
        `処理できなかった録音が ${kept.length} 件あります。録音は残っているので、まとめて作り直せます。`,
        {
          title: '作り直しますか？',
          kind: 'info',
          okLabel: 'まとめて作り直す',
          cancelLabel: 'あとで',
        },
      );
    } catch (error) {
      console.error('ask failed', error);
    }
    if (!yes) return;
    for (const m of kept) {
      retryMeeting(find(m.id) ?? m).catch((error) => console.error('retry failed', error));
      await new Promise((resolve) => setTimeout(resolve, REBUILD_RETRY_GAP_MS));
    }
  }

  return {
    inFlight,
    summarizeOnly,
    processAudio,
    summarizeMeeting,
    retryMeeting,
    reprocessMeeting,
    cancelProcessing,
    recoverAudio,
    importAudioFile,
    scheduleAutoExport,
    compressAfterProcessing,
    runPendingLoop,
    startPendingRetryLoop,
    pendingLoopRunning: () => loopRunning,
    isProcessing: () =>
      isProcessingBusy({
        inFlight,
        pendingLoopRunning: loopRunning,
        phoneImportBusy: false,
        meetings: store.meetingsCell.current,
      }),
    offerRebuildFailed,
    dispose() {
      for (const timer of exportTimers.values()) clearTimeout(timer);
      exportTimers.clear();
    },
  };
}

// The main window's sequence, for the recording flow and the dialogs that start processing
// without being handed it.
let active: ProcessingSequence | undefined;

export function setActiveProcessingSequence(sequence: ProcessingSequence | undefined): void {
  active = sequence;
}

export function activeProcessingSequence(): ProcessingSequence | undefined {
  return active;
}

/** Processes a meeting's recording with the main window's sequence (see `ProcessingSequence`). */
export function processAudio(
  meetingId: string,
  audioPath: string,
  title?: string,
  numSpeakers?: number,
  redoSplit?: boolean,
): Promise<void> {
  if (!active) return Promise.reject(new Error('processing sequence not ready'));
  return active.processAudio(meetingId, audioPath, title, numSpeakers, redoSplit);
}

/** Adds a meeting for an audio file, selects it and processes it with the main window's sequence. */
export function importAudioFile(path: string, title?: string): Promise<void> {
  if (!active) return Promise.reject(new Error('processing sequence not ready'));
  return active.importAudioFile(path, title);
}
