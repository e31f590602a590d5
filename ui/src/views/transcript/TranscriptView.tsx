// A meeting's transcript, line by line: the speaker of a line can be changed (for that line or
// all of its lines) or split off as a new speaker, each line's text can be corrected in place,
// and screenshots show under the line that was being spoken when they were taken.
import {
  type CSSProperties,
  memo,
  type ReactNode,
  useEffect,
  useMemo,
  useRef,
  useState,
} from 'react';
import { useMainAppServices } from '../../app/mainAppServices';
import { invoke } from '../../bridge';
import { ClickToEditText } from '../../components/ClickToEditText';
import { copyText } from '../../kit/copyText';
import { useWindowedList } from '../../kit/windowedList';
import type { CorrectionPair } from '../../meetings/TextDiff';
import { applyTranscriptLineEdit, splitSpeakerLine } from '../../meetings/textCorrections';
import { errorText } from '../../processing/sequence';
import type { MeetingCapture, ParticipantData } from '../../types/records';
import { ScreenshotLightbox, ScreenshotThumb } from './ScreenshotGallery';
import { readTranscriptFile, saveTranscriptFile } from './transcriptFile';
import {
  capturesByLine,
  labelOf,
  nextSpeakerLabel,
  participantOf,
  relabelLine,
  saveAfterStamp,
  shownLabel,
  shownLines,
  sortedCaptures,
  transcriptForCopy,
} from './transcriptLines';

export interface TranscriptViewProps {
  /** The transcript text, or null while it is not loaded. */
  transcript: string | null;
  transcriptPath: string;
  participants: readonly ParticipantData[];
  /** Gets every new full text (a read or an edit); the detail view keeps it. */
  onLoad(text: string): void;
  /** Called once, when the view is first shown. */
  onExpand?: () => void;
  /** A line was split off under this new speaker label. */
  onParticipantAdd?: (label: string) => void;
  /** Every line of `from` now carries `to`. */
  onParticipantMerge?: (from: string, to: string) => void;
  /**
   * The text was edited, called as the edit is handed up and before its save answers: a change
   * of the meeting arriving while the save runs (the pull) must see the edit already. The save
   * starts once what it answers has settled (the meeting's stamp on disk), so that a crash
   * never leaves an edited file under an older stamp.
   */
  onEdited?: () => Promise<unknown> | void;
  /** After each successful save of the transcript. */
  onSaved?: () => void;
  captures?: readonly MeetingCapture[];
  /** One start second per shown line; used only when the counts agree. */
  lineTimes?: readonly number[] | null;
  /** Brings this shown line (0-based) on screen; a new object asks again. */
  showLine?: { line: number } | null;
}

type Scope = 'all' | 'line';

interface Prompt {
  line: number;
  pairs: CorrectionPair[];
  /** Tells prompts of successive edits apart, so a new one starts fresh. */
  serial: number;
}

const COPIED_MS = 2000;
/** Longer transcripts render only the lines on screen (and a few around them). */
export const WINDOW_FROM_LINES = 200;
const ESTIMATED_LINE_PX = 30;

