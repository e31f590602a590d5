// What a new recording records: the system sound of an online meeting or the microphone in a
// room; or minutes from a file recorded earlier.
import { isWindows } from '../kit/platformFlags';
import { chooseMediaFile } from './mediaFile';
import { ModalFrame } from './ModalFrame';
import type { RecordingSource } from './recordingFlow';
import { SHORT_RECORDING_TEXT } from './recordingFlow';

export interface RecordingTypeDialogProps {
  onStart(source: RecordingSource): void;
  onFile(path: string): void;
  /** A press outside: closes and forgets the project chosen for the recording. */
  onClose(): void;
}

const choice =
  'flex w-full flex-col items-start rounded-lg border border-neutral-200 px-4 py-3 text-left hover:border-indigo-400 hover:bg-indigo-50 dark:border-neutral-600 dark:hover:bg-neutral-700';

export function RecordingTypeDialog({ onStart, onFile, onClose }: RecordingTypeDialogProps) {
  const chooseFile = () => chooseMediaFile(onFile);
  return (
    <ModalFrame
      labelledBy="recording-type-title"
      testId="recording-type-dialog"
      onOutside={onClose}
    >
      <h2 id="recording-type-title" className="mb-1 text-lg font-semibold">
        打ち合わせの種類
      </h2>
      <p className="text-sm text-neutral-600 dark:text-neutral-300">
        録音する音声ソースを選択してください
      </p>
      <p className="mb-4 text-xs text-neutral-500 dark:text-neutral-400">{SHORT_RECORDING_TEXT}</p>
      <div className="flex flex-col gap-2">
        <button type="button" className={choice} onClick={() => onStart('system')}>
          <span className="text-sm font-medium">オンライン会議</span>
          <span className="text-xs text-neutral-500 dark:text-neutral-400">
            Zoom / Google Meet等
          </span>
        </button>
        <button type="button" className={choice} onClick={() => onStart('mic')}>
          <span className="text-sm font-medium">対面の打ち合わせ</span>
          <span className="text-xs text-neutral-500 dark:text-neutral-400">
            {isWindows() ? 'PC' : 'Mac'}のマイクで録音
          </span>
        </button>
      </div>
      <button
        type="button"
        onClick={chooseFile}
        className="mt-4 text-sm text-indigo-700 underline hover:text-indigo-900 dark:text-indigo-300"
      >
        録音済みの音声ファイルから読み込む…
      </button>
    </ModalFrame>
  );
}
