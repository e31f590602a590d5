// Turns the failure text stored on a meeting into what the meeting detail tells the user. The
// raw text stays on the meeting; the detail shows it under a toggle.
import { PHONE_AWAITING_USER_TEXT } from './phoneImportLedger';

export type ProcessingErrorKind =
  | 'unknown'
  | 'audio_missing'
  | 'awaiting_user'
  | 'canceled'
  | 'silent'
  | 'too_long'
  | 'install'
  | 'network';

export interface ProcessingErrorInfo {
  kind: ProcessingErrorKind;
  message: string;
}

const UNKNOWN_MESSAGE = '処理を完了できませんでした。時間をおいて再試行してください。';
const SPOOL_KEPT_MARK = '録音の生データは残っています';

const containsAny = (text: string, needles: readonly string[]) =>
  needles.some((n) => text.includes(n));

// "http 413", "HTTP error: 413", "status code: 413", "status:413" – each number a whole word.
const PAYLOAD_TOO_LARGE = /\b(?:http(?:\s*error)?|status(?:\s*code)?)\b\s*:?\s*\b413\b/;
const NETWORK_STATUS = /\b(?:408|429|50\d|52\d)\b/;

interface Row {
  kind: ProcessingErrorKind;
  message: string;
  test: (text: string, lower: string) => boolean;
}

const ROWS: readonly Row[] = [
  { kind: 'unknown', message: UNKNOWN_MESSAGE, test: (text) => text.trim() === '' },
  {
    kind: 'audio_missing',
    message:
      '録音を保存できませんでした。録音の生データは残っています。ディスクの空きを確認してから、この議事録の「録音を復元する」を押してください。',
    test: (text) => text.includes(SPOOL_KEPT_MARK),
  },
  {
    kind: 'awaiting_user',
    message: PHONE_AWAITING_USER_TEXT,
    test: (text) => text === PHONE_AWAITING_USER_TEXT,
  },
  {
    kind: 'canceled',
    message: 'この録音の処理は中止されました。',
    test: (_, lower) => containsAny(lower, ['キャンセル', 'canceled', 'cancelled']),
  },
  {
    kind: 'silent',
    message:
      '録音にほとんど音が入っていませんでした。マイクの入力先と音量を確認してから録音し直してください。',
    test: (_, lower) =>
      containsAny(lower, ['無音', 'silent_recording', '音声が検出され', 'no audio signal']),
  },
  {
    kind: 'audio_missing',
    message: '録音ファイルを読み込めませんでした。ファイルが移動または削除された可能性があります。',
    test: (_, lower) =>
      containsAny(lower, [
        '音声ファイルが見つかり',
        'no such file',
        'invalid data found',
        'moov atom not found',
      ]),
  },
  {
    kind: 'too_long',
    message: '録音が長すぎて処理できませんでした。短く分けて取り込むと処理できます。',
    test: (_, lower) =>
      containsAny(lower, ['長すぎ', 'too large', 'too long']) || PAYLOAD_TOO_LARGE.test(lower),
  },
  {
    kind: 'install',
    message: 'アプリの一部が読み込めませんでした。最新版をインストールし直すと直ることがあります。',
    test: (_, lower) =>
      containsAny(lower, [
        'インストールが不完全',
        'tesmera-cli',
        'program not found',
        'bad cpu type',
      ]),
  },
  {
    kind: 'network',
    message: '通信が不安定で処理できませんでした。接続を確認して再試行してください。',
    test: (_, lower) =>
      containsAny(lower, [
        'timeout',
        'timed out',
        'connection',
        'network',
        'dns',
        '通信',
        'オフライン',
      ]) || NETWORK_STATUS.test(lower),
  },
];

/** The kind of a processing failure and the message the user is shown for it. */
export function classifyProcessingError(text: string | null | undefined): ProcessingErrorInfo {
  const raw = text ?? '';
  const lower = raw.toLowerCase();
  const row = ROWS.find((r) => r.test(raw, lower));
  return row
    ? { kind: row.kind, message: row.message }
    : { kind: 'unknown', message: UNKNOWN_MESSAGE };
}

/**
 * True when the text says the microphone may not be used: it names the microphone ("マイク",
 * "mic", "MIC_PERMISSION") and a refusal ("権限", "permission", "許可", "denied"), in any case.
 */
export function isMicPermissionFailure(text: string | null | undefined): boolean {
  const lower = (text ?? '').toLowerCase();
  return (
    containsAny(lower, ['マイク', 'mic', 'mic_permission']) &&
    containsAny(lower, ['権限', 'permission', '許可', 'denied'])
  );
}

// The message of a failed recording start or stop, chosen by fixed pieces of the recorder's
// failure text. The first matching row wins.
export type RecordingPhase = 'start' | 'stop';

// The recorder's own complete sentences, shown as they come.
const OWN_SENTENCES = [
  'を使い始められませんでした。録音はされていません。',
  '録音の部品が止まりました',
  'にはマイクがありません。録音はされていません。',
];

const RECORDING_ROWS: readonly { needles: readonly string[]; message: string }[] = [
  {
    needles: ['録音の生データは残っています'],
    message:
      '録音を保存できませんでした。録音の生データは残っています。ディスクの空きを確認してから、この議事録の「録音を復元する」を押してください。',
  },
  {
    needles: ['録音ファイルを作成できません', 'no space', 'disk full', '書き込みに失敗'],
    message: '録音を保存できませんでした。ディスクの空き容量を確認してください。',
  },
  {
    needles: ['デバイスを開けません', 'デバイスの初期化', 'device', 'wasapi', 'in use'],
    message:
      'マイクを使えませんでした。ほかのアプリがマイクを使っていないか確認して、もう一度お試しください。',
  },
  {
    needles: ['録音データが空', '無音', 'silent_recording'],
    message: '音がほとんど入っていませんでした。マイクや入力の設定を確認してください。',
  },
  {
    needles: ['program not found', 'bad cpu type', 'インストールが不完全'],
    message: 'アプリの一部が読み込めませんでした。最新版をインストールし直すと直ることがあります。',
  },
];

const START_DEFAULT =
  '録音を開始できませんでした。ほかのアプリがマイクを使っていないか確認して、もう一度お試しください。';
const STOP_DEFAULT = '録音を保存できませんでした。録音が残っていれば、あとから作り直せます。';

/** What the start or stop failure dialog says for the recorder's failure `text`. */
export function recordingErrorText(phase: RecordingPhase, text: string): string {
  const raw = typeof text === 'string' ? text : String(text ?? '');
  const trimmed = raw.trim();
  if (containsAny(trimmed, OWN_SENTENCES)) return trimmed;
  const lower = raw.toLowerCase();
  const row = RECORDING_ROWS.find((r) => containsAny(lower, r.needles));
  if (row) return row.message;
  return phase === 'start' ? START_DEFAULT : STOP_DEFAULT;
}

export const ProcessingErrorText = {
  classify: classifyProcessingError,
  isMicPermissionFailure,
  recordingErrorText,
};
