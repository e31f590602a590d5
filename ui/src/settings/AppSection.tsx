// Settings, app: start-up and notification switches, the version with the update check, and the
// change log.
import { useEffect, useState } from 'react';
import { appVersion, openUrl } from '../bridge';
import { ask } from '../bridge/dialog';
import { check } from '../bridge/updater';
import type { InstallUpdate } from '../app/startupShell';
import { changelogUrl } from '../config/services';
import { updatePhase } from '../kit/updateInstaller';
import { buttonClass, SettingsBlock, SwitchRow } from './settingsParts';
import { checkDisabled, checkForUpdate, phaseSuffix, type ShownPhase } from './updateCheck';

/** The word the user knows the tray by. */
const TRAY = 'タスクトレイ';

export interface Switch {
  value: boolean;
  toggle: () => void;
}

export interface AppSectionProps {
  launchAtLogin: Switch;
  /** Absent where meetings cannot be detected. */
  meetingDetection?: Switch;
  finishNotification: Switch;
  version: string;
  installUpdate?: InstallUpdate;
}

/** The application's version, asked of the shell when the screen opens. */
export function useAppVersion(): string {
  const [version, setVersion] = useState('');
  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => {
        if (live) setVersion(v);
      },
      (error: unknown) => console.error('app version unavailable', error),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

export function AppSection({
  launchAtLogin,
  meetingDetection,
  finishNotification,
  version,
  installUpdate,
}: AppSectionProps) {
  const [phase, setPhase] = useState<ShownPhase>(updatePhase);

  const runCheck = () => {
    const install: InstallUpdate =
      installUpdate ?? (() => Promise.reject(new Error('update installer unavailable')));
    void checkForUpdate({ show: setPhase, check, ask, install, openUrl });
  };
  // Without a site address there is no change log to open.
  const changelog = changelogUrl();
  const openChangelog = () => {
    if (changelog === null) return;
    openUrl(changelog).catch((error: unknown) => console.error('openUrl failed', error));
  };

  return (
    <div className="space-y-6">
      <div className="divide-y divide-neutral-100 rounded-xl border border-neutral-200 px-4 dark:divide-neutral-800 dark:border-neutral-700">
        <SwitchRow
          title="ログイン時に起動"
          description={`${TRAY}に常駐します。録音は開始するまで始まりません。`}
          checked={launchAtLogin.value}
          onToggle={launchAtLogin.toggle}
        />
        {meetingDetection && (
          <SwitchRow
            title="会議が始まったら知らせる"
            description={`オンライン会議が始まったら通知します。録音は${TRAY}から開始できます。`}
            checked={meetingDetection.value}
            onToggle={meetingDetection.toggle}
          />
        )}
        <SwitchRow
          title="議事録ができたら知らせる"
          description="文字起こしと要約ができたときに通知します。作れなかったときもお知らせします。"
          checked={finishNotification.value}
          onToggle={finishNotification.toggle}
        />
      </div>
      <SettingsBlock title="バージョン">
        <div className="flex items-center gap-3">
          <span className="flex-1 text-sm" data-testid="app-version">
            {`Tesmera ${version}${phaseSuffix(phase)}`}
          </span>
          <button
            type="button"
            disabled={checkDisabled(phase)}
            onClick={runCheck}
            className={buttonClass}
          >
            更新を確認
          </button>
        </div>
      </SettingsBlock>
      <SettingsBlock title="更新履歴">
        <div className="flex items-center gap-3">
          <span className="flex-1 text-xs text-neutral-500">このバージョンの変更点を見る</span>
          <button
            type="button"
            disabled={changelog === null}
            onClick={openChangelog}
            className={buttonClass}
          >
            開く
          </button>
        </div>
      </SettingsBlock>
    </div>
  );
}