export function TranscriptView(props: TranscriptViewProps) {
  const { transcript, transcriptPath, participants, onLoad } = props;
  const services = useMainAppServices();

  // The text shown: what the owner hands down, or the view's own latest edit until it does.
  const [text, setText] = useState<string | null>(transcript);
  const [given, setGiven] = useState(transcript);
  if (given !== transcript) {
    setGiven(transcript);
    setText(transcript);
  }

  const [popover, setPopover] = useState<number | null>(null);
  const [scope, setScope] = useState<Scope>('all');
  const [prompt, setPrompt] = useState<Prompt | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [lightbox, setLightbox] = useState<number | null>(null);
  const saveSerial = useRef(0);
  // Saves start in the order of the edits, each after its stamp.
  const saveStart = useRef<Promise<unknown>>(Promise.resolve());
  const promptSerial = useRef(0);
  const alive = useRef(true);
  const expanded = useRef(false);

  // First show: tell the owner, and read the file when no text was handed down.
  const firstShow = useRef({
    transcript,
    transcriptPath,
    onExpand: props.onExpand,
    onLoad,
    reading: false,
  });
  useEffect(() => {
    alive.current = true;
    const first = firstShow.current;
    if (!expanded.current) {
      expanded.current = true;
      first.onExpand?.();
    }
    if (first.transcript === null && !first.reading) {
      first.reading = true;
      readTranscriptFile(first.transcriptPath).then(
        (read) => {
          if (!alive.current) return;
          const loaded = typeof read === 'string' ? read : '';
          setText(loaded);
          first.onLoad(loaded);
        },
        (error) => {
          console.error('read_transcript failed', error);
          if (!alive.current) return;
          setText('');
          first.onLoad('');
        },
      );
    }
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const lines = useMemo(() => (text === null ? [] : shownLines(text)), [text]);
  const sorted = useMemo(() => sortedCaptures(props.captures ?? []), [props.captures]);
  const byLine = useMemo(
    () => capturesByLine(sorted, props.lineTimes, lines.length),
    [sorted, props.lineTimes, lines.length],
  );

  // The rows get one unchanging set of actions that reach the newest state, so an edit
  // re-renders only the rows whose own props changed.
  const [act] = useState<{ current: RowActions | null }>(() => ({ current: null }));
  const [actions] = useState<RowActions>(() => ({
    togglePopover: (i) => act.current?.togglePopover(i),
    closePopover: () => act.current?.closePopover(),
    setScope: (v) => act.current?.setScope(v),
    move: (i, t) => act.current?.move(i, t),
    split: (i) => act.current?.split(i),
    edit: (i, n, o) => act.current?.edit(i, n, o) ?? false,
    openCapture: (at) => act.current?.openCapture(at),
    promptDone: (serial) => act.current?.promptDone(serial),
  }));

  const windowed = lines.length > WINDOW_FROM_LINES;
  const { listRef, virtualizer, margin } = useWindowedList<HTMLOListElement>(
    windowed ? lines.length : 0,
    ESTIMATED_LINE_PX,
  );
  const { showLine } = props;
  useEffect(() => {
    if (showLine && windowed && showLine.line < lines.length)
      virtualizer.scrollToIndex(showLine.line, { align: 'center' });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per request
  }, [showLine, windowed]);

  if (text === null)
    return (
      <div role="status" className="flex items-center gap-2 py-4 text-sm text-neutral-500">
        <span
          aria-hidden="true"
          className="h-4 w-4 animate-spin rounded-full border-2 border-neutral-300 border-t-neutral-600"
        />
        読み込み中...
      </div>
    );
  if (text === '')
    return <p className="py-4 text-sm text-neutral-500">文字起こしデータが見つかりません</p>;

  /** Shows the new lines at once, hands them up and saves the whole text. */
  const rewrite = (next: readonly string[]) => {
    const content = next.join('\n');
    setText(content);
    onLoad(content);
    const stamped = props.onEdited?.();
    const serial = ++saveSerial.current;
    // Saved also when the view has gone meanwhile: the edit is the user's.
    void saveTranscriptFile(
      transcriptPath,
      saveAfterStamp(saveStart, stamped, () =>
        invoke('save_transcript', { path: transcriptPath, content }),
      ),
    ).then(
      () => {
        if (!alive.current) return;
        if (serial === saveSerial.current) setSaveError(null);
        props.onSaved?.();
      },
      (error) => {
        console.error('save_transcript failed', error);
        // Only the latest save tells whether the file holds what is shown.
        if (alive.current && serial === saveSerial.current) setSaveError(errorText(error));
      },
    );
  };

  const moveLine = (index: number, target: ParticipantData) => {
    const from = splitSpeakerLine(lines[index])?.label;
    const to = labelOf(target);
    setPopover(null);
    if (scope === 'line' || !from) {
      rewrite(lines.map((line, i) => (i === index ? relabelLine(line, to) : line)));
      return;
    }
    rewrite(
      lines.map((line) => (splitSpeakerLine(line)?.label === from ? relabelLine(line, to) : line)),
    );
    props.onParticipantMerge?.(from, to);
  };

  const splitLine = (index: number) => {
    const label = nextSpeakerLabel(lines, participants);
    setPopover(null);
    rewrite(lines.map((line, i) => (i === index ? relabelLine(line, label) : line)));
    props.onParticipantAdd?.(label);
  };

  const editLine = (index: number, newText: string, oldText: string) => {
    const edit = applyTranscriptLineEdit(lines, index, oldText, newText);
    rewrite(edit.lines);
    if (edit.pairs.length > 0)
      setPrompt({ line: index, pairs: edit.pairs, serial: ++promptSerial.current });
    return true;
  };

  const current: RowActions = {
    togglePopover: (i) => setPopover((open) => (open === i ? null : i)),
    closePopover: () => setPopover(null),
    setScope,
    move: moveLine,
    split: splitLine,
    edit: editLine,
    openCapture: setLightbox,
    promptDone: (serial) => setPrompt((now) => (now?.serial === serial ? null : now)),
  };
  // The rows call their actions only from events, after this render took effect.
  // eslint-disable-next-line react-hooks/immutability -- a box of callbacks, never rendered
  act.current = current;

  const row = (index: number, style?: CSSProperties) => (
    <TranscriptRow
      key={index}
      index={index}
      line={lines[index]!}
      participants={participants}
      thumbs={byLine?.[index]}
      sorted={sorted}
      popoverOpen={popover === index}
      scope={popover === index ? scope : null}
      prompt={prompt?.line === index ? prompt : null}
      renderPrompt={services.renderCorrectionPrompt}
      actions={actions}
      measure={windowed ? virtualizer.measureElement : undefined}
      style={style}
    />
  );

  const copyAll = () => {
    void copyText(transcriptForCopy(lines, participants)).then((ok) => {
      if (ok) {
        if (alive.current) setCopied(true);
      } else console.error('クリップボードへのコピーに失敗');
    });
  };

  return (
    <div data-testid="transcript-view" className="text-sm">
      <div className="mb-2 flex justify-end">
        <button
          type="button"
          title="文字起こしを全文コピー"
          onClick={copyAll}
          className="rounded px-2 py-1 text-xs text-neutral-600 hover:bg-neutral-100 dark:text-neutral-300 dark:hover:bg-neutral-800"
        >
          {copied ? 'コピーしました' : '全文コピー'}
        </button>
      </div>
      {windowed ? (
        <ol
          ref={listRef}
          data-windowed="true"
          style={{ height: virtualizer.getTotalSize(), position: 'relative' }}
        >
          {virtualizer.getVirtualItems().map((item) =>
            row(item.index, {
              position: 'absolute',
              top: 0,
              left: 0,
              width: '100%',
              transform: `translateY(${item.start - margin}px)`,
              // An open speaker menu stands over the lines below it.
              zIndex: popover === item.index ? 10 : undefined,
            }),
          )}
        </ol>
      ) : (
        <ol ref={listRef}>{lines.map((_, index) => row(index))}</ol>
      )}
      {saveError !== null && (
        <p role="alert" className="mt-2 text-sm text-red-600 dark:text-red-400">
          {saveError}
        </p>
      )}
      {lightbox !== null && (
        <ScreenshotLightbox
          captures={sorted}
          index={lightbox}
          onIndex={setLightbox}
          onClose={() => setLightbox(null)}
        />
      )}
    </div>
  );
}

interface RowActions {
  togglePopover(index: number): void;
  closePopover(): void;
  setScope(scope: Scope): void;
  move(index: number, target: ParticipantData): void;
  split(index: number): void;
  edit(index: number, newText: string, oldText: string): boolean;
  openCapture(at: number): void;
  promptDone(serial: number): void;
}

interface TranscriptRowProps {
  index: number;
  line: string;
  participants: readonly ParticipantData[];
  /** Indexes into `sorted` of the captures shown under this line. */
  thumbs: readonly number[] | undefined;
  sorted: readonly MeetingCapture[];
  popoverOpen: boolean;
  /** The popover's scope switch; null while this line's popover is closed. */
  scope: Scope | null;
  prompt: Prompt | null;
  renderPrompt(pairs: CorrectionPair[], done: () => void): ReactNode;
  actions: RowActions;
  measure?: (element: HTMLElement | null) => void;
  style?: CSSProperties;
}

const TranscriptRow = memo(function TranscriptRow({
  index,
  line,
  participants,
  thumbs,
  sorted,
  popoverOpen,
  scope,
  prompt,
  renderPrompt,
  actions,
  measure,
  style,
}: TranscriptRowProps) {
  const speaker = splitSpeakerLine(line);
  return (
    <li
      ref={measure}
      data-index={index}
      data-testid="transcript-line"
      className="relative pb-1.5"
      style={style}
    >
      <div className="flex gap-2">
        {speaker && (
          <button
            type="button"
            title="クリックして話者を変更"
            aria-expanded={popoverOpen}
            onClick={() => actions.togglePopover(index)}
            className="shrink-0 font-semibold text-sky-700 hover:underline dark:text-sky-300"
          >
            {shownLabel(speaker.label, participants)}
          </button>
        )}
        <ClickToEditText
          text={speaker ? speaker.text : line}
          onCommit={(newText, oldText) => actions.edit(index, newText, oldText)}
          className="min-w-0 flex-1 whitespace-pre-wrap"
        />
      </div>
      {speaker && popoverOpen && scope !== null && (
        <SpeakerPopover
          label={speaker.label}
          participants={participants}
          scope={scope}
          onScope={actions.setScope}
          onMove={(target) => actions.move(index, target)}
          onSplit={() => actions.split(index)}
          onClose={actions.closePopover}
        />
      )}
      {thumbs && thumbs.length > 0 && (
        <div className="mt-1 flex flex-wrap gap-2">
          {thumbs.map((at) => (
            <ScreenshotThumb
              key={at}
              capture={sorted[at]}
              small
              onOpen={() => actions.openCapture(at)}
            />
          ))}
        </div>
      )}
      {prompt && (
        <div key={prompt.serial} data-testid="correction-prompt" className="mt-1">
          {renderPrompt(prompt.pairs, () => actions.promptDone(prompt.serial))}
        </div>
      )}
    </li>
  );
});

interface SpeakerPopoverProps {
  label: string;
  participants: readonly ParticipantData[];
  scope: Scope;
  onScope(scope: Scope): void;
  onMove(target: ParticipantData): void;
  onSplit(): void;
  onClose(): void;
}

function SpeakerPopover(props: SpeakerPopoverProps) {
  const { label, participants, scope } = props;
  const candidates = participantOf(label, participants)?.ambiguousCandidates ?? [];
  const targets = participants.filter((p) => labelOf(p) !== label);
  const scopeButton = (value: Scope, text: string) => (
    <button
      type="button"
      aria-pressed={scope === value}
      onClick={() => props.onScope(value)}
      className={`rounded px-2 py-0.5 ${scope === value ? 'bg-sky-600 text-white' : 'text-neutral-600 dark:text-neutral-300'}`}
    >
      {text}
    </button>
  );
  return (
    <div
      role="dialog"
      aria-label="話者を変更"
      className="absolute z-20 mt-1 w-72 rounded-lg border border-neutral-200 bg-white p-3 shadow-lg dark:border-neutral-700 dark:bg-neutral-900"
    >
      <h4 className="mb-2 text-xs font-semibold">話者を変更</h4>
      {candidates.length > 0 && (
        <p className="mb-2 text-xs text-amber-700 dark:text-amber-300">
          {`💡 候補: ${candidates.join(' / ')} かもしれません （確信が持てず自動設定はしていません）`}
        </p>
      )}
      <div className="mb-2 flex gap-1 text-xs">
        {scopeButton('all', 'すべての行')}
        {scopeButton('line', 'この行だけ')}
      </div>
      <ul className="mb-2 space-y-0.5">
        {targets.map((target, i) => {
          const original = labelOf(target);
          return (
            <li key={`${i}:${target.id}`}>
              <button
                type="button"
                onClick={() => props.onMove(target)}
                className="w-full rounded px-2 py-1 text-left hover:bg-neutral-100 dark:hover:bg-neutral-800"
              >
                {target.name !== original ? `→ ${target.name} (${original})` : `→ ${target.name}`}
              </button>
            </li>
          );
        })}
      </ul>
      <button
        type="button"
        onClick={props.onSplit}
        className="mb-2 w-full rounded px-2 py-1 text-left text-xs hover:bg-neutral-100 dark:hover:bg-neutral-800"
      >
        ＋ 新規話者として分離（この行だけ）
      </button>
      <div className="flex justify-end">
        <button type="button" onClick={props.onClose} className="rounded px-2 py-1 text-xs">
          キャンセル
        </button>
      </div>
    </div>
  );
}
