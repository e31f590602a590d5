// Settings, data: how long recordings are kept, what they take now and clearing old ones, and
// completing every open task at once.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { sizeText } from './settingsModel';
import { buttonClass, primaryClass, SettingsBlock, SettingsDialog } from './settingsParts';

export interface AudioStorageInfo {
  total_bytes: number;
  file_count: number;
}

/** What the recordings take now, asked when the screen opens and after a clean-up. */
export function useAudioStorage(): [AudioStorageInfo | null, () => void] {
  const [info, setInfo] = useState<AudioStorageInfo | null>(null);
  const reload = useCallback(() => {
    invoke<AudioStorageInfo>('get_audio_storage_info').then(
      (answer) => {
        if (answer && typeof answer === 'object') setInfo(answer);
      },
      (error: unknown) => console.error('get_audio_storage_info failed', error),
    );
  }, []);
  useEffect(reload, [reload]);
  return [info, reload];
}

const RETENTION_CHOICES = [
  { label: '無期限', days: 0 },
  { label: '30日', days: 30 },
  { label: '90日', days: 90 },
  { label: '1年', days: 365 },
] as const;

const CLEANUP_CHOICES = [
  { label: '30日以上前の録音', days: 30, danger: false },
  { label: '90日以上前の録音', days: 90, danger: false },
  { label: '1年以上前の録音', days: 365, danger: false },
  { label: 'すべての録音', days: 0, danger: true },
] as const;

/** The result line of a clean-up. */
export function cleanupText(deletedCount: number, freedBytes: number): string {
  if (deletedCount === 0) return '削除対象の録音はありませんでした';
  return `${deletedCount}件の録音を削除しました（${sizeText(freedBytes)} 解放）`;
}

/** The result line of completing every open task. */
export function completedText(count: number): string {
  return count === 0 ? '未完了のタスクはありませんでした' : `${count}件のタスクを完了にしました`;
}

export interface DataSectionProps {
  retentionDays: number;
  onRetention: (days: number) => void;
  storage: AudioStorageInfo | null;
  reloadStorage: () => void;
  completeAllTasks?: () => number | Promise<number>;
}

