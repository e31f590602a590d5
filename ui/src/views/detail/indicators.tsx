// The small live pieces of the meeting detail: the recording clock, the screenshot button, the
// upload bar and the processing steps.
import { useEffect, useRef, useState } from 'react';
import { estimateText, progressPercent } from './uploadProgress';

/** "mm:ss" with the minutes never wrapped at 60 (75 minutes and 3 seconds: "75:03"). */
export function recordingClock(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(total / 60))}:${two(total % 60)}`;
}

export interface RecordingTimerProps {
  /** Milliseconds since 1970; the timer counts from when it appeared when absent. */
  startTime?: number | null;
}

export function RecordingTimer({ startTime }: RecordingTimerProps) {
  const [shownAt] = useState(() => Date.now());
  const start = startTime ?? shownAt;
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const elapsed = Math.floor((now - start) / 1000);
  return (
    <div data-testid="recording-timer" className="flex items-center gap-3">
      <span className="inline-flex items-center gap-1.5 rounded-full bg-red-600 px-2.5 py-0.5 text-xs font-bold text-white">
        <span className="h-2 w-2 animate-pulse rounded-full bg-white" aria-hidden="true" />
        録音中
      </span>
      <span className="font-mono text-2xl tabular-nums">{recordingClock(elapsed)}</span>
    </div>
  );
}

const FEEDBACK_MS = 1800;

export interface CaptureButtonProps {
  /** Takes the screenshot; rejects when it could not. */
  onCapture(): Promise<void>;
}

export function CaptureButton({ onCapture }: CaptureButtonProps) {
  const [busy, setBusy] = useState(false);
  const [feedback, setFeedback] = useState<'ok' | 'failed' | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(timer.current);
    };
  }, []);

  const press = async () => {
    setBusy(true);
    let result: 'ok' | 'failed' = 'ok';
    try {
      await onCapture();
    } catch (error) {
      console.error('capture failed', error);
      result = 'failed';
    }
    if (!mounted.current) return;
    setBusy(false);
    setFeedback(result);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setFeedback(null), FEEDBACK_MS);
  };

  const label =
    feedback === 'ok' ? '撮りました' : feedback === 'failed' ? '撮れませんでした' : '画面を撮る';
  return (
    <button
      type="button"
      disabled={busy}
      title="いまの画面を 1 枚撮って、この打ち合わせに残します"
      onClick={() => void press()}
      className={`rounded-md border px-3 py-1 text-sm disabled:opacity-50 ${
        feedback === 'failed'
          ? 'border-red-400 text-red-700 dark:text-red-300'
          : 'border-neutral-300 hover:bg-neutral-100 dark:border-neutral-600 dark:hover:bg-neutral-800'
      }`}
    >
      {label}
    </button>
  );
}

export interface UploadProgressBarProps {
  sent: number;
  total: number;
  /** Seconds left, when known. */
  estimate: number | null;
}

export function UploadProgressBar({ sent, total, estimate }: UploadProgressBarProps) {
  const percent = progressPercent(sent, total);
  return (
    <div data-testid="upload-progress" className="space-y-1">
      <div className="flex justify-between text-xs text-neutral-600 dark:text-neutral-400">
        <span>
          音声を送信中 {sent} / {total}
        </span>
        {estimate !== null && <span>{estimateText(estimate)}</span>}
      </div>
      <div
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        className="h-1.5 overflow-hidden rounded-full bg-neutral-200 dark:bg-neutral-700"
      >
        <div className="h-full bg-blue-500" style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}

const STEPS = [
  { status: 'transcribing', label: '文字起こし' },
  { status: 'identifying', label: '話者判別' },
  { status: 'summarizing', label: '議事録作成' },
] as const;

export function ProcessingSteps({ status }: { status: string }) {
  const current = Math.max(
    0,
    STEPS.findIndex((s) => s.status === status),
  );
  return (
    <ol data-testid="processing-steps" className="space-y-2">
      {STEPS.map((step, i) => {
        const state = i < current ? 'done' : i === current ? 'current' : 'later';
        return (
          <li key={step.status} data-state={state} className="flex items-center gap-2">
            <span
              aria-hidden="true"
              className="flex h-5 w-5 items-center justify-center rounded-full text-xs"
            >
              {state === 'done' ? (
                <span className="text-green-600">✓</span>
              ) : state === 'current' ? (
                <span className="h-4 w-4 animate-spin rounded-full border-2 border-blue-500 border-t-transparent" />
              ) : (
                <span className="text-neutral-400">{i + 1}</span>
              )}
            </span>
            <span className={state === 'later' ? 'text-neutral-400' : ''}>
              {step.label}
              {state === 'current' ? '…' : ''}
            </span>
          </li>
        );
      })}
    </ol>
  );
}
