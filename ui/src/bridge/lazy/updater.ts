import { requireShell } from '../adapter';
import type { ShellUpdater } from '../types';

function updater(): ShellUpdater {
  const u = requireShell().updater;
  if (!u) throw new Error('updater not available');
  return u;
}

export const checkForUpdate = (): Promise<unknown> => updater().check();
export const downloadUpdate = (): Promise<void> => updater().download();
export const installUpdate = (): Promise<void> => updater().install();
export const downloadAndInstallUpdate = (): Promise<void> => updater().downloadAndInstall();
