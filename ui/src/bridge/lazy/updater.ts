import { requireShell } from '../adapter';
import type { ShellUpdater, UpdateDownloadEvent, UpdateInfo } from '../types';

function updater(): ShellUpdater {
  const u = requireShell().updater;
  if (!u) throw new Error('updater not available');
  return u;
}

type OnEvent = (event: UpdateDownloadEvent) => void;

export const checkForUpdate = (): Promise<UpdateInfo | null> => updater().check();
export const downloadUpdate = (onEvent?: OnEvent): Promise<void> => updater().download(onEvent);
export const installUpdate = (): Promise<void> => updater().install();
export const downloadAndInstallUpdate = (onEvent?: OnEvent): Promise<void> =>
  updater().downloadAndInstall(onEvent);
