import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useScriptedShell } from '../../tests/support/scriptedShell';
import { setShellAdapter } from '../bridge';
import { AppRoot, chooseRoot } from './AppRoot';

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
