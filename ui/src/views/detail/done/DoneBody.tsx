// The body of a finished meeting: the banners, the finishing card, and the tabs with the
// promises, the summary (with the transcript under it) and the notes.
import { type ReactNode, Suspense, useEffect, useMemo, useRef, useState } from 'react';
import {
  type SummaryActionItem,
  parseActionItems,
  toggleActionItem,
} from '../../../meetings/actionItems';
import type { MeetingData, ParticipantData } from '../../../types/records';
import { ScreenshotGallery } from '../../transcript/ScreenshotGallery';
import { TranscriptView } from '../../transcript/TranscriptView';
import type { MeetingReads } from '../useMeetingReads';
import { ActionItemsPanel } from './ActionItemsPanel';
import { type DetailTab, DetailTabs, notesText } from './DetailTabs';
import { FinishingChecklist } from './FinishingChecklist';
import {
  FLASH_CLASS,
  FLASH_MS,
  LANDING_POLL_MS,
  pickSearchElement,
  shownLineOfHit,
  transcriptLineSelector,
  scrollParent,
  SEARCH_DELAY_MS,
  SHOW_LINE_WAIT_MS,
  TRANSCRIPT_WAIT_MS,
  type SearchJump,
} from './searchJump';
import { SummaryPanel } from '../lazyParts';
import { writeSummary } from './summaryWrite';

export const TRANSCRIPT_NOTE = '言い直しや途中で切れた文もそのまま残しています。';
export const TRANSCRIPT_NOTE_WITH_SUMMARY = `${TRANSCRIPT_NOTE}要約はこの内容から作っています。`;
const DICT_SCROLL_MS = 120;

export interface DoneBodyProps {
  meeting: MeetingData;
  participants: readonly ParticipantData[];
  reads: MeetingReads;
  transcriptOpen: boolean;
  onTranscriptOpen(open: boolean): void;
  /** A recording is running (the banner and the checklist wait). */
  recording: boolean;
  doneMeetingsCount: number;
  /** The notes editor of the meeting. */
  notes: ReactNode;
  /** The dictionary suggestion banner, when the dictionary tools give one. */
  suggestionBanner?: ReactNode;
  /** The newest meeting, for changes made after an await. */
  latestMeeting(): MeetingData;
  /** Hands a changed meeting on (participants follow it). */
  updateMeeting(meeting: MeetingData): void;
  /** Stamps the meeting; settles once the stamp is saved (a transcript's save waits for it). */
  onTranscriptEdited(meetingId: string): Promise<void> | void;
  onRetry?: () => void;
  onReprocess?: () => void;
  hasSpeakerSamples: boolean;
  onNames(): void;
  searchJump: SearchJump | null;
  onSearchJumpHandled?: () => void;
}

const firstTab = (meeting: MeetingData): DetailTab =>
  (meeting.summaryMarkdown ?? '').trim() !== '' ? 'actions' : 'summary';

function Banner({ title, text, action }: { title: string; text: string; action?: ReactNode }) {
  return (
    <div className="flex items-center gap-3 rounded-lg border border-amber-300 bg-amber-50 p-3 text-sm dark:border-amber-700 dark:bg-amber-950">
      <div className="flex-1">
        <p className="font-semibold">{title}</p>
        <p className="text-xs text-neutral-600 dark:text-neutral-400">{text}</p>
      </div>
      {action}
    </div>
  );
}

