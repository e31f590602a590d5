import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useScriptedShell } from '../../tests/support/scriptedShell';
import { setShellAdapter } from '../bridge';
import { AppRoot, chooseRoot, mountAppRoot } from './AppRoot';

const TESTID = {
  main: 'main-app',
  'mini-recording': 'mini-recording-bar',
  'meeting-prompt': 'meeting-start-prompt',
  'dictation-overlay': 'dictation-overlay',
} as const;

// What happens when the page loads: the root is chosen once, then rendered.
async function mount(hash: string) {
  const root = chooseRoot(hash);
  render(<AppRoot root={root} />);
  return { root };
}

describe('AppRoot', () => {
  it.each([
    ['#meeting-prompt', 'main', 'meeting-prompt'],
    ['#mini-recording', 'main', 'mini-recording'],
    ['', 'mini-recording', 'mini-recording'],
    ['', 'meeting-prompt', 'meeting-prompt'],
    ['', 'dictation-overlay', 'dictation-overlay'],
    ['', 'main', 'main'],
    ['#settings', 'some-other-window', 'main'],
  ] as const)('hash %j, label %j -> %s', async (hash, label, expected) => {
    useScriptedShell({ label });
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const { root } = await mount(hash);
    expect(root).toBe(expected);
    expect(screen.getByTestId(TESTID[expected])).toBeInTheDocument();
    if (hash === '') expect(log).toHaveBeenCalledWith('[main] window label:', label);
    // In the shell the window's own title bar names the program: no second title row.
    expect(screen.queryByText('Tesmera')).not.toBeInTheDocument();
  });

  it('falls back to the main window when the label lookup fails', async () => {
    setShellAdapter(undefined); // no shell: the lookup throws
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { root } = await mount('');
    expect(root).toBe('main');
    expect(warn).toHaveBeenCalledWith('[main] label lookup failed');
    expect(screen.getByText('Tesmera')).toBeInTheDocument();
  });
});

describe('mountAppRoot', () => {
  const MEETING = {
    id: 'm1',
    title: '定例',
    date: '2026-12-17T09:00:00+09:00',
    duration: '10:00',
    audioPath: '/out/meeting_m1.wav',
    status: 'done',
    participants: [],
  };

  // The stored meetings are asked for as the page starts, not after the first render; the main
  // window's store takes that read instead of asking again, and other windows never ask.
  it.each([
    ['mini-recording', 0, 0],
    ['main', 1, 1], // last: the main window stays mounted
  ] as const)('label %j: %i read at start, %i in all', async (label, atStart, inAll) => {
    const shell = useScriptedShell({ label, dataFolder: { meetings: [MEETING] } });
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const reads = () =>
      shell.calls.filter((c) => c.op === 'invoke' && c.args[0] === 'load_meetings').length;
    const element = document.body.appendChild(document.createElement('div'));
    await act(async () => {
      mountAppRoot(element, '');
      expect(reads()).toBe(atStart);
    });
    if (label === 'main') expect(await screen.findByText('定例')).toBeInTheDocument();
    expect(reads()).toBe(inAll);
  });
});
