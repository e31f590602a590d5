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
