import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { emit, hideWindow, invoke, listen } from '../bridge';
import { clockText } from '../kit/meetingHelpers';
import type { RecordingNotification } from '../types/records';
import { dragFromBackground, quietly, useTransparentPage } from './windowKit';

const CLOCK_TICK_MS = 500;
const MARK_MS = 1_800;
const STEPPER_OPEN_MS = 3_000;
const STOP_BUSY_MS = 600;
const MAX_SPEAKERS = 6;
const DEFAULT_SPEAKERS = 2;

const IDLE: RecordingNotification = {
  recording: false,
  startedAt: null,
  source: null,
  numSpeakers: null,
};

type Busy = 'capture' | 'stop' | null;
type Mark = 'ok' | 'failed' | null;

function asNotification(payload: unknown): RecordingNotification | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Partial<Record<keyof RecordingNotification, unknown>>;
  const finite = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  return {
    recording: p.recording === true,
    startedAt: finite(p.startedAt),
    source: typeof p.source === 'string' ? p.source : null,
    numSpeakers: finite(p.numSpeakers),
  };
}

/** "自動" for 0, else the number and "人". */
export function speakerCountText(n: number): string {
  return n === 0 ? '自動' : `${n}人`;
}

function sourceTitle(source: string | null): string {
  if (source === 'system') return 'オンライン会議';
  if (source === 'mic') return '対面';
  return '録音';
}

const iconProps = {
  width: 16,
  height: 16,
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 2,
  strokeLinecap: 'round' as const,
  strokeLinejoin: 'round' as const,
  'aria-hidden': true,
};

function SourceIcon({ source }: { source: string | null }) {
  const shape =
    source === 'system' ? (
      <>
        <rect x="3" y="4" width="18" height="12" rx="2" />
        <path d="M8 20h8M12 16v4" />
      </>
    ) : source === 'mic' ? (
      <>
        <circle cx="8" cy="9" r="3" />
        <circle cx="16" cy="9" r="3" />
        <path d="M3 20c0-3 2-5 5-5s5 2 5 5M11 20c0-3 2-5 5-5s5 2 5 5" />
      </>
    ) : (
      <>
        <rect x="9" y="3" width="6" height="11" rx="3" />
        <path d="M5 11a7 7 0 0 0 14 0M12 18v3" />
      </>
    );
  return (
    <span
      title={sourceTitle(source)}
      data-testid="mini-source"
      className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-white/10"
    >
      <svg {...iconProps}>{shape}</svg>
    </span>
  );
}

function BarButton(props: {
  title: string;
  onClick: () => void;
  disabled?: boolean;
  className?: string;
  children: ReactNode;
  mark?: Mark;
}) {
  return (
    <button
      type="button"
      title={props.title}
      disabled={props.disabled}
      data-mark={props.mark ?? undefined}
      onClick={props.onClick}
      className={`flex h-9 shrink-0 items-center justify-center rounded-lg px-2 text-sm font-medium transition-colors disabled:cursor-default disabled:opacity-40 ${props.className ?? 'bg-white/10 hover:bg-white/20'}`}
    >
      {props.children}
    </button>
  );
}

