// The card that redoes a meeting's speaker split with a chosen number of speakers.
import { SPLIT_CHOICES } from './speakerSplit';

export const RESPLIT_QUESTION =
  '話者分離をやり直します。文字起こしと議事録が再生成されますがよろしいですか？';

export interface ResplitCardProps {
  count: number;
  onCount(count: number): void;
  onCancel(): void;
  onConfirm(): void;
}

export function ResplitCard({ count, onCount, onCancel, onConfirm }: ResplitCardProps) {
  return (
    <div
      role="group"
      aria-label="話者を分け直す"
      data-testid="resplit-card"
      className="space-y-3 rounded-lg border border-neutral-200 p-4 dark:border-neutral-700"
    >
      <p className="text-sm">
        自動分離が不正確なときは、実際の人数を指定すると精度が大きく上がります。
      </p>
      <div className="flex flex-wrap items-center gap-1.5">
        <span className="mr-1 text-sm font-semibold">人数</span>
        {SPLIT_CHOICES.map((n) => (
          <button
            key={n}
            type="button"
            aria-pressed={count === n}
            onClick={() => onCount(n)}
            className={`rounded-md border px-2.5 py-1 text-sm ${
              count === n
                ? 'border-blue-600 bg-blue-600 text-white'
                : 'border-neutral-300 hover:bg-neutral-100 dark:border-neutral-600 dark:hover:bg-neutral-800'
            }`}
          >
            {n === 0 ? '自動' : `${n}人`}
          </button>
        ))}
      </div>
      <p className="text-xs text-neutral-600 dark:text-neutral-400">
        {count === 0 ? '⚠️ 自動は精度が不安定です' : '文字起こしと議事録が再生成されます'}
      </p>
      <div className="flex justify-end gap-2">
        <button
          type="button"
          onClick={onCancel}
          className="rounded-md border border-neutral-300 px-3 py-1 text-sm dark:border-neutral-600"
        >
          キャンセル
        </button>
        <button
          type="button"
          onClick={onConfirm}
          className="rounded-md bg-blue-600 px-3 py-1 text-sm font-semibold text-white hover:bg-blue-700"
        >
          再分離する
        </button>
      </div>
    </div>
  );
}
