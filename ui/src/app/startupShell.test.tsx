import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { fakeDataFolder, scriptedShell } from '../../tests/support/scriptedShell';
import { setShellAdapter } from '../bridge';
import { MeetingStore } from '../store/meetingStore';
import type { MeetingData } from '../types/records';
import { MainApp } from './MainApp';

function start(
  seed: Parameters<typeof fakeDataFolder>[0],
  script: Parameters<typeof scriptedShell>[0] = {},
  store = new MeetingStore(),
) {
  const folder = fakeDataFolder(seed);
  const shell = scriptedShell({ ...script, answers: { ...folder.answers, ...script.answers } });
  setShellAdapter(shell);
  render(<MainApp store={store} />);
  return { folder, shell, store };
}

const ops = (shell: ReturnType<typeof scriptedShell>) =>
  shell.calls.map((c) => (c.op === 'invoke' ? String(c.args[0]) : c.op));

// Whole-window renders are slow on a loaded machine.
describe('main window start-up', { timeout: 20_000 }, () => {
  it('asks a new user for a name and saves it; the next start shows nothing', async () => {
    const { folder } = start({ settings: { default_participants: ' ' } });
    const user = userEvent.setup();
    await user.type(await screen.findByPlaceholderText('例: 山田太郎'), '  山田 ');
    await user.click(screen.getByRole('button', { name: 'はじめる' }));
    expect(screen.queryByText('Tesmeraへようこそ')).toBeNull();
    await waitFor(() => expect(folder.settings.default_participants).toBe('山田'));
    expect(folder.settings.audio_source).toBe('system');
    expect(screen.queryByText('Tesmeraが進化しました')).toBeNull();

    const again = start({ settings: { default_participants: '' } });
    await waitFor(() =>
      expect(screen.getAllByTestId('main-app').at(-1)?.dataset.settingsLoaded).toBe('true'),
    );
    expect(screen.queryByText('Tesmeraへようこそ')).toBeNull();
    expect(again.folder.settings.default_participants).toBe('');
  });

  it("shows what's new to a user who saw an older version", async () => {
    localStorage.setItem('tesmera_seen_version', '0.4.84');
    start({ settings: { default_participants: '田中' } });
    await screen.findByText('Tesmeraが進化しました');
    expect(screen.getAllByTestId('whats-new-entry')).toHaveLength(3);
    await userEvent.setup().click(screen.getByRole('button', { name: '使ってみる' }));
    expect(localStorage.getItem('tesmera_seen_version')).toBe('0.4.87');
  });

  it('installs an update the user accepts only once the minutes are done', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const busy = {
        id: 'm1',
        title: 'x',
        date: '',
        duration: '',
        audioPath: '',
        status: 'summarizing',
        participants: [],
      } satisfies MeetingData;
      const { shell, store } = start(
        { meetings: [busy], settings: { default_participants: '田中' } },
        {
          update: { version: '9.9.9' },
          dialogAnswers: { ask: [true] },
          answers: { was_mic_restart_launch: { value: false }, record_app_event: { value: null } },
        },
      );
      await waitFor(() => expect(ops(shell)).toContain('updater.download'));
      const ask = shell.calls.find((c) => c.op === 'dialog.ask');
      expect(ask?.args[0]).toBe('Tesmera v9.9.9 が利用可能です。\n今すぐアップデートしますか？');
      await act(() => vi.advanceTimersByTimeAsync(6_000));
      expect(ops(shell)).not.toContain('updater.install');
      expect(shell.calls.find((c) => c.args[0] === 'record_app_event')?.args[1]).toEqual({
        kind: 'update_relaunch_deferred',
        detail: { source: 'startup' },
      });

      await act(async () => {
        store.updateAndSave((list) => list.map((m) => ({ ...m, status: 'done' })));
        await vi.advanceTimersByTimeAsync(3_000);
      });
      const steps = () => ops(shell).filter((op) => op.startsWith('updater.') || op === 'restart');
      await waitFor(() =>
        expect(steps()).toEqual([
          'updater.check',
          'updater.download',
          'updater.install',
          'restart',
        ]),
      );
    } finally {
      vi.useRealTimers();
    }
  });
});
