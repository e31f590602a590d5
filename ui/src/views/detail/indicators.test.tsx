import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedShell } from '../../../tests/support/scriptedShell';
import { setShellAdapter } from '../../bridge';
import type { ScriptedShell } from '../../bridge/scripted';
import { CaptureButton, ProcessingSteps, RecordingTimer } from './indicators';
import { ProcessingBody } from './statusBodies';
import {
  estimateText,
  NO_UPLOAD_PROGRESS,
  nextUploadProgress,
  progressPercent,
  useUploadProgress,
} from './uploadProgress';

beforeEach(() => vi.useFakeTimers({ now: new Date('2026-12-17T10:00:00+09:00') }));
afterEach(() => vi.useRealTimers());

it.each([
  [89, 'あと約 89 秒'],
  [89.4, 'あと約 89 秒'],
  [0.2, 'あと約 1 秒'],
  [90, 'あと約 2 分'],
  [149, 'あと約 2 分'],
  [150, 'あと約 3 分'],
])('estimate of %s s reads %s', (seconds, text) => {
  expect(estimateText(seconds)).toBe(text);
});

it.each([
  [3, 10, 30],
  [10, 10, 100],
  [12, 10, 100],
  [0, 0, 0],
])('bar of %i / %i is %i %%', (sent, total, percent) => {
  expect(progressPercent(sent, total)).toBe(percent);
});

describe('upload progress', () => {
  let shell: ScriptedShell;
  beforeEach(() => {
    shell = scriptedShell();
    setShellAdapter(shell);
  });
  const push = (payload: object) => act(() => shell.push('upload-progress', payload));
  const after = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

  it('estimates from the baseline, ignores other meetings and restarts when sent drops', () => {
    const { result, rerender } = renderHook(({ active }) => useUploadProgress('m1', active), {
      initialProps: { active: true },
    });
    push({ meetingId: 'm1', sent: 0, total: 10 });
    after(5_000);
    push({ meetingId: 'm1', sent: 2, total: 10 });
    // Two chunks, but only 5 s: no estimate yet.
    expect(result.current.estimate).toBeNull();
    push({ meetingId: 'other', sent: 9, total: 10 });
    expect(result.current.sent).toBe(2);
    after(5_000);
    push({ meetingId: null, sent: 4, total: 10 });
    // 6 chunks left at 2.5 s each.
    expect(result.current).toMatchObject({ sent: 4, total: 10, estimate: 15 });

    // The upload restarted: a new baseline, and the old speed is forgotten.
    after(1_000);
    push({ meetingId: 'm1', sent: 1, total: 10 });
    expect(result.current).toMatchObject({ sent: 1, estimate: null });
    expect(result.current.baseline).toEqual({ at: Date.now(), sent: 1 });
    after(20_000);
    push({ meetingId: 'm1', sent: 3, total: 10 });
    expect(result.current.estimate).toBe(70);

    // Leaving "transcribing" forgets everything and stops listening.
    rerender({ active: false });
    expect(result.current).toEqual(NO_UPLOAD_PROGRESS);
    push({ meetingId: 'm1', sent: 5, total: 10 });
    expect(result.current).toEqual(NO_UPLOAD_PROGRESS);
  });

  it('is not active outside "transcribing"', () => {
    const { result } = renderHook(() => useUploadProgress('m1', false));
    push({ meetingId: 'm1', sent: 3, total: 10 });
    expect(result.current).toEqual(NO_UPLOAD_PROGRESS);
  });
});

it.each([
  [{ sent: 3, total: 10, estimate: 89 }, '音声を送信中 3 / 10', 'あと約 89 秒'],
  [{ sent: 3, total: 10, estimate: 90 }, '音声を送信中 3 / 10', 'あと約 2 分'],
])('the processing body shows the bar and estimate %o', (state, line, estimate) => {
  render(
    <ProcessingBody
      status="transcribing"
      progress={{ ...NO_UPLOAD_PROGRESS, ...state }}
      onCancel={vi.fn()}
    />,
  );
  expect(screen.getByText(line)).toBeInTheDocument();
  expect(screen.getByText(estimate)).toBeInTheDocument();
  expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '30');
});

it.each([
  ['a single-chunk upload', { sent: 0, total: 1 }],
  ['a finished upload', { sent: 10, total: 10 }],
])('%s shows no bar', (_, state) => {
  render(<ProcessingBody status="transcribing" progress={{ ...NO_UPLOAD_PROGRESS, ...state }} />);
  expect(screen.queryByTestId('upload-progress')).toBeNull();
  expect(screen.queryByText('キャンセル')).toBeNull();
});

it('a baseline is set by the first event; sent staying put keeps it', () => {
  const first = nextUploadProgress(NO_UPLOAD_PROGRESS, { sent: 4, total: 8 }, 1000);
  expect(first.baseline).toEqual({ at: 1000, sent: 4 });
  expect(nextUploadProgress(first, { sent: 4, total: 8 }, 2000).baseline).toEqual(first.baseline);
});

it('the recording timer counts whole seconds and never wraps the minutes', () => {
  const start = Date.now() - (75 * 60 + 2) * 1000 - 500;
  const { unmount } = render(<RecordingTimer startTime={start} />);
  expect(screen.getByText('75:02')).toBeInTheDocument();
  expect(screen.getByText('録音中')).toBeInTheDocument();
  act(() => void vi.advanceTimersByTime(1000));
  expect(screen.getByText('75:03')).toBeInTheDocument();
  unmount();
  expect(vi.getTimerCount()).toBe(0);
});

it('the recording timer starts from now without a start time', () => {
  render(<RecordingTimer />);
  expect(screen.getByText('00:00')).toBeInTheDocument();
  act(() => void vi.advanceTimersByTime(61_000));
  expect(screen.getByText('01:01')).toBeInTheDocument();
});

it.each([
  ['succeeds', () => Promise.resolve(), '撮りました'],
  ['fails', () => Promise.reject(new Error('capture failed')), '撮れませんでした'],
])('a capture that %s shows its feedback for 1800 ms', async (_, onCapture, feedback) => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  let finish: () => void = () => {};
  const capture = vi.fn(
    () =>
      new Promise<void>((resolve, reject) => {
        finish = () => onCapture().then(resolve, reject);
      }),
  );
  render(<CaptureButton onCapture={capture} />);
  const button = screen.getByRole('button', { name: '画面を撮る' });
  expect(button).toHaveAttribute('title', 'いまの画面を 1 枚撮って、この打ち合わせに残します');
  fireEvent.click(button);
  expect(button).toBeDisabled();
  await act(async () => finish());
  expect(button).toHaveTextContent(feedback);
  expect(button).toBeEnabled();
  act(() => void vi.advanceTimersByTime(1799));
  expect(button).toHaveTextContent(feedback);
  act(() => void vi.advanceTimersByTime(1));
  expect(button).toHaveTextContent('画面を撮る');
});

it.each([
  ['transcribing', ['current', 'later', 'later'], '文字起こし…'],
  ['identifying', ['done', 'current', 'later'], '話者判別…'],
  ['summarizing', ['done', 'done', 'current'], '議事録作成…'],
  ['pending', ['current', 'later', 'later'], '文字起こし…'],
])('processing steps while %s', (status, states, current) => {
  render(<ProcessingSteps status={status} />);
  const items = screen.getAllByRole('listitem');
  expect(items.map((i) => i.dataset.state)).toEqual(states);
  expect(screen.getByText(current)).toBeInTheDocument();
});