/** The recording bar: the root of the always-on-top window "mini-recording". */
export function MiniRecordingBar() {
  useTransparentPage();
  const [state, setState] = useState<RecordingNotification>(IDLE);
  const [now, setNow] = useState(() => Date.now());
  const [busy, setBusy] = useState<Busy>(null);
  const [mark, setMark] = useState<Mark>(null);
  const [stepperOpen, setStepperOpen] = useState(false);
  const busyRef = useRef<Busy>(null);
  const timers = useRef<{ mark?: number; stepper?: number; stop?: number }>({});

  const changeBusy = (next: Busy) => {
    busyRef.current = next;
    setBusy(next);
  };

  useEffect(() => {
    const replace = (next: RecordingNotification) => {
      setState(next);
      setNow(Date.now());
    };
    let heard = false;
    const stop = listen('recording-state', (payload) => {
      const next = asNotification(payload);
      if (!next) return;
      heard = true;
      replace(next);
    });
    invoke('get_recording_state').then(
      (answer) => {
        // An event that came first is newer than this answer.
        const next = asNotification(answer);
        if (next && !heard) replace(next);
      },
      (error) => console.warn('get_recording_state failed', error),
    );
    const own = timers.current;
    return () => {
      stop();
      clearTimeout(own.mark);
      clearTimeout(own.stepper);
      clearTimeout(own.stop);
    };
  }, []);

  useEffect(() => {
    if (!state.recording) return;
    const tick = setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(tick);
  }, [state.recording, state.startedAt]);

  const elapsedSec = (at: number) =>
    state.startedAt === null ? 0 : Math.max(0, (at - state.startedAt) / 1000);

  const capture = async () => {
    if (busyRef.current || !state.recording) return;
    changeBusy('capture');
    const seconds = elapsedSec(Date.now());
    let taken = false;
    try {
      const path = await invoke<string>('capture_screen');
      await emit('mini-capture-taken', { path, elapsedSec: seconds });
      taken = true;
    } catch (error) {
      console.error('capture_screen failed', error);
    }
    setMark(taken ? 'ok' : 'failed');
    changeBusy(null);
    clearTimeout(timers.current.mark);
    timers.current.mark = window.setTimeout(() => setMark(null), MARK_MS);
  };

  const armStepper = useCallback(() => {
    clearTimeout(timers.current.stepper);
    timers.current.stepper = window.setTimeout(() => setStepperOpen(false), STEPPER_OPEN_MS);
  }, []);

  const openStepper = () => {
    setStepperOpen(true);
    armStepper();
  };

  const closeStepper = () => {
    clearTimeout(timers.current.stepper);
    setStepperOpen(false);
  };

  const speakers = state.numSpeakers ?? DEFAULT_SPEAKERS;
  const step = (delta: number) => {
    const next = Math.min(MAX_SPEAKERS, Math.max(0, speakers + delta));
    armStepper();
    if (next === speakers) return;
    setState((s) => ({ ...s, numSpeakers: next }));
    void quietly(() => emit('mini-num-speakers-changed', next));
  };

  const backToMain = async () => {
    await quietly(() => invoke('show_main_window'));
    await quietly(hideWindow);
  };

  const stop = async () => {
    if (busyRef.current || !state.recording) return;
    changeBusy('stop');
    clearTimeout(timers.current.stop);
    timers.current.stop = window.setTimeout(() => changeBusy(null), STOP_BUSY_MS);
    await quietly(() => emit('mini-stop-clicked'));
    await quietly(() => invoke('show_main_window'));
  };

  const elapsed = state.startedAt === null ? 0 : (now - state.startedAt) / 1000;
  const captureDisabled = busy !== null || !state.recording;

  return (
    <div
      data-testid="mini-recording-bar"
      className="flex h-full w-full items-center gap-2 overflow-hidden rounded-2xl bg-neutral-900/95 px-3 text-white select-none"
      onMouseDown={dragFromBackground}
    >
      <SourceIcon source={state.source} />
      <div className="flex min-w-0 flex-1 items-center gap-2">
        <span
          aria-hidden
          className={`h-2.5 w-2.5 shrink-0 rounded-full ${state.recording ? 'animate-pulse bg-red-500' : 'bg-neutral-500'}`}
        />
        <span data-testid="mini-clock" className="font-mono text-lg tabular-nums">
          {clockText(elapsed)}
        </span>
      </div>
      <BarButton
        title={mark === 'failed' ? '画面を撮れませんでした' : 'いまの画面を撮る'}
        disabled={captureDisabled}
        mark={mark}
        onClick={() => void capture()}
        className={
          mark === 'ok'
            ? 'bg-emerald-600'
            : mark === 'failed'
              ? 'bg-red-700'
              : 'bg-white/10 hover:bg-white/20'
        }
      >
        <svg {...iconProps}>
          <path d="M4 8h3l2-3h6l2 3h3v11H4z" />
          <circle cx="12" cy="13" r="3.5" />
        </svg>
      </BarButton>
      {stepperOpen ? (
        <div className="flex items-center rounded-lg bg-white/10" data-testid="mini-stepper">
          <BarButton title="人数を減らす" disabled={speakers <= 0} onClick={() => step(-1)}>
            −
          </BarButton>
          <BarButton title="閉じる" onClick={closeStepper} className="bg-transparent">
            {speakerCountText(speakers)}
          </BarButton>
          <BarButton
            title="人数を増やす"
            disabled={speakers >= MAX_SPEAKERS}
            onClick={() => step(1)}
          >
            ＋
          </BarButton>
        </div>
      ) : (
        <BarButton title="話者人数" onClick={openStepper}>
          {speakerCountText(speakers)}
        </BarButton>
      )}
      <BarButton title="メイン画面に戻る" onClick={() => void backToMain()}>
        <svg {...iconProps}>
          <rect x="3" y="4" width="18" height="14" rx="2" />
          <path d="M3 8h18" />
        </svg>
      </BarButton>
      <BarButton
        title="録音を停止"
        disabled={busy !== null || !state.recording}
        onClick={() => void stop()}
        className="bg-red-600 px-3 hover:bg-red-500"
      >
        {busy === 'stop' ? '…' : '停止'}
      </BarButton>
    </div>
  );
}
