import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedShell } from '../../tests/support/scriptedShell';
import { setShellAdapter } from '../bridge';
import type { ScriptedAnswer, ScriptedShell } from '../bridge/scripted';
import type { RecordingNotification } from '../types/records';
import { MiniRecordingBar } from './MiniRecordingBar';

const NOW = 1_800_000_000_000;

const recording = (extra: Partial<RecordingNotification> = {}): RecordingNotification => ({
  recording: true,
  startedAt: NOW - 10_000,
  source: 'system',
  numSpeakers: null,
  ...extra,
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const click = (title: string) => act(async () => fireEvent.click(screen.getByTitle(title)));

async function startBar(
  state: RecordingNotification | ScriptedAnswer,
  answers: Record<string, ScriptedAnswer> = {},
) {
  const initial = 'recording' in state ? { value: state } : state;
  const shell = scriptedShell({
    label: 'mini-recording',
    answers: { get_recording_state: initial, show_main_window: { value: null }, ...answers },
  });
  setShellAdapter(shell);
  render(<MiniRecordingBar />);
  await settle();
  return shell;
}

const emitted = (shell: ScriptedShell, event: string) =>
  shell.calls.filter((c) => c.op === 'emit' && c.args[0] === event).map((c) => c.args[1]);
const invoked = (shell: ScriptedShell, name: string) =>
  shell.calls.filter((c) => c.op === 'invoke' && c.args[0] === name).length;
const clock = () => screen.getByTestId('mini-clock').textContent;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('clock and state', () => {
  it.each([
    ['system', 65_000, '01:05', '01:06', 'オンライン会議'],
    ['mic', 3_725_000, '1:02:05', '1:02:06', '対面'],
    [null, null, '00:00', '00:00', '録音'],
  ])('source %s, started %s ms ago: %s', async (source, ago, text, later, title) => {
    await startBar(recording({ source, startedAt: ago === null ? null : NOW - ago }));
    expect(clock()).toBe(text);
    expect(screen.getByTestId('mini-source')).toHaveAttribute('title', title);
    await advance(1_000);
    expect(clock()).toBe(later);
  });

  it('a "recording-state" with recording false disables capture and stop and stops the clock', async () => {
    const shell = await startBar(recording({ startedAt: NOW - 65_000 }));
    expect(screen.getByTitle('いまの画面を撮る')).toBeEnabled();
    await act(async () => shell.push('recording-state', recording({ startedAt: NOW - 100_000 })));
    await advance(500);
    expect(clock()).toBe('01:40');
    await act(async () =>
      shell.push('recording-state', { ...recording(), recording: false, startedAt: NOW - 100_000 }),
    );
    const frozen = clock();
    await advance(3_000);
    expect(clock()).toBe(frozen);
    expect(screen.getByTitle('いまの画面を撮る')).toBeDisabled();
    expect(screen.getByTitle('録音を停止')).toBeDisabled();
    await click('録音を停止');
    expect(emitted(shell, 'mini-stop-clicked')).toEqual([]);
  });

  it('an event that arrives before the first answer is not overwritten by it', async () => {
    let answer: (v: unknown) => void = () => {};
    const shell = await startBar({ run: () => new Promise((r) => (answer = r)) });
    await act(async () => shell.push('recording-state', recording({ numSpeakers: 4 })));
    await act(async () => answer({ ...recording(), recording: false }));
    expect(screen.getByTitle('話者人数')).toHaveTextContent('4人');
    expect(screen.getByTitle('録音を停止')).toBeEnabled();
  });
});

describe('speaker count', () => {
  it.each([
    // start, clicks, shown, emitted, the button disabled at the end
    [1, ['人数を減らす', '人数を減らす'], '自動', [0], '人数を減らす'],
    [null, Array(5).fill('人数を増やす'), '6人', [3, 4, 5, 6], '人数を増やす'],
  ])('from %s: %j -> %s', async (start, clicks, shown, emits, disabled) => {
    const shell = await startBar(recording({ numSpeakers: start }));
    expect(screen.getByTitle('話者人数')).toHaveTextContent(start === null ? '2人' : `${start}人`);
    await click('話者人数');
    for (const title of clicks) await click(title);
    expect(screen.getByTitle('閉じる')).toHaveTextContent(shown);
    expect(screen.getByTitle(disabled)).toBeDisabled();
    expect(emitted(shell, 'mini-num-speakers-changed')).toEqual(emits);
    await click('閉じる');
    expect(screen.getByTitle('話者人数')).toHaveTextContent(shown);
  });

  it('closes 3 s after the last step', async () => {
    await startBar(recording());
    await click('話者人数');
    await advance(2_000);
    await click('人数を増やす');
    await advance(2_999);
    expect(screen.getByTestId('mini-stepper')).toBeInTheDocument();
    await advance(1);
    expect(screen.queryByTestId('mini-stepper')).toBeNull();
    expect(screen.getByTitle('話者人数')).toHaveTextContent('3人');
  });
});

describe('buttons', () => {
  it.each([
    ['taken', { value: '/out/capture_1.jpg' }, 'ok', 'いまの画面を撮る'],
    ['failing', { error: '画面を撮れませんでした。' }, 'failed', '画面を撮れませんでした'],
  ])('screenshot %s', async (_name, answer, mark, title) => {
    let finish: () => void = () => {};
    const gate = new Promise<void>((r) => (finish = r));
    const run = async () => {
      await gate;
      if ('error' in answer) throw answer.error;
      return answer.value;
    };
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const shell = await startBar(recording({ startedAt: NOW - 12_500 }), {
      capture_screen: { run },
    });
    await click('いまの画面を撮る');
    expect(screen.getByTitle('いまの画面を撮る')).toBeDisabled();
    await click('いまの画面を撮る');
    await act(async () => finish());
    expect(invoked(shell, 'capture_screen')).toBe(1);
    expect(screen.getByTitle(title)).toHaveAttribute('data-mark', mark);
    expect(emitted(shell, 'mini-capture-taken')).toEqual(
      mark === 'ok' ? [{ path: '/out/capture_1.jpg', elapsedSec: 12.5 }] : [],
    );
    expect(error.mock.calls.some((c) => c[0] === 'capture_screen failed')).toBe(mark !== 'ok');
    await advance(1_799);
    expect(screen.getByTitle(title)).toHaveAttribute('data-mark', mark);
    await advance(1);
    expect(screen.getByTitle('いまの画面を撮る')).not.toHaveAttribute('data-mark');
    expect(screen.getByTitle('いまの画面を撮る')).toBeEnabled();
  });

  it('"停止" asks once, brings the main window back and is busy for 600 ms', async () => {
    const shell = await startBar(recording());
    await click('録音を停止');
    await click('録音を停止');
    expect(emitted(shell, 'mini-stop-clicked')).toEqual([undefined]);
    expect(invoked(shell, 'show_main_window')).toBe(1);
    expect(screen.getByTitle('録音を停止')).toHaveTextContent('…');
    expect(screen.getByTitle('いまの画面を撮る')).toBeDisabled();
    await advance(599);
    expect(screen.getByTitle('録音を停止')).toHaveTextContent('…');
    await advance(1);
    expect(screen.getByTitle('録音を停止')).toHaveTextContent('停止');
    expect(screen.getByTitle('録音を停止')).toBeEnabled();
  });

  it('"メイン画面に戻る" hides the bar even when showing the main window fails', async () => {
    const shell = await startBar(recording(), { show_main_window: { error: 'no window' } });
    await click('メイン画面に戻る');
    await settle();
    const ops = shell.calls.map((c) => (c.op === 'invoke' ? c.args[0] : c.op));
    expect(ops.slice(ops.indexOf('show_main_window'))).toEqual(['show_main_window', 'hideWindow']);
  });

  it('a press outside the buttons drags the window, a press on one does not', async () => {
    const shell = await startBar(recording());
    fireEvent.mouseDown(screen.getByTestId('mini-clock'), { button: 0 });
    fireEvent.mouseDown(screen.getByTitle('話者人数'), { button: 0 });
    await settle();
    expect(shell.calls.filter((c) => c.op === 'startDragging')).toHaveLength(1);
  });
});
