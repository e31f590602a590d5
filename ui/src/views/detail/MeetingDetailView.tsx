// One meeting: the header with its title, project and menu, the participants, and a body that
// follows the meeting's status. Every change goes back to the meeting store as a whole meeting.
import { Suspense, useEffect, useRef, useState } from 'react';
import { openUrl } from '../../bridge';
import { ask, message } from '../../bridge/dialog';
import { useMainAppServices } from '../../app/mainAppServices';
import { createSerialChain } from '../../kit/meetingHelpers';
import type { SearchJump } from '../../meetings/meetingSearch';
import { ModalFrame } from '../../recording/ModalFrame';
import type { FolderData, MeetingData, ParticipantData } from '../../types/records';
import { ActionsMenu, DetailHeader, type MenuEntry } from './DetailHeader';
import { DoneBody } from './done/DoneBody';
import { firstUnnamedParticipant } from './done/finishingChecklist';
import { hasSpeakerSamples } from './naming/speakerSamples';
import { type NamingContext, removeSpeaker, renameSpeaker } from './naming/namingOperations';
import { type OpenRequest, SpeakerNamingPanel } from './naming/SpeakerNamingPanel';
import { MeetingSharePopover } from '../../connections/SharePopovers';
import { NotesEditor } from './lazyParts';
import { RESPLIT_QUESTION, ResplitCard } from './ResplitCard';
import { canRevertSplit, initialSplitCount, revertSpeakerSplit } from './speakerSplit';
import {
  ErrorBody,
  PendingBody,
  PROCESSING_STATUSES,
  ProcessingBody,
  RecordingHeadBody,
} from './statusBodies';
import { buildCarryOverDigest, closePromise } from '../../meetings/CarryOverDigest';
import { writeSummary } from './done/summaryWrite';
import { CarryOverCard } from '../project/CarryOverCard';
import { useUploadProgress } from './uploadProgress';
import { type MeetingReads, useMeetingReads } from './useMeetingReads';

export interface MeetingDetailViewProps {
  meeting: MeetingData;
  folders: FolderData[];
  onBack?(): void;
  onUpdate(meeting: MeetingData): void;
  onUpdateNotes(meetingId: string, notes: string): void;
  /** Stamps the meeting; settles once the stamp is saved (a transcript's save waits for it). */
  onTranscriptEdited(meetingId: string): Promise<void> | void;
  onDelete(meeting: MeetingData): void;
  onRetry?(meeting: MeetingData): void;
  /** Rebuilds the recording from its spools; rejects with the failure. */
  onRecoverAudio?(meeting: MeetingData): Promise<void>;
  onReprocess?(meeting: MeetingData, numSpeakers?: number): void;
  onCancelProcessing?(meeting: MeetingData): void;
  /** Present only while Notion is connected; answers the page address. */
  onExportNotion?: (meeting: MeetingData) => Promise<string>;
  /** Takes a screenshot for the recording meeting; rejects when it could not. */
  onCapture?(): Promise<void>;
  recordingStartedAt: number | null;
  /** The search hit to land on; `onSearchJumpHandled` is called once it was shown. */
  searchJump: SearchJump | null;
  onSearchJumpHandled?: () => void;
  onCreateFolder(name: string): FolderData | undefined;
  doneCount: number;
  projectMeetings: MeetingData[];
  /** Opens another meeting (from the carry-over card while recording). */
  onSelectMeeting?(meetingId: string): void;
}

export const NOTION_EXPORTED_TEXT = 'Notion に書き出しました。';
export const NOTION_FAILED_TEXT =
  'Notion に書き出せませんでした。設定 > 連携 で接続を確かめてください。';
export const DELETE_QUESTION = 'この議事録を削除しますか？';

const NO_AUDIO_PHONE = 'このパソコンには録音の音声が無いため、話した言葉から選んでください。';
const NO_AUDIO_LEFT =
  'このパソコンには録音の音声が残っていないため、話した言葉から選んでください。';

// Profile saves of the whole page run one after another, in the order names were given.
const profileSaves = createSerialChain();

