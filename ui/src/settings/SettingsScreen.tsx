// The settings screen: every switch and list the user can change outside a meeting, in five
// sections. The four saved settings are edited as a form and written with the save bar; the
// switches write at once, the dictionary terms with their own button.
import { useEffect, useRef, useState } from 'react';
import type { InstallUpdate } from '../app/startupShell';
import { AccountCard, SignOutControl } from '../account/AccountCard';
import { useAuthUser } from '../account/authUser';
import { invoke } from '../bridge';
import { AiConnectionsPanel } from '../connections/AiConnectionsPanel';
import type { AppSettings } from '../types/records';
import { AccuracySection, useTermsState } from './AccuracySection';
import { AppSection, useAppVersion } from './AppSection';
import { DataSection, useAudioStorage } from './DataSection';
import { DeliveryPanel } from './DeliveryPanel';
import { ACCOUNT_SECTION_LABEL } from './screenSettings';
import { EMPTY_FORM, formChanged, formOf, type SettingsForm } from './settingsModel';
import { useStoredSwitch } from './settingsParts';
import { useSpeakerProfiles } from './Voiceprints';

/** How long the save bar stays to say "保存しました". */
export const SAVED_BAR_MS = 2_000;

export type SettingsSection = 'account' | 'accuracy' | 'data' | 'integrations' | 'app';

export const SECTIONS: readonly { id: SettingsSection; label: string }[] = [
  { id: 'account', label: ACCOUNT_SECTION_LABEL },
  { id: 'accuracy', label: '議事録の精度' },
  { id: 'data', label: 'データの管理' },
  { id: 'integrations', label: '連携' },
  { id: 'app', label: 'アプリ情報' },
];

export interface SettingsScreenProps {
  /** Completes every open action item; answers how many. Without it the tasks block is absent. */
  onCompleteAllTasks?: () => number | Promise<number>;
  /** Back to the home view; without it there is no "‹ ホーム". */
  onBack?: () => void;
  /** The update installer; the screen names its source and follows the phase. */
  installUpdate?: InstallUpdate;
}

