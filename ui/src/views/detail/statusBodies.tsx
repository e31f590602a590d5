// What the meeting detail shows under its header while the meeting is not done yet: the
// recording clock, the processing steps with the upload bar, the deferred state, or the failure
// with its ways out (retry, rebuild the recording from its raw spools).
import { useState } from 'react';
import { isPhoneAwaitingUser } from '../../kit/phoneImportLedger';
import { classifyProcessingError, recordingErrorText } from '../../kit/processingErrorText';
import { errorText } from '../../processing/sequence';
import type { MeetingData } from '../../types/records';
import { CaptureButton, ProcessingSteps, RecordingTimer, UploadProgressBar } from './indicators';
import type { UploadProgress } from './uploadProgress';

export const PROCESSING_STATUSES: readonly string[] = [
  'transcribing',
  'identifying',
  'summarizing',
];

const buttonClass =
  'rounded-md border border-neutral-300 px-3 py-1 text-sm hover:bg-neutral-100 disabled:opacity-50 dark:border-neutral-600 dark:hover:bg-neutral-800';
const primaryClass =
  'rounded-md bg-blue-600 px-3 py-1 text-sm font-semibold text-white hover:bg-blue-700 disabled:opacity-50';

export function RecordingHeadBody(props: {
  recordingStartTime?: number | null;
  onCapture?: () => Promise<void>;
}) {
  return (
    <div data-testid="recording-body" className="flex items-center justify-between gap-3">
      <RecordingTimer startTime={props.recordingStartTime} />
      {props.onCapture && <CaptureButton onCapture={props.onCapture} />}
    </div>
  );
}

export function ProcessingBody(props: {
  status: string;
  progress: UploadProgress;
  onCancel?: () => void;
}) {
  const { sent, total, estimate } = props.progress;
  return (
    <div data-testid="processing-body" className="space-y-3">
      <ProcessingSteps status={props.status} />
      {total > 1 && sent < total && (
        <UploadProgressBar sent={sent} total={total} estimate={estimate} />
      )}
      {props.onCancel && (
        <button type="button" onClick={props.onCancel} className={buttonClass}>
          キャンセル
        </button>
      )}
    </div>
  );
}

export function PendingBody(props: { onRetry?: () => void; audioExists: boolean }) {
  return (
    <div data-testid="pending-body" className="space-y-2">
      <p className="font-semibold">文字起こしを保留しています</p>
      <p className="text-neutral-600 dark:text-neutral-400">
        サーバーと通信できなかったため、処理を保留しています。接続が回復すると自動で文字起こしが始まります。録音は保存されています。
      </p>
      {props.onRetry && props.audioExists && (
        <button type="button" onClick={props.onRetry} className={primaryClass}>
          今すぐ再試行
        </button>
      )}
    </div>
  );
}

export interface ErrorBodyProps {
  meeting: MeetingData;
  audioExists: boolean;
  spoolExists: boolean;
  onRetry?: () => void;
  /** Rebuilds the recording from its spools; rejects with the failure. */
  onRecoverAudio?: () => Promise<void>;
  /** The recording is back and the spools are used up. */
  onRecovered(): void;
}

function retryLabel(meeting: MeetingData, awaiting: boolean): string {
  if (awaiting) return '議事録を作る';
  if (meeting.transcriptPath) return '要約をリトライ';
  return '文字起こしからリトライ';
}

export function ErrorBody(props: ErrorBodyProps) {
  const { meeting, audioExists, spoolExists } = props;
  const awaiting = isPhoneAwaitingUser(meeting);
  const raw = meeting.errorMessage ?? '';
  const [recovering, setRecovering] = useState(false);
  const [recoverError, setRecoverError] = useState<string | null>(null);

  const recover = async () => {
    if (!props.onRecoverAudio) return;
    setRecovering(true);
    setRecoverError(null);
    try {
      await props.onRecoverAudio();
      props.onRecovered();
    } catch (error) {
      console.error('recover_recording failed', error);
      setRecoverError(recordingErrorText('stop', errorText(error)));
    } finally {
      setRecovering(false);
    }
  };

  return (
    <div data-testid="error-body" className="space-y-2">
      <p className={`font-semibold ${awaiting ? '' : 'text-red-600 dark:text-red-400'}`}>
        {awaiting ? 'まだ議事録を作っていません' : '処理中にエラーが発生しました'}
      </p>
      <p>{classifyProcessingError(raw).message}</p>
      {audioExists && !spoolExists && (
        <p className="text-neutral-600 dark:text-neutral-400">録音は保存されています。</p>
      )}
      {raw !== '' && !awaiting && (
        <details className="text-xs text-neutral-600 dark:text-neutral-400">
          <summary className="cursor-pointer">詳しい情報</summary>
          <pre className="mt-1 whitespace-pre-wrap break-all">{raw}</pre>
        </details>
      )}
      {props.onRetry && audioExists && !spoolExists && (
        <button type="button" onClick={props.onRetry} className={primaryClass}>
          {retryLabel(meeting, awaiting)}
        </button>
      )}
      {spoolExists && (
        <div className="space-y-2">
          <p>録音の生データが残っています。録音を復元すると、議事録を作り直せます。</p>
          <button
            type="button"
            disabled={recovering || !props.onRecoverAudio}
            onClick={() => void recover()}
            className={primaryClass}
          >
            {recovering ? '復元しています…' : '録音を復元する'}
          </button>
        </div>
      )}
      {recoverError !== null && (
        <p role="alert" className="text-red-600 dark:text-red-400">
          {recoverError}
        </p>
      )}
      {!audioExists && meeting.audioPath && !spoolExists && (
        <p className="text-neutral-600 dark:text-neutral-400">
          音声ファイルが見つかりません。リトライできません。
        </p>
      )}
    </div>
  );
}