/** One participant per distinct name: the chip stands for everyone bearing it. */
function onePerName(participants: readonly ParticipantData[]): ParticipantData[] {
  const seen = new Set<string>();
  return participants.filter((p) => {
    if (seen.has(p.name)) return false;
    seen.add(p.name);
    return true;
  });
}

interface Latest {
  meeting: MeetingData;
  reads: MeetingReads;
  props: MeetingDetailViewProps;
}

/** The naming operations' view of the detail: always the newest meeting, reads and callbacks. */
function namingContext(
  first: Latest,
  setParticipants: (participants: ParticipantData[]) => void,
): NamingContext & { update(latest: Latest): void } {
  let latest = first;
  return {
    update: (next) => {
      latest = next;
    },
    meeting: () => latest.meeting,
    updateMeeting: (changed) => {
      latest = { ...latest, meeting: changed };
      setParticipants(changed.participants);
      latest.props.onUpdate(changed);
    },
    shownTranscript: () => latest.reads.transcript,
    setShownTranscript: (text) => latest.reads.setTranscript(text),
    quotesTranscriptInUse: () => latest.reads.quotesWanted,
    setQuotesTranscript: (text) => latest.reads.setQuotesTranscript(text),
    speakerSamples: () => latest.reads.speakerSamples,
    serial: profileSaves,
    onTranscriptEdited: (meetingId) => latest.props.onTranscriptEdited(meetingId),
  };
}

async function exportToNotion(run: () => Promise<string>) {
  let url: string;
  try {
    url = await run();
  } catch (error) {
    console.error('notion export failed', error);
    await message(NOTION_FAILED_TEXT, { title: '書き出せませんでした', kind: 'warning' }).catch(
      () => {},
    );
    return;
  }
  const open = await ask(NOTION_EXPORTED_TEXT, {
    title: '書き出しました',
    okLabel: 'Notion で開く',
    cancelLabel: '閉じる',
  }).catch(() => false);
  if (open && typeof url === 'string' && url !== '')
    openUrl(url).catch((error) => console.error('open url failed', error));
}

