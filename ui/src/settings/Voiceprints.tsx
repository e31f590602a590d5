// Settings, accuracy: the stored voiceprints, renamed (a name another profile bears merges the
// two) or deleted after a confirmation.
import { type KeyboardEvent, useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { isImeComposing } from '../kit/platformFlags';
import {
  BADGES,
  badgeOf,
  commonDimension,
  filterProfiles,
  type SpeakerProfileEntry,
} from './settingsModel';
import { buttonClass, SettingsBlock, SettingsDialog } from './settingsParts';

/** Above this many profiles a filter helps to find one. */
export const FILTER_ABOVE = 6;

export interface VoiceprintsProps {
  profiles: SpeakerProfileEntry[];
  reload: () => void;
}

/** The profile list, loaded when the screen opens and again after every change. */
export function useSpeakerProfiles(): VoiceprintsProps {
  const [profiles, setProfiles] = useState<SpeakerProfileEntry[]>([]);
  const reload = useCallback(() => {
    invoke<SpeakerProfileEntry[]>('list_speaker_profiles').then(
      (list) => setProfiles(Array.isArray(list) ? list : []),
      (error: unknown) => console.error('list_speaker_profiles failed', error),
    );
  }, []);
  useEffect(reload, [reload]);
  return { profiles, reload };
}

export function Voiceprints({ profiles, reload }: VoiceprintsProps) {
  const [filter, setFilter] = useState('');
  const [editing, setEditing] = useState<{ name: string; text: string } | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const common = commonDimension(profiles);
  const shown = profiles.length > FILTER_ABOVE ? filterProfiles(profiles, filter) : profiles;

  const rename = () => {
    if (!editing) return;
    setEditing(null);
    const newName = editing.text.trim();
    if (newName === '' || newName === editing.name) return;
    invoke('rename_speaker_profile', { oldName: editing.name, newName })
      .then(reload)
      .catch((error: unknown) => console.error('話者の改名に失敗:', error));
  };
  const remove = (name: string) => {
    setDeleting(null);
    invoke('delete_speaker_profile', { name })
      .then(reload)
      .catch((error: unknown) => console.error('話者の削除に失敗:', error));
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (isImeComposing(event)) return;
    if (event.key === 'Enter') rename();
    else if (event.key === 'Escape') setEditing(null);
  };

  return (
    <SettingsBlock
      title="登録済みの話者（声紋）"
      aside={
        profiles.length > 0 && (
          <span className="ml-2 text-xs font-normal text-neutral-500">{profiles.length}人</span>
        )
      }
      description="過去に名前を付けた話者の声を記憶し、次回以降の名前の自動提案に使います。重複は改名でまとめられ（同じ名前に変更すると統合されます）、誤って登録したものは削除できます。"
    >
      {profiles.length === 0 ? (
        <p className="text-sm text-neutral-500">まだ登録された話者はいません。</p>
      ) : (
        <>
          {profiles.length > FILTER_ABOVE && (
            <input
              value={filter}
              placeholder="名前で絞り込み"
              aria-label="名前で絞り込み"
              onChange={(e) => setFilter(e.target.value)}
              className="w-full rounded-md border border-neutral-300 px-2 py-1 text-sm dark:border-neutral-600 dark:bg-neutral-800"
            />
          )}
          {shown.length === 0 && (
            <p className="text-sm text-neutral-500">{`「${filter}」に一致する話者はいません。`}</p>
          )}
          <ul className="divide-y divide-neutral-100 dark:divide-neutral-800">
            {shown.map((profile) => {
              const badge = badgeOf(profile, common);
              return (
                <li
                  key={profile.name}
                  data-testid="voiceprint"
                  className="flex items-center gap-2 py-2 text-sm"
                >
                  {editing?.name === profile.name ? (
                    <span className="flex flex-1 items-center gap-2">
                      <input
                        autoFocus
                        aria-label="新しい名前"
                        value={editing.text}
                        onChange={(e) => setEditing({ name: profile.name, text: e.target.value })}
                        onKeyDown={onKeyDown}
                        className="min-w-0 flex-1 rounded-md border border-neutral-300 px-2 py-0.5 dark:border-neutral-600 dark:bg-neutral-800"
                      />
                      <button type="button" onClick={rename} className={buttonClass}>
                        保存
                      </button>
                      <button
                        type="button"
                        onClick={() => setEditing(null)}
                        className={buttonClass}
                      >
                        取消
                      </button>
                    </span>
                  ) : (
                    <button
                      type="button"
                      title="クリックして改名（同じ名前にすると統合）"
                      onClick={() => setEditing({ name: profile.name, text: profile.name })}
                      className="font-medium hover:underline"
                    >
                      {profile.name}
                    </button>
                  )}
                  {badge && (
                    <span
                      title={BADGES[badge].tooltip}
                      data-testid="voiceprint-badge"
                      className="rounded-full bg-amber-100 px-2 py-0.5 text-[11px] text-amber-800 dark:bg-amber-900 dark:text-amber-200"
                    >
                      {BADGES[badge].label}
                    </span>
                  )}
                  <span className="flex-1 text-right text-xs text-neutral-500">
                    {`${profile.count}回 · ${profile.updatedAt}`}
                  </span>
                  <button
                    type="button"
                    title="この話者を削除"
                    aria-label="この話者を削除"
                    onClick={() => setDeleting(profile.name)}
                    className="px-1 text-neutral-400 hover:text-red-600"
                  >
                    ×
                  </button>
                </li>
              );
            })}
          </ul>
        </>
      )}
      {deleting !== null && (
        <SettingsDialog title={`話者「${deleting}」を削除`} onDismiss={() => setDeleting(null)}>
          <p className="text-neutral-600 dark:text-neutral-300">
            この声紋を削除します。以降この人の名前は自動提案されなくなります（過去の議事録は変わりません）。
          </p>
          <div className="flex justify-end gap-2">
            <button type="button" onClick={() => setDeleting(null)} className={buttonClass}>
              キャンセル
            </button>
            <button
              type="button"
              onClick={() => remove(deleting)}
              className="rounded-md bg-red-600 px-3 py-1.5 text-sm font-medium text-white"
            >
              削除する
            </button>
          </div>
        </SettingsDialog>
      )}
    </SettingsBlock>
  );
}
