// The shell's updater as the page uses it: one check, then the found update's own operations.
import { loadUpdater, restartApp } from './index';

export interface FoundUpdate {
  version: string;
  download(): Promise<void>;
  install(): Promise<void>;
  downloadAndInstall(): Promise<void>;
}

/** The newer version the shell found, or null when this one is current. */
export async function check(): Promise<FoundUpdate | null> {
  const updater = await loadUpdater();
  const info = await updater.checkForUpdate();
  if (!info || typeof info !== 'object') return null;
  const version = typeof (info.version as unknown) === 'string' ? info.version.trim() : '';
  if (version === '') return null;
  return {
    version,
    download: () => updater.downloadUpdate(),
    install: () => updater.installUpdate(),
    downloadAndInstall: () => updater.downloadAndInstallUpdate(),
  };
}

/** Restarts the process through the shell (the fallback of `relaunch_app`). */
export function restart(): Promise<void> {
  return restartApp();
}
