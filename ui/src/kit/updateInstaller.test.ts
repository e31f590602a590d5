import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FoundUpdate } from '../bridge/updater';
import {
  UpdateInstaller,
  isProcessingBusy,
  subscribeUpdatePhase,
  updatePhase,
  type UpdateInstallerOptions,
  type UpdatePhase,
} from './updateInstaller';

let log: string[];

function fakeUpdate(fail?: keyof FoundUpdate): FoundUpdate {
  const step = (name: string) => () => {
    log.push(name);
    return name === fail ? Promise.reject(new Error(`${name} failed`)) : Promise.resolve();
  };
  return {
    version: '9.9.9',
    download: step('download'),
    install: step('install'),
    downloadAndInstall: step('downloadAndInstall'),
  };
}

const ops = (relaunchFails = false) => ({
  restart: async () => void log.push('restart'),
  relaunch: async () => {
    log.push('relaunch_app');
    if (relaunchFails) throw new Error('not allowed');
  },
});

function options(over: Partial<UpdateInstallerOptions> = {}): UpdateInstallerOptions {
  return {
    windows: true,
    isRecording: () => false,
    isProcessing: () => false,
    footprint: (kind, detail) => log.push(`event ${kind} ${JSON.stringify(detail)}`),
    source: 'startup',
    ...over,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  log = [];
});
afterEach(() => vi.useRealTimers());

describe('UpdateInstaller', () => {
  it('downloads at once but restarts only after the minutes are done', async () => {
    let status = 'summarizing';
    let busyChecks = 0;
    const phases: UpdatePhase[] = [];
    const stop = subscribeUpdatePhase((p) => phases.push(p));
    setTimeout(() => (status = 'done'), 7_000);

    const outcome = UpdateInstaller.run(
      fakeUpdate(),
      options({
        isProcessing: () => {
          busyChecks++;
          return isProcessingBusy({
            inFlight: new Set(),
            pendingLoopRunning: false,
            phoneImportBusy: false,
            meetings: [{ status }],
          });
        },
      }),
      ops(),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(['download', 'event update_relaunch_deferred {"source":"startup"}']);
    expect(updatePhase()).toBe('waiting');

    await vi.advanceTimersByTimeAsync(6_000);
    expect(busyChecks).toBe(3); // at 0, 3 and 6 s
    expect(log).not.toContain('install');

    await vi.advanceTimersByTimeAsync(3_000);
    await expect(outcome).resolves.toBe('restarted');
    expect(log.slice(2)).toEqual(['install', 'restart']);
    expect(phases).toEqual(['installing', 'waiting', 'restarting', 'idle']);
    stop();
  });

  it('refuses a second run meanwhile and returns to idle when the download fails', async () => {
    const first = UpdateInstaller.run(fakeUpdate('download'), options(), ops());
    await expect(UpdateInstaller.run(fakeUpdate(), options(), ops())).resolves.toBe(
      'already_running',
    );
    await expect(first).rejects.toThrow('download failed');
    expect(updatePhase()).toBe('idle');
    expect(log).toEqual(['download']);
  });

  it('elsewhere installs before waiting and falls back to the shell restart', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const phases: UpdatePhase[] = [];
    await expect(
      UpdateInstaller.run(
        fakeUpdate(),
        options({ windows: false, onPhase: (p) => phases.push(p) }),
        ops(true),
      ),
    ).resolves.toBe('restarted');
    expect(log).toEqual(['downloadAndInstall', 'relaunch_app', 'restart']);
    expect(error).toHaveBeenCalledWith(
      'relaunch_app failed, falling back to relaunch()',
      expect.any(Error),
    );
    expect(phases).toEqual(['installing', 'restarting', 'idle']);
  });

  it.each([
    [{ inFlight: ['m1'] }, true],
    [{ pendingLoopRunning: true }, true],
    [{ phoneImportBusy: true }, true],
    [{ meetings: [{ status: 'identifying' }] }, true],
    [{ meetings: [{ status: 'done' }, { status: 'error' }] }, false],
  ])('processing busy %j -> %s', (over, busy) => {
    const base = { inFlight: [], pendingLoopRunning: false, phoneImportBusy: false, meetings: [] };
    expect(isProcessingBusy({ ...base, ...over })).toBe(busy);
  });
});
