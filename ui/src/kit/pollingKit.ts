// Loops that call the backend while the window may sit in the tray for hours. While the window
// is out of sight they slow down to about once an hour and catch up when the user comes back.

export const BACKGROUND_PERIOD_MS = 60 * 60 * 1000;
export const CATCH_UP_AFTER_MS = 30_000;
// A tick that lands a little early still counts as due.
const SLACK_MS = 1_000;

export type PollTask = () => unknown;

function pageActive(): boolean {
  try {
    return document.visibilityState === 'visible' && document.hasFocus();
  } catch {
    // A page that cannot tell is treated as in use rather than starving the loop.
    return true;
  }
}

/**
 * Runs `task` every `interval` ms while the window is visible and focused, otherwise every
 * max(interval, one hour), and at once when the user returns after 30 s or more. Answers the
 * function that stops it.
 */
export function startFocusAwarePoller(
  task: PollTask,
  interval: number,
  immediate = true,
): () => void {
  let lastRun: number | null = null;

  const run = () => {
    lastRun = Date.now();
    try {
      Promise.resolve(task()).catch((err) => console.error('poller task failed', err));
    } catch (err) {
      console.error('poller task failed', err);
    }
  };

  if (immediate) run();
  else lastRun = Date.now();

  const timer = setInterval(() => {
    const threshold = pageActive() ? interval : Math.max(interval, BACKGROUND_PERIOD_MS);
    if (lastRun === null || Date.now() - lastRun >= threshold - SLACK_MS) run();
  }, interval);

  const onReturn = () => {
    if (!pageActive()) return;
    if (lastRun === null || Date.now() - lastRun >= CATCH_UP_AFTER_MS) run();
  };
  window.addEventListener('focus', onReturn);
  document.addEventListener('visibilitychange', onReturn);

  return () => {
    clearInterval(timer);
    window.removeEventListener('focus', onReturn);
    document.removeEventListener('visibilitychange', onReturn);
  };
}

// --- Automatic retries of meetings parked after a transient failure ---

/** Seconds to wait before automatic retry n (1-based); their number is the cap on retries. */
export const RETRY_DELAYS: readonly number[] = [60, 300, 900, 3600, 3600];

export const PENDING_GIVE_UP_TEXT = '文字起こしに失敗しました。時間をおいて再試行してください。';

interface PendingFields {
  status: string;
  pendingRetries?: number;
  nextRetryAt?: number;
  errorMessage?: string;
  cloudRecordingId?: string;
}

export interface PendingStep<M> {
  meeting: M;
  /** True when the retries are used up and the meeting went to "error". */
  capped: boolean;
  /** The phone recording to give up on, when the capped meeting came from the phone. */
  giveUpCloudId?: string;
}

/**
 * The form a meeting takes after its transcription reported the service unreachable: parked as
 * "pending" with the next try due after the next delay, or "error" once the retries are used
 * up. A meeting no longer transcribing (the user cancelled meanwhile) stays as it is.
 */
export function nextPendingState<M extends PendingFields>(meeting: M, now: number): PendingStep<M> {
  if (meeting.status !== 'transcribing') return { meeting, capped: false };
  const n = (meeting.pendingRetries ?? 0) + 1;
  if (n > RETRY_DELAYS.length) {
    const next: M = { ...meeting, status: 'error', errorMessage: PENDING_GIVE_UP_TEXT };
    delete next.pendingRetries;
    delete next.nextRetryAt;
    const step: PendingStep<M> = { meeting: next, capped: true };
    if (meeting.cloudRecordingId) step.giveUpCloudId = meeting.cloudRecordingId;
    return step;
  }
  const next: M = {
    ...meeting,
    status: 'pending',
    pendingRetries: n,
    nextRetryAt: now + RETRY_DELAYS[n - 1] * 1000,
  };
  delete next.errorMessage;
  return { meeting: next, capped: false };
}
