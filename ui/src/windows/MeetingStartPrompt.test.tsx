import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedShell } from '../../tests/support/scriptedShell';
import { setShellAdapter } from '../bridge';
import type { ScriptedAnswer, ScriptedShell } from '../bridge/scripted';
import { MeetingStartPrompt } from './MeetingStartPrompt';

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

async function startPrompt(
  prompt: ScriptedAnswer,
  extra: Record<string, ScriptedAnswer> = {},
  platform = 'windows',
) {
  const shell = scriptedShell({
    label: 'meeting-prompt',
    platform,
    answers: { get_meeting_prompt: prompt, log_meeting_prompt_event: { value: null }, ...extra },
  });
  setShellAdapter(shell);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  render(<MeetingStartPrompt />);
  await settle();
  return shell;
}

// The log entries and window operations in the order the prompt made them.
const trail = (shell: ScriptedShell) =>
  shell.calls.flatMap((c) => {
    if (c.op === 'invoke' && c.args[0] === 'log_meeting_prompt_event') {
      const { kind, detail } = c.args[1] as { kind: string; detail: string };
      return [`${kind} ${detail}`];
    }
    if (c.op === 'emit') return [`emit ${String(c.args[0])} ${String(c.args[1])}`];
    return c.op === 'closeWindow' ? ['closeWindow'] : [];
  });

const bar = () => parseFloat(screen.getByTestId('prompt-countdown').style.width);

beforeEach(() => {
  vi.useFakeTimers({ now: 1_800_000_000_000 });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('meeting prompt', () => {
  it.each([
    [
      { value: { service: 'Zoom', attempt: 2, holdSecs: 30 } },
      'Zoom の会議がまだ録音されていません',
    ],
    [
      { value: { service: 'Google Meet', attempt: 1, holdSecs: 30 } },
      'Google Meet で会議が始まったようです',
    ],
    [{ value: null }, '会議 で会議が始まったようです'],
    [{ error: 'watcher not running' }, '会議 で会議が始まったようです'],
    [{ value: { attempt: 3 } }, '会議 の会議がまだ録音されていません'],
    [{ value: { service: '<b>会議</b>', attempt: 1 } }, '<b>会議</b> で会議が始まったようです'],
  ])('%j reads %s', async (answer, headline) => {
    await startPrompt(answer);
    expect(screen.getByTestId('prompt-headline').textContent).toBe(headline);
    expect(screen.getByText('録音しますか？')).toBeInTheDocument();
    expect(screen.getByTestId('meeting-start-prompt').querySelector('b')).toBeNull();
  });

  it.each([
    [2, 5_000],
    [30, 30_000],
  ])('holdSecs %s counts down for %s ms, then closes as timed out', async (holdSecs, ms) => {
    const shell = await startPrompt({ value: { service: 'Zoom', attempt: 1, holdSecs } });
    await advance(ms / 2);
    expect(bar()).toBeCloseTo(50, 0);
    await advance(ms / 2 - 100);
    expect(trail(shell)).toEqual([]);
    await advance(100);
    expect(trail(shell)).toEqual(['prompt_timeout ', 'closeWindow']);
    await advance(60_000);
    expect(trail(shell)).toEqual(['prompt_timeout ', 'closeWindow']);
  });

  it('"録音する" twice starts one recording and closes without a close entry', async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const shell = await startPrompt(
      { value: { service: 'Zoom', attempt: 1, holdSecs: 30 } },
      { log_meeting_prompt_event: { run: () => gate } },
    );
    fireEvent.click(screen.getByText('録音する'));
    await settle();
    expect(screen.getByText('…')).toBeDisabled();
    fireEvent.click(screen.getByText('…'));
    fireEvent.click(screen.getByTitle('閉じる'));
    await advance(40_000);
    await act(async () => release());
    await settle();
    expect(trail(shell)).toEqual([
      'prompt_click Zoom#1',
      'emit tray-action start_system',
      'closeWindow',
    ]);
  });

  it('"閉じる" closes once as closed, and the log failing does not keep it open', async () => {
    const shell = await startPrompt(
      { error: 'no prompt' },
      { log_meeting_prompt_event: { error: 'disk full' } },
    );
    fireEvent.click(screen.getByTitle('閉じる'));
    await settle();
    fireEvent.click(screen.getByTitle('閉じる'));
    fireEvent.click(screen.getByText('録音する'));
    await advance(31_000);
    expect(trail(shell)).toEqual(['prompt_close ', 'closeWindow']);
  });

  it.each([
    ['windows', false],
    ['linux', true],
  ])('on %s the card has a margin: %s', async (platform, margin) => {
    await startPrompt({ value: null }, {}, platform);
    const frame = screen.getByTestId('meeting-start-prompt').parentElement!;
    expect(frame.classList.contains('p-6')).toBe(margin);
    expect(document.body.style.background).toBe('transparent');
    expect(document.body.style.overflow).toBe('hidden');
  });

  it('the card and its text drag the window, the buttons do not', async () => {
    const shell = await startPrompt({ value: null });
    fireEvent.mouseDown(screen.getByTestId('prompt-headline'), { button: 0 });
    fireEvent.mouseDown(screen.getByTestId('meeting-start-prompt'), { button: 0 });
    fireEvent.mouseDown(screen.getByText('録音する'), { button: 0 });
    fireEvent.mouseDown(screen.getByTestId('prompt-headline'), { button: 2 });
    await settle();
    expect(shell.calls.filter((c) => c.op === 'startDragging')).toHaveLength(2);
  });
});
