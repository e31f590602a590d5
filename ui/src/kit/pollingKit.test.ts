import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFocusAwarePoller } from './pollingKit';

let visible = true;
let focused = true;

beforeEach(() => {
  vi.useFakeTimers();
  visible = true;
  focused = true;
  Object.defineProperty(document, 'visibilityState', {
    configurable: true,
    get: () => (visible ? 'visible' : 'hidden'),
  });
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
});

afterEach(() => {
  vi.useRealTimers();
  delete (document as { visibilityState?: unknown }).visibilityState;
});

const focus = () => window.dispatchEvent(new Event('focus'));

describe('startFocusAwarePoller', () => {
  it('holds back while hidden, catches up on focus, not twice within 30 s', () => {
    const task = vi.fn();
    const stop = startFocusAwarePoller(task, 60_000);
    expect(task).toHaveBeenCalledTimes(1);

    visible = false;
    focused = false;
    vi.advanceTimersByTime(10 * 60_000);
    expect(task).toHaveBeenCalledTimes(1);

    visible = true;
    focused = true;
    document.dispatchEvent(new Event('visibilitychange'));
    expect(task).toHaveBeenCalledTimes(2);

    vi.advanceTimersByTime(20_000);
    focus();
    expect(task).toHaveBeenCalledTimes(2);
    stop();
  });

  it('runs about hourly in the background and every period in front', () => {
    const task = vi.fn();
    const stop = startFocusAwarePoller(task, 60_000);
    focused = false;
    vi.advanceTimersByTime(59 * 60_000);
    expect(task).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(60_000);
    expect(task).toHaveBeenCalledTimes(2);
    focused = true;
    vi.advanceTimersByTime(60_000);
    expect(task).toHaveBeenCalledTimes(3);
    stop();
  });

  it('without the immediate run, counts a failing focus check as active, and stops cleanly', () => {
    const task = vi.fn();
    const removeWin = vi.spyOn(window, 'removeEventListener');
    const removeDoc = vi.spyOn(document, 'removeEventListener');
    const stop = startFocusAwarePoller(task, 60_000, false);
    expect(task).not.toHaveBeenCalled();

    vi.mocked(document.hasFocus).mockImplementation(() => {
      throw new Error('no document');
    });
    focus(); // only 0 s since the start counted as a run
    expect(task).not.toHaveBeenCalled();
    vi.advanceTimersByTime(60_000);
    expect(task).toHaveBeenCalledTimes(1);

    stop();
    expect(removeWin).toHaveBeenCalledWith('focus', expect.any(Function));
    expect(removeDoc).toHaveBeenCalledWith('visibilitychange', expect.any(Function));
    vi.advanceTimersByTime(3 * 60 * 60_000);
    focus();
    expect(task).toHaveBeenCalledTimes(1);
  });

  it('logs a rejected task and keeps going', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const task = vi.fn().mockRejectedValue(new Error('offline'));
    const stop = startFocusAwarePoller(task, 1_000);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(task).toHaveBeenCalledTimes(2);
    expect(error).toHaveBeenCalledWith('poller task failed', expect.any(Error));
    stop();
  });
});