export function DataSection({
  retentionDays,
  onRetention,
  storage,
  reloadStorage,
  completeAllTasks,
}: DataSectionProps) {
  const [cleanupOpen, setCleanupOpen] = useState(false);
  const [cleaning, setCleaning] = useState(false);
  const [cleanupResult, setCleanupResult] = useState('');
  const [completeOpen, setCompleteOpen] = useState(false);
  const [completing, setCompleting] = useState(false);
  const [completeResult, setCompleteResult] = useState('');

  const cleanup = async (days: number) => {
    setCleaning(true);
    try {
      const answer = await invoke<{ deleted_count: number; freed_bytes: number }>(
        'cleanup_old_audio',
        { olderThanDays: days },
      );
      setCleanupResult(cleanupText(answer?.deleted_count ?? 0, answer?.freed_bytes ?? 0));
      reloadStorage();
    } catch (error) {
      console.error('cleanup error', error);
      setCleanupResult('削除に失敗しました');
    } finally {
      setCleaning(false);
      setCleanupOpen(false);
    }
  };

  const complete = async () => {
    if (!completeAllTasks) return;
    setCompleting(true);
    try {
      setCompleteResult(completedText(await completeAllTasks()));
    } catch (error) {
      console.error('bulk complete failed', error);
      setCompleteResult('処理に失敗しました');
    } finally {
      setCompleting(false);
      setCompleteOpen(false);
    }
  };

  return (
    <div className="space-y-6">
      <SettingsBlock title="録音音声の保持期間">
        <div className="flex flex-wrap gap-2" role="radiogroup" aria-label="録音音声の保持期間">
          {RETENTION_CHOICES.map((choice) => (
            <button
              key={choice.days}
              type="button"
              role="radio"
              aria-checked={retentionDays === choice.days}
              onClick={() => onRetention(choice.days)}
              className={`rounded-md border px-3 py-1.5 text-sm ${
                retentionDays === choice.days
                  ? 'border-blue-600 bg-blue-50 text-blue-700 dark:bg-blue-950 dark:text-blue-300'
                  : 'border-neutral-300 dark:border-neutral-600'
              }`}
            >
              {choice.label}
            </button>
          ))}
        </div>
        <p className="text-xs text-neutral-500">
          保持期間を超えた録音音声は次回起動時に自動削除されます。文字起こし・要約・声紋データは保持されます。
          <br />
          この設定はこの PC のみに適用されます。
        </p>
        {storage && (
          <div className="flex flex-wrap items-center gap-2 pt-2 text-sm">
            <span data-testid="audio-usage">
              {`現在の使用量: ${sizeText(storage.total_bytes)} (${storage.file_count}ファイル)`}
            </span>
            <button
              type="button"
              disabled={storage.file_count === 0}
              onClick={() => setCleanupOpen(true)}
              className={buttonClass}
            >
              古い録音を削除...
            </button>
          </div>
        )}
        {cleanupResult && (
          <p
            className="text-xs text-neutral-600 dark:text-neutral-300"
            data-testid="cleanup-result"
          >
            {cleanupResult}
          </p>
        )}
      </SettingsBlock>
      {completeAllTasks && (
        <SettingsBlock
          title="タスクの整理"
          description="溜まった未完了のアクションアイテムをまとめて完了にできます。議事録の本文は消えず、あとから個別に戻せます。"
        >
          {completeResult && (
            <p className="text-xs text-neutral-600 dark:text-neutral-300">{completeResult}</p>
          )}
          <button type="button" onClick={() => setCompleteOpen(true)} className={buttonClass}>
            未完了タスクをすべて完了にする
          </button>
        </SettingsBlock>
      )}
      {cleanupOpen && (
        <SettingsDialog
          title="古い録音を削除"
          onDismiss={cleaning ? undefined : () => setCleanupOpen(false)}
        >
          <p className="text-neutral-600 dark:text-neutral-300">
            指定期間より古い録音音声（WAV）を削除します。文字起こし・要約は保持されます。
          </p>
          <div className="flex flex-col gap-2">
            {CLEANUP_CHOICES.map((choice) => (
              <button
                key={choice.days}
                type="button"
                disabled={cleaning}
                onClick={() => void cleanup(choice.days)}
                className={
                  choice.danger
                    ? 'rounded-md border border-red-300 px-3 py-1.5 text-sm text-red-600 hover:bg-red-50 disabled:opacity-50 dark:border-red-800 dark:hover:bg-red-950'
                    : buttonClass
                }
              >
                {choice.label}
              </button>
            ))}
            <button
              type="button"
              disabled={cleaning}
              onClick={() => setCleanupOpen(false)}
              className={buttonClass}
            >
              キャンセル
            </button>
          </div>
        </SettingsDialog>
      )}
      {completeOpen && (
        <SettingsDialog
          title="未完了タスクをすべて完了にしますか？"
          onDismiss={completing ? undefined : () => setCompleteOpen(false)}
        >
          <p className="text-neutral-600 dark:text-neutral-300">
            すべての議事録の未完了アクションアイテムをチェック済みにします。議事録の本文は変わらず、完了済みの一覧から個別に元へ戻せます。
          </p>
          <div className="flex justify-end gap-2">
            <button
              type="button"
              disabled={completing}
              onClick={() => setCompleteOpen(false)}
              className={buttonClass}
            >
              キャンセル
            </button>
            <button
              type="button"
              disabled={completing}
              onClick={() => void complete()}
              className={primaryClass}
            >
              {completing ? '処理中…' : '完了にする'}
            </button>
          </div>
        </SettingsDialog>
      )}
    </div>
  );
}
