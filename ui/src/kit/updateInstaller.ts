// Installs a found update without ever restarting Tesmera in the middle of a recording or while
// minutes are being made: the package is fetched at once, the restart waits until the page is
// idle. One phase for the whole page, so the recording start and the retry loop can hold back.
import { invoke } from '../bridge';
import type { FoundUpdate } from '../bridge/updater';
import { restart as shellRestart } from '../bridge/updater';

export type UpdatePhase = 'idle' | 'installing' | 'waiting' | 'restarting';
export type InstallOutcome = 'restarted' | 'already_running';

export const BUSY_POLL_MS = 3_000;

export interface UpdateInstallerOptions {
  /** Windows order: download, wait, install, restart. Elsewhere the package installs first. */
  windows: boolean;
  isRecording: () => boolean;
  isProcessing: () => boolean;
  footprint: (kind: string, detail?: Record<string, unknown>) => void;
  /** Who asked: "startup", "settings", … */
  source: string;
  onPhase?: (phase: UpdatePhase) => void;
}

let phase: UpdatePhase = 'idle';
const subscribers = new Set<(phase: UpdatePhase) => void>();

export function updatePhase(): UpdatePhase {
  return phase;
}

/** Calls `listener` with every later phase; answers the function that stops it. */
export function subscribeUpdatePhase(listener: (phase: UpdatePhase) => void): () => void {
  subscribers.add(listener);
  return () => subscribers.delete(listener);
}

function setPhase(next: UpdatePhase, own?: (phase: UpdatePhase) => void): void {
  phase = next;
  own?.(next);
  for (const listener of [...subscribers]) listener(next);
}

export interface ProcessingState {
  inFlight: { size: number } | readonly unknown[];
  pendingLoopRunning: boolean;
  phoneImportBusy: boolean;
  meetings: readonly { status?: string }[];
}

/** True while the page is making minutes of some meeting. */
export function isProcessingBusy(state: ProcessingState): boolean {
  const inFlight = 'size' in state.inFlight ? state.inFlight.size : state.inFlight.length;
  return (
    inFlight > 0 ||
    state.pendingLoopRunning ||
    state.phoneImportBusy ||
    state.meetings.some((m) => m.status === 'summarizing' || m.status === 'identifying')
  );
}

export interface RestartOps {
  restart: () => Promise<void>;
  relaunch: () => Promise<unknown>;
}

const defaultRestartOps: RestartOps = {
  restart: shellRestart,
  relaunch: () => invoke('relaunch_app'),
};

function busy(options: UpdateInstallerOptions): boolean {
  try {
    return options.isRecording() || options.isProcessing();
  } catch (err) {
    // A test that cannot answer must not let a restart cut a recording short.
    console.error('update busy test failed', err);
    return true;
  }
}

function waitUntilIdle(options: UpdateInstallerOptions): Promise<void> {
  if (!busy(options)) {
    setPhase('restarting', options.onPhase);
    return Promise.resolve();
  }
  setPhase('waiting', options.onPhase);
  options.footprint('update_relaunch_deferred', { source: options.source });
  return new Promise((resolve) => {
    const timer = setInterval(() => {
      if (busy(options)) return;
      clearInterval(timer);
      setPhase('restarting', options.onPhase);
      resolve();
    }, BUSY_POLL_MS);
  });
}

async function run(
  update: FoundUpdate,
  options: UpdateInstallerOptions,
  ops: RestartOps = defaultRestartOps,
): Promise<InstallOutcome> {
  if (phase !== 'idle') return 'already_running';
  setPhase('installing', options.onPhase);
  try {
    if (options.windows) {
      await update.download();
      await waitUntilIdle(options);
      await update.install();
      await ops.restart();
    } else {
      await update.downloadAndInstall();
      await waitUntilIdle(options);
      try {
        await ops.relaunch();
      } catch (err) {
        console.error('relaunch_app failed, falling back to relaunch()', err);
        await ops.restart();
      }
    }
    return 'restarted';
  } finally {
    setPhase('idle', options.onPhase);
  }
}

export const UpdateInstaller = { run, phase: updatePhase, subscribe: subscribeUpdatePhase };