export function DoneBody(props: DoneBodyProps) {
  const { meeting, reads } = props;
  const { id } = meeting;
  const summary = meeting.summaryMarkdown ?? '';
  const hasSummary = summary.trim() !== '';
  const parsed = useMemo(() => parseActionItems(summary), [summary]);
  const rootRef = useRef<HTMLDivElement>(null);
  const transcriptRef = useRef<HTMLDivElement>(null);

  const [tab, setTab] = useState<DetailTab>(() => firstTab(meeting));
  // Tabs and sections once shown stay built (hidden) from then on, for as long as the meeting
  // stays: the next meeting shown here builds only what it shows (a hidden transcript left over
  // from the last one would read and draw a whole transcript nobody sees).
  const [shown, setShown] = useState<ReadonlySet<string>>(() => new Set([firstTab(meeting)]));
  const [tabFor, setTabFor] = useState(id);
  let activeTab = tab;
  let built = shown;
  if (tabFor !== id) {
    activeTab = firstTab(meeting);
    built = new Set([activeTab]);
    setTabFor(id);
    setTab(activeTab);
    setShown(built);
  }

  const showTab = (next: DetailTab) => {
    setTab(next);
    const scroller = scrollParent(rootRef.current);
    if (scroller) scroller.scrollTop = 0;
  };

  // Timers that outlive a render: the search highlight and the dictionary item's scroll.
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const later = (ms: number, run: () => void) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      run();
    }, ms);
    timers.current.add(timer);
  };
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  // Search jump: show the hit's section, then land on the hit.
  const handled = useRef(props.onSearchJumpHandled);
  const transcriptNow = useRef(reads.transcript);
  const hasTranscript = useRef(!!meeting.transcriptPath);
  useEffect(() => {
    handled.current = props.onSearchJumpHandled;
    transcriptNow.current = reads.transcript;
    hasTranscript.current = !!meeting.transcriptPath;
  });
  const { searchJump, onTranscriptOpen } = props;
  const [jumpSeen, setJumpSeen] = useState<SearchJump | null>(null);
  const [showLine, setShowLine] = useState<{ line: number } | null>(null);
  if (jumpSeen !== searchJump) {
    setJumpSeen(searchJump);
    if (searchJump) {
      activeTab = 'summary';
      setTab('summary');
    }
  }
  useEffect(() => {
    if (!searchJump) return;
    const toTranscript = searchJump.source === 'transcript';
    if (toTranscript) onTranscriptOpen(true);
    const asked = Date.now();
    const sectionNow = () =>
      rootRef.current?.querySelector(
        `[data-search-section="${toTranscript ? 'transcript' : 'summary'}"]`,
      ) ?? null;
    const finish = (element: HTMLElement | null) => {
      if (element) {
        element.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
        element.classList.add(FLASH_CLASS);
        later(FLASH_MS, () => element.classList.remove(FLASH_CLASS));
      }
      handled.current?.();
    };
    const land = () => {
      const text = transcriptNow.current;
      const reading = toTranscript && text === null && hasTranscript.current;
      if (reading && Date.now() - asked < TRANSCRIPT_WAIT_MS) {
        later(LANDING_POLL_MS, land);
        return;
      }
      const section = sectionNow();
      const shownLine =
        toTranscript && text !== null && searchJump.lineNo !== undefined
          ? shownLineOfHit(text, searchJump.lineNo, searchJump.line)
          : null;
      const pick = () =>
        section ? pickSearchElement(section, searchJump.line, searchJump.query, shownLine) : null;
      if (
        !section ||
        shownLine === null ||
        section.querySelector(transcriptLineSelector(shownLine))
      )
        return finish(pick());
      // A long transcript renders only the lines on screen: bring the line there, and land once
      // it is drawn (a long transcript may take a few frames to measure its way there).
      setShowLine({ line: shownLine });
      const drawnBy = Date.now() + SHOW_LINE_WAIT_MS;
      const whenDrawn = () => {
        if (section.querySelector(transcriptLineSelector(shownLine)) || Date.now() >= drawnBy)
          finish(pick());
        else later(LANDING_POLL_MS, whenDrawn);
      };
      later(LANDING_POLL_MS, whenDrawn);
    };
    later(SEARCH_DELAY_MS, land);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one landing per new target
  }, [searchJump]);

  const wanted = [activeTab, ...(props.transcriptOpen ? ['transcript'] : [])];
  if (wanted.some((w) => !built.has(w))) {
    built = new Set([...built, ...wanted]);
    setShown(built);
  }

  const toggle = (item: SummaryActionItem) => {
    const current = props.latestMeeting();
    const before = current.summaryMarkdown ?? '';
    const after = toggleActionItem(before, item.assignee, item.title, item.checked, item.lineIndex);
    if (after !== before) writeSummary(current, after, props.updateMeeting);
  };

  const saveEdit = (markdown: string) =>
    writeSummary(props.latestMeeting(), markdown, props.updateMeeting);

  const addParticipant = (label: string) => {
    const current = props.latestMeeting();
    if (current.participants.some((p) => p.originalName === label)) return;
    props.updateMeeting({
      ...current,
      participants: [...current.participants, { id: label, name: label, originalName: label }],
    });
  };
  const mergeParticipant = (from: string) => {
    const current = props.latestMeeting();
    const participants = current.participants.filter((p) => p.originalName !== from);
    if (participants.length !== current.participants.length)
      props.updateMeeting({ ...current, participants });
  };

  const openTranscriptForDictionary = () => {
    showTab('summary');
    onTranscriptOpen(true);
    later(DICT_SCROLL_MS, () =>
      transcriptRef.current?.scrollIntoView?.({ behavior: 'smooth', block: 'start' }),
    );
  };

  const transcriptText = reads.transcript;
  const unchecked = parsed.items.filter((i) => !i.checked).length;
  const captures = meeting.captures ?? [];
  const notesDot = notesText(meeting.notes).trim() !== '' || captures.length > 0;
  const hidden = (name: DetailTab) => activeTab !== name;

  return (
    <div ref={rootRef} data-testid="done-body" className="space-y-4">
      {!props.recording && props.suggestionBanner && <div key={id}>{props.suggestionBanner}</div>}
      {!props.recording && (
        <FinishingChecklist
          meeting={meeting}
          participants={props.participants}
          doneMeetingsCount={props.doneMeetingsCount}
          hasSpeakerSamples={props.hasSpeakerSamples}
          onNames={props.onNames}
          onOpenTranscript={openTranscriptForDictionary}
          onActionItems={() => showTab('actions')}
        />
      )}
      {meeting.transcribedLocally && (
        <Banner
          title="オフラインのためローカルで文字起こしを行いました"
          text="オンライン処理（Groq）の方が速く、精度も安定しています"
          action={
            props.onReprocess && (
              <button
                type="button"
                onClick={props.onReprocess}
                className="rounded-md border px-2 py-1 text-xs"
              >
                オンラインで再処理
              </button>
            )
          }
        />
      )}
      {!hasSummary && transcriptText !== null && transcriptText.trim() !== '' && (
        <Banner
          title={
            meeting.summaryError
              ? '文字起こしは完了しましたが、AI要約の生成に失敗しました'
              : 'この打ち合わせにはまだAI要約がありません'
          }
          text={
            meeting.summaryError
              ? 'オンラインになってから要約を生成できます'
              : '文字起こしから要約を作れます'
          }
          action={
            props.onRetry && (
              <button
                type="button"
                onClick={props.onRetry}
                className="rounded-md border px-2 py-1 text-xs"
              >
                要約を生成
              </button>
            )
          }
        />
      )}
      <DetailTabs
        active={activeTab}
        onChange={showTab}
        uncheckedCount={unchecked}
        notesDot={notesDot}
      />
      {built.has('actions') && (
        <div
          role="tabpanel"
          id="detail-panel-actions"
          aria-labelledby="detail-tab-actions"
          hidden={hidden('actions')}
        >
          <ActionItemsPanel items={parsed.items} hasSummary={hasSummary} onToggle={toggle} />
        </div>
      )}
      {built.has('summary') && (
        <div
          role="tabpanel"
          id="detail-panel-summary"
          aria-labelledby="detail-tab-summary"
          hidden={hidden('summary')}
          className="space-y-4"
        >
          <Suspense fallback={null}>
            <SummaryPanel
              meetingId={id}
              title={meeting.title}
              summary={summary}
              rest={parsed.rest}
              onSave={saveEdit}
            />
          </Suspense>
          {meeting.transcriptPath && (
            <button
              type="button"
              aria-expanded={props.transcriptOpen}
              onClick={() => onTranscriptOpen(!props.transcriptOpen)}
              className="text-sm text-sky-700 underline dark:text-sky-400"
            >
              {props.transcriptOpen ? '文字起こしを閉じる' : '文字起こしを見る'}
            </button>
          )}
          {built.has('transcript') && (
            <div
              ref={transcriptRef}
              data-testid="transcript-section"
              hidden={!props.transcriptOpen}
              data-search-section="transcript"
            >
              <p className="mb-2 text-xs text-neutral-500">
                {hasSummary ? TRANSCRIPT_NOTE_WITH_SUMMARY : TRANSCRIPT_NOTE}
              </p>
              {/* An open section waits for the detail's own read; a hidden one reads by itself. */}
              {meeting.transcriptPath ? (
                (transcriptText !== null || !props.transcriptOpen) && (
                  <TranscriptView
                    key={id}
                    transcript={transcriptText}
                    transcriptPath={meeting.transcriptPath}
                    participants={props.participants}
                    onLoad={(text) => reads.setTranscript(text)}
                    onParticipantAdd={addParticipant}
                    onParticipantMerge={mergeParticipant}
                    onEdited={() => props.onTranscriptEdited(id)}
                    onSaved={() => {
                      reads.bumpReload();
                      props.onTranscriptEdited(id);
                    }}
                    captures={captures}
                    lineTimes={reads.lineTimes}
                    showLine={showLine}
                  />
                )
              ) : (
                <p className="text-sm text-neutral-500">文字起こしがありません</p>
              )}
            </div>
          )}
        </div>
      )}
      {built.has('notes') && (
        <div
          role="tabpanel"
          id="detail-panel-notes"
          aria-labelledby="detail-tab-notes"
          hidden={hidden('notes')}
        >
          {props.notes}
          {captures.length > 0 && <ScreenshotGallery captures={captures} />}
        </div>
      )}
    </div>
  );
}
