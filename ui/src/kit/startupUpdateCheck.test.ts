import { describe, expect, it, vi } from 'vitest';
import { useScriptedShell } from '../../tests/support/scriptedShell';
import { check } from '../bridge/updater';
import { loadServices } from '../config/services';
import { runStartupUpdateCheck, type StartupUpdateDeps } from './startupUpdateCheck';

const update = { version: '9.9.9' };

function setup(over: Partial<StartupUpdateDeps> & { answers?: boolean[] } = {}) {
  const asks: { text: string; options: unknown }[] = [];
  const answers = [...(over.answers ?? [true, true])];
  const deps: StartupUpdateDeps = {
    ask: async (text, options) => {
      asks.push({ text, options });
      return answers.shift() ?? false;
    },
    install: vi.fn(async () => 'restarted'),
    ...over,
  };
  return { deps, asks };
}

describe('start-up update check', () => {
  it('asks, and installs on yes', async () => {
    useScriptedShell({
      update,
      answers: { was_mic_restart_launch: { value: false } },
    });
    const { deps, asks } = setup();
    await runStartupUpdateCheck(deps);
    expect(asks).toEqual([
      {
        text: 'Tesmera v9.9.9 が利用可能です。\n今すぐアップデートしますか？',
        options: {
          title: 'アップデート',
          kind: 'info',
          okLabel: 'アップデート',
          cancelLabel: 'あとで',
        },
      },
    ]);
    expect(deps.install).toHaveBeenCalledWith(expect.objectContaining({ version: '9.9.9' }));
  });

  it.each([
    ['after a microphone self-restart', { value: true }, 0],
    ['when the restart question fails', { error: 'no such command' }, 1],
  ])('%s asks %i times', async (_, answer, count) => {
    useScriptedShell({ update, answers: { was_mic_restart_launch: answer } });
    const { deps, asks } = setup({ answers: [false] });
    await runStartupUpdateCheck(deps);
    expect(asks).toHaveLength(count);
  });

  it('logs a failed check and asks nothing; no update asks nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    useScriptedShell({ update, updaterErrors: { check: 'offline' } });
    const failing = setup();
    await runStartupUpdateCheck(failing.deps);
    expect(error).toHaveBeenCalledWith('Update check failed:', 'offline');

    useScriptedShell({ update: null });
    const none = setup();
    await runStartupUpdateCheck(none.deps);
    expect([...failing.asks, ...none.asks]).toEqual([]);
  });

  // Nothing to check against is no news at start-up; the settings screen's check reports it.
  it.each([
    'updates are not configured (TESMERA_UPDATE_URL, TESMERA_UPDATE_PUBKEY)',
    'development build: updates are installed by rebuilding',
  ])('stays silent when the updater answers "%s"', async (reason) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    useScriptedShell({ update, updaterErrors: { check: reason } });
    const { deps, asks } = setup();
    await runStartupUpdateCheck(deps);
    expect(error).not.toHaveBeenCalled();
    expect(asks).toEqual([]);
    error.mockRestore();
  });

  it('after a failed install offers the download page', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const shell = useScriptedShell({
      update,
      config: { siteUrl: 'https://tesmera.example' },
      answers: { was_mic_restart_launch: { value: false } },
    });
    loadServices();
    const { deps, asks } = setup({ install: () => Promise.reject(new Error('download failed')) });
    await runStartupUpdateCheck(deps);
    expect(asks[1]).toEqual({
      text: 'アップデートに失敗しました。\n通信環境をご確認のうえ、もう一度お試しください。\n解決しない場合は、ダウンロードページから最新版を入手してください。',
      options: {
        title: 'アップデート',
        kind: 'error',
        okLabel: 'ダウンロードページを開く',
        cancelLabel: '閉じる',
      },
    });
    expect(shell.calls.filter((c) => c.op === 'openUrl')).toEqual([
      { op: 'openUrl', args: ['https://tesmera.example/#download'] },
    ]);
  });

  it('the found update drives the shell updater', async () => {
    const shell = useScriptedShell({ update });
    const found = await check();
    await found?.download();
    await found?.install();
    expect(shell.calls.map((c) => c.op)).toEqual([
      'updater.check',
      'updater.download',
      'updater.install',
    ]);
  });
});
