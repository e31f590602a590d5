// "更新を確認" on the settings screen: one check on demand, with the installer's phase shown.
import type { FoundUpdate } from '../bridge/updater';
import type { InstallUpdate } from '../app/startupShell';
import {
  askToInstall,
  type AskOptions,
  offerDownloadPage,
  SETTINGS_UPDATE_FAILED_TEXT,
} from '../kit/startupUpdateCheck';
import { type UpdatePhase, updatePhase } from '../kit/updateInstaller';

/** What the version line shows: the installer's phase or the state of this check. */
export type ShownPhase = UpdatePhase | 'checking' | 'latest' | 'error';

/** The suffix of "Tesmera " + version for the phase shown. */
export function phaseSuffix(phase: ShownPhase): string {
  switch (phase) {
    case 'checking':
      return ' · 確認中…';
    case 'installing':
    case 'restarting':
      return ' · 更新しています…';
    case 'waiting':
      return ' · 録音・処理が終わってから更新します';
    case 'latest':
      return ' · 最新です';
    case 'error':
      return ' · 確認できませんでした';
    default:
      return '';
  }
}

/** "更新を確認" cannot be pressed while an update is on its way. */
export function checkDisabled(phase: ShownPhase): boolean {
  return (
    phase === 'checking' || phase === 'installing' || phase === 'waiting' || phase === 'restarting'
  );
}

export interface SettingsUpdateDeps {
  show: (phase: ShownPhase) => void;
  check: () => Promise<FoundUpdate | null>;
  ask: (text: string, options: AskOptions) => Promise<boolean>;
  install: InstallUpdate;
  openUrl?: (url: string) => Promise<void>;
  /** The installer's phase now. */
  installerPhase?: () => UpdatePhase;
}

export async function checkForUpdate(deps: SettingsUpdateDeps): Promise<void> {
  const installerPhase = deps.installerPhase ?? updatePhase;
  const running = installerPhase();
  if (running !== 'idle') {
    deps.show(running);
    return;
  }
  deps.show('checking');
  let update: FoundUpdate | null;
  try {
    update = await deps.check();
  } catch (error) {
    console.error('Update check failed:', error);
    deps.show('error');
    return;
  }
  if (!update) {
    deps.show('latest');
    return;
  }
  deps.show('idle');
  if (!(await askToInstall(deps, update))) return;
  try {
    const outcome = await deps.install(update, 'settings', deps.show);
    if (outcome === 'already_running') deps.show(installerPhase());
  } catch (error) {
    console.error('Update install failed:', error);
    await offerDownloadPage(deps, SETTINGS_UPDATE_FAILED_TEXT);
  }
}
