// The one update check when the main window starts: ask, install, and on failure point the user
// to the download page.
import { invoke, openUrl } from '../bridge';
import { check, type FoundUpdate } from '../bridge/updater';
import { downloadPageUrl } from '../config/services';

export interface AskOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
  cancelLabel?: string;
}

export interface StartupUpdateDeps {
  ask: (text: string, options: AskOptions) => Promise<boolean>;
  /** The update installer with source "startup". */
  install: (update: FoundUpdate) => Promise<unknown>;
  check?: () => Promise<FoundUpdate | null>;
  wasMicRestartLaunch?: () => Promise<boolean>;
  openUrl?: (url: string) => Promise<void>;
}

export const UPDATE_FAILED_TEXT =
  'アップデートに失敗しました。\n通信環境をご確認のうえ、もう一度お試しください。\n解決しない場合は、ダウンロードページから最新版を入手してください。';

/**
 * The shell's updater has nothing to ask: no update address or key is configured, or this is a
 * development build, which is updated by rebuilding it.
 */
export function isUpdateUnavailable(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return (
    text.includes('updates are not configured') ||
    text.includes('development build: updates are installed by rebuilding')
  );
}

export async function runStartupUpdateCheck(deps: StartupUpdateDeps): Promise<void> {
  let update: FoundUpdate | null;
  try {
    update = await (deps.check ?? check)();
  } catch (err) {
    // Every start of such a build would report it; the settings screen's check still does.
    if (!isUpdateUnavailable(err)) console.error('Update check failed:', err);
    return;
  }
  if (!update) return;

  const micRestart = deps.wasMicRestartLaunch ?? (() => invoke<boolean>('was_mic_restart_launch'));
  // Right after a restart for the microphone the user is about to record; don't interrupt.
  if ((await micRestart().catch(() => false)) === true) return;

  if (!(await askToInstall(deps, update))) return;

  try {
    await deps.install(update);
  } catch (err) {
    console.error('Update install failed:', err);
    await offerDownloadPage(deps);
  }
}

/** Asks whether to install the update found now; a failed question counts as "あとで". */
export function askToInstall(
  deps: Pick<StartupUpdateDeps, 'ask'>,
  update: FoundUpdate,
): Promise<boolean> {
  return deps
    .ask(`Tesmera v${update.version} が利用可能です。\n今すぐアップデートしますか？`, {
      title: 'アップデート',
      kind: 'info',
      okLabel: 'アップデート',
      cancelLabel: 'あとで',
    })
    .catch((err: unknown) => {
      console.error('update ask failed', err);
      return false;
    });
}

/** The same failure as the settings screen words it, the advice set apart by an empty line. */
export const SETTINGS_UPDATE_FAILED_TEXT =
  'アップデートに失敗しました。\n通信環境をご確認のうえ、もう一度お試しください。\n\n解決しない場合は、ダウンロードページから最新版を入手してください。';

/** The error ask after a failed install; its first button opens the download page. */
export async function offerDownloadPage(
  deps: Pick<StartupUpdateDeps, 'ask' | 'openUrl'>,
  text: string = UPDATE_FAILED_TEXT,
) {
  const open = await deps
    .ask(text, {
      title: 'アップデート',
      kind: 'error',
      okLabel: 'ダウンロードページを開く',
      cancelLabel: '閉じる',
    })
    .catch(() => false);
  if (!open) return;
  const url = downloadPageUrl();
  if (url === null) {
    console.error('openUrl failed', 'no site address configured');
    return;
  }
  await (deps.openUrl ?? openUrl)(url).catch((err) => console.error('openUrl failed', err));
}