export function MeetingDetailView(props: MeetingDetailViewProps) {
  const { meeting, onUpdate } = props;
  const { id, status } = meeting;
  const hasSummary = (meeting.summaryMarkdown ?? '').trim() !== '';

  // Kept while other meetings are shown: the title hint and the re-split card.
  const [hint, setHint] = useState(false);
  const [resplit, setResplit] = useState<{ open: boolean; count: number }>({
    open: false,
    count: 2,
  });

  // Per meeting: started afresh when another meeting is shown.
  const [shownId, setShownId] = useState(id);
  const [transcriptOpen, setTranscriptOpen] = useState(!hasSummary);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [participants, setParticipants] = useState(meeting.participants);
  const [participantsSeen, setParticipantsSeen] = useState(meeting.participants);
  const [openRequest, setOpenRequest] = useState<OpenRequest | null>(null);
  const participantsRef = useRef<HTMLDivElement>(null);
  const services = useMainAppServices();
  if (shownId !== id) {
    setShownId(id);
    setTranscriptOpen(!hasSummary);
    setDeleteOpen(false);
  }
  if (participantsSeen !== meeting.participants) {
    setParticipantsSeen(meeting.participants);
    setParticipants(meeting.participants);
  }

  // A jump to a transcript hit opens the transcript: its read starts with the first render
  // rather than after the section has opened, a render later.
  const jumpToTranscript = props.searchJump?.source === 'transcript';
  const reads = useMeetingReads(meeting, transcriptOpen || !hasSummary || jumpToTranscript);
  const progress = useUploadProgress(id, status === 'transcribing');

  // What the naming operations read after an await: the newest meeting and reads.
  const [naming] = useState(() => namingContext({ meeting, reads, props }, setParticipants));
  useEffect(() => {
    naming.update({ meeting, reads, props });
  });

  const done = status === 'done';
  // Only finished minutes have sections to land in; any other meeting lets the jump go.
  const { searchJump, onSearchJumpHandled } = props;
  useEffect(() => {
    if (searchJump && !done) onSearchJumpHandled?.();
  }, [searchJump, done, onSearchJumpHandled]);
  const canRediarize = done && reads.audioExists && props.onReprocess !== undefined;

  const menu: MenuEntry[] = [];
  if (canRediarize)
    menu.push({
      label: '話者を分け直す…',
      run: () => setResplit({ open: true, count: initialSplitCount(meeting) }),
    });
  if (canRevertSplit(meeting))
    menu.push({
      label: '前の分け方に戻す',
      run: () => {
        const reverted = revertSpeakerSplit(meeting, Date.now());
        reads.setTranscript(null);
        naming.updateMeeting(reverted);
      },
    });
  const reprocess = props.onReprocess;
  if (done && meeting.transcribedLocally && reprocess)
    menu.push({ label: 'オンラインで再処理', run: () => reprocess(meeting) });
  const exportNotion = props.onExportNotion;
  if (done && exportNotion && hasSummary)
    menu.push({
      label: 'Notion に書き出す',
      run: () => void exportToNotion(() => exportNotion(meeting)),
    });
  menu.push({
    label: '議事録を削除…',
    separated: true,
    danger: true,
    run: () => setDeleteOpen(true),
  });

  const confirmResplit = async () => {
    const yes = await ask(RESPLIT_QUESTION).catch(() => false);
    if (!yes) return;
    reprocess?.(meeting, resplit.count);
    setResplit((r) => ({ ...r, open: false }));
  };

  const notesPlaceholder = status === 'recording' ? '会議中のメモを入力...' : undefined;
  const notes = (
    <Suspense key={`notes-${id}`} fallback={null}>
      <NotesEditor
        meetingId={id}
        notes={meeting.notes}
        onChange={props.onUpdateNotes}
        placeholder={notesPlaceholder}
      />
    </Suspense>
  );

  // The notes editor keeps its key in one parent whatever the status, so a status change
  // does not make a second editor for the same meeting.
  const body = [];
  if (status === 'recording') {
    body.push(
      <RecordingHeadBody
        key="recording"
        recordingStartTime={props.recordingStartedAt}
        onCapture={props.onCapture}
      />,
    );
    // A project's first meeting shows the card too, with its placeholder.
    if (meeting.folderId) {
      const projectMeetings = props.projectMeetings;
      body.push(
        <CarryOverCard
          key="carry-over"
          digest={buildCarryOverDigest(projectMeetings)}
          onSelectMeeting={props.onSelectMeeting}
          onClosePromise={(p) =>
            closePromise(projectMeetings, p, (m) =>
              writeSummary(m, m.summaryMarkdown ?? '', onUpdate),
            )
          }
        />,
      );
    }
    body.push(notes);
  } else if (PROCESSING_STATUSES.includes(status)) {
    const cancel = props.onCancelProcessing;
    body.push(
      notes,
      <ProcessingBody
        key="processing"
        status={status}
        progress={progress}
        onCancel={cancel ? () => cancel(meeting) : undefined}
      />,
    );
  } else if (status === 'pending') {
    const retry = props.onRetry;
    body.push(
      notes,
      <PendingBody
        key="pending"
        audioExists={reads.audioExists}
        onRetry={retry ? () => retry(meeting) : undefined}
      />,
    );
  } else if (status === 'error') {
    const retry = props.onRetry;
    const recover = props.onRecoverAudio;
    body.push(
      notes,
      <ErrorBody
        key={`error-${id}`}
        meeting={meeting}
        audioExists={reads.audioExists}
        spoolExists={reads.spoolExists}
        onRetry={retry ? () => retry(meeting) : undefined}
        onRecoverAudio={recover ? () => recover(meeting) : undefined}
        onRecovered={reads.markRecovered}
      />,
    );
  } else if (done) {
    const retry = props.onRetry;
    body.push(
      <DoneBody
        key="done"
        meeting={meeting}
        participants={participants}
        reads={reads}
        transcriptOpen={transcriptOpen}
        onTranscriptOpen={setTranscriptOpen}
        recording={props.recordingStartedAt !== null}
        doneMeetingsCount={props.doneCount}
        notes={notes}
        suggestionBanner={services.renderSuggestionBanner()}
        latestMeeting={() => naming.meeting() ?? meeting}
        updateMeeting={naming.updateMeeting}
        onTranscriptEdited={props.onTranscriptEdited}
        onRetry={retry ? () => retry(meeting) : undefined}
        onReprocess={reprocess ? () => reprocess(meeting) : undefined}
        hasSpeakerSamples={hasSpeakerSamples(reads.audioExists, reads.speakerSamples)}
        onNames={() => {
          participantsRef.current?.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
          const first = firstUnnamedParticipant(onePerName(participants));
          if (first) setOpenRequest({ id: first.id, nonce: Date.now() });
        }}
        searchJump={props.searchJump}
        onSearchJumpHandled={props.onSearchJumpHandled}
      />,
    );
  } else {
    body.push(notes);
  }

  return (
    <section
      data-testid="meeting-detail"
      data-meeting-id={id}
      data-search-source={props.searchJump?.source}
      data-search-line={props.searchJump?.line}
      className="space-y-4"
    >
      <DetailHeader
        key={`header-${id}`}
        meeting={meeting}
        folders={props.folders}
        onUpdate={onUpdate}
        onCreateFolder={props.onCreateFolder}
        hint={hint}
        onHint={setHint}
        actions={
          status === 'recording' ? undefined : (
            <>
              <MeetingSharePopover meeting={meeting} folders={props.folders} />
              <ActionsMenu entries={menu} />
            </>
          )
        }
      />
      {resplit.open && canRediarize && (
        <ResplitCard
          count={resplit.count}
          onCount={(count) => setResplit({ open: true, count })}
          onCancel={() => setResplit((r) => ({ ...r, open: false }))}
          onConfirm={() => void confirmResplit()}
        />
      )}
      {participants.length > 0 && (
        <div ref={participantsRef}>
          <SpeakerNamingPanel
            participants={onePerName(participants)}
            onUpdate={(pid, name) => void renameSpeaker(naming, pid, name)}
            onRemove={(pid) => removeSpeaker(naming, pid)}
            audioUrl={reads.audioUrl}
            audioPath={meeting.audioPath || null}
            speakerSamples={reads.speakerSamples}
            transcript={reads.quotesTranscript}
            onNeedTranscript={reads.setQuotesWanted}
            noAudioNote={
              reads.audioExists
                ? undefined
                : meeting.source === 'iphone'
                  ? NO_AUDIO_PHONE
                  : NO_AUDIO_LEFT
            }
            canRediarize={canRediarize}
            openRequest={openRequest}
          />
        </div>
      )}
      <div data-testid="detail-body" data-status={status} className="space-y-4">
        {body}
      </div>
      {deleteOpen && (
        <ModalFrame
          labelledBy="delete-meeting-title"
          testId="delete-meeting-dialog"
          onOutside={() => setDeleteOpen(false)}
        >
          <h2 id="delete-meeting-title" className="text-base font-bold">
            {DELETE_QUESTION}
          </h2>
          <p className="mt-2 text-sm text-neutral-600 dark:text-neutral-400">
            削除すると元に戻せません。
          </p>
          <div className="mt-4 flex justify-end gap-2">
            <button
              type="button"
              onClick={() => setDeleteOpen(false)}
              className="rounded-md border border-neutral-300 px-3 py-1 text-sm dark:border-neutral-600"
            >
              キャンセル
            </button>
            <button
              type="button"
              onClick={() => {
                setDeleteOpen(false);
                props.onDelete(meeting);
              }}
              className="rounded-md bg-red-600 px-3 py-1 text-sm font-semibold text-white hover:bg-red-700"
            >
              削除する
            </button>
          </div>
        </ModalFrame>
      )}
    </section>
  );
}
