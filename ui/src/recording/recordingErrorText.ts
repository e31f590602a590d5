// The message of a failed recording start or stop, chosen by fixed pieces of the recorder's
// failure text. The first matching row wins.

export type RecordingPhase = 'start' | 'stop';

const containsAny = (text: string, needles: readonly string[]) =>
  needles.some((n) => text.includes(n));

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

/** True when the text says the microphone may not be used. */
export function isMicPermissionFailure(text: string): boolean {
  const lower = text.toLowerCase();
  return (
    ['マイク', 'mic', 'mic_permission'].some((n) => lower.includes(n)) &&
    ['権限', 'permission', '許可', 'denied'].some((n) => lower.includes(n))
  );
}