export function SettingsScreen({ onCompleteAllTasks, onBack, installUpdate }: SettingsScreenProps) {
  const [section, setSection] = useState<SettingsSection>('account');

  // Opened all at once; each answer lands on its own.
  const [launchAtLogin, toggleLaunchAtLogin] = useStoredSwitch(
    'get_launch_at_login',
    'set_launch_at_login',
    false,
  );
  const [meetingDetection, toggleMeetingDetection] = useStoredSwitch(
    'get_meeting_detection',
    'set_meeting_detection',
    true,
  );
  const [finishNotification, toggleFinishNotification] = useStoredSwitch(
    'get_finish_notification',
    'set_finish_notification',
    true,
  );
  const [autoTitle, toggleAutoTitle] = useStoredSwitch('get_auto_title', 'set_auto_title', true);
  const [detectionSupported, setDetectionSupported] = useState(false);
  const version = useAppVersion();
  const [form, setForm] = useState<SettingsForm>(EMPTY_FORM);
  const [saved, setSaved] = useState<SettingsForm | null>(null);
  const terms = useTermsState();
  const [storage, reloadStorage] = useAudioStorage();
  const voiceprints = useSpeakerProfiles();

  useEffect(() => {
    let live = true;
    invoke<boolean>('meeting_detection_supported').then(
      (supported) => {
        if (live) setDetectionSupported(supported === true);
      },
      () => {
        if (live) setDetectionSupported(false);
      },
    );
    invoke<AppSettings>('load_settings').then(
      (stored) => {
        if (!live) return;
        const loaded = formOf(stored);
        setForm(loaded);
        setSaved(loaded);
      },
      (error: unknown) => console.error('load_settings failed', error),
    );
    return () => {
      live = false;
    };
  }, []);

  // The dictionary save records deletions for whoever is signed in at that moment.
  const { user } = useAuthUser();
  const uid = useRef<string | null>(null);
  useEffect(() => {
    uid.current = user?.uid ?? null;
  }, [user]);

  // The save bar.
  const [justSaved, setJustSaved] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(savedTimer.current), []);
  const dirty = formChanged(form, saved);
  const saveForm = async () => {
    const values = form;
    try {
      await invoke('save_settings', { settings: values });
      setSaved(values);
      setJustSaved(true);
      clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setJustSaved(false), SAVED_BAR_MS);
    } catch (error) {
      console.error('Settings save error:', error);
    }
  };
  const edit = (change: Partial<SettingsForm>) => setForm((now) => ({ ...now, ...change }));

  const renderSection = () => {
    switch (section) {
      case 'account':
        return (
          <div className="space-y-4">
            <AccountCard />
            <SignOutControl />
          </div>
        );
      case 'accuracy':
        return (
          <AccuracySection
            autoTitle={autoTitle}
            onToggleAutoTitle={toggleAutoTitle}
            participants={form.default_participants}
            onParticipants={(value) => edit({ default_participants: value })}
            terms={terms}
            signedInUid={() => uid.current}
            voiceprints={voiceprints}
          />
        );
      case 'data':
        return (
          <DataSection
            retentionDays={form.audio_retention_days}
            onRetention={(days) => edit({ audio_retention_days: days })}
            storage={storage}
            reloadStorage={reloadStorage}
            completeAllTasks={onCompleteAllTasks}
          />
        );
      case 'integrations':
        return (
          <div className="space-y-10">
            <DeliveryPanel
              webhookUrl={form.slack_webhook_url}
              onWebhookUrl={(value) => edit({ slack_webhook_url: value })}
            />
            <AiConnectionsPanel />
          </div>
        );
      case 'app':
        return (
          <AppSection
            launchAtLogin={{ value: launchAtLogin, toggle: toggleLaunchAtLogin }}
            meetingDetection={
              detectionSupported
                ? { value: meetingDetection, toggle: toggleMeetingDetection }
                : undefined
            }
            finishNotification={{ value: finishNotification, toggle: toggleFinishNotification }}
            version={version}
            installUpdate={installUpdate}
          />
        );
    }
  };

  return (
    <section data-testid="settings-screen" className="flex h-full min-h-0 flex-col">
      <div className="flex min-h-0 flex-1">
        <nav className="w-48 shrink-0 space-y-1 border-r border-neutral-200 p-4 dark:border-neutral-800">
          {onBack && (
            <button
              type="button"
              onClick={onBack}
              className="mb-2 text-sm text-neutral-500 hover:text-neutral-900 dark:hover:text-white"
            >
              ‹ ホーム
            </button>
          )}
          <h2 className="mb-3 text-lg font-semibold">設定</h2>
          {SECTIONS.map((s) => (
            <button
              key={s.id}
              type="button"
              aria-current={section === s.id ? 'page' : undefined}
              onClick={() => setSection(s.id)}
              className={`block w-full rounded-md px-3 py-1.5 text-left text-sm ${
                section === s.id
                  ? 'bg-neutral-200 font-medium dark:bg-neutral-800'
                  : 'hover:bg-neutral-100 dark:hover:bg-neutral-900'
              }`}
            >
              {s.label}
            </button>
          ))}
        </nav>
        <div className="min-w-0 flex-1 overflow-y-auto p-6" data-testid={`settings-${section}`}>
          {renderSection()}
        </div>
      </div>
      {(dirty || justSaved) && (
        <div
          role="status"
          data-testid="save-bar"
          className="flex items-center gap-3 border-t border-neutral-200 bg-white px-6 py-3 dark:border-neutral-800 dark:bg-neutral-900"
        >
          <span className="flex-1 text-sm text-neutral-600 dark:text-neutral-300">
            {justSaved && !dirty ? '保存しました' : '未保存の変更があります'}
          </span>
          <button
            type="button"
            disabled={!dirty}
            onClick={() => void saveForm()}
            className="rounded-md bg-blue-600 px-4 py-1.5 text-sm font-medium text-white disabled:opacity-50"
          >
            保存
          </button>
        </div>
      )}
    </section>
  );
}
