import { useEffect, useRef, useState } from 'react';
import { isImeComposing } from '../kit/platformFlags';

export interface OnboardingDialogProps {
  /** Called with the trimmed name, or with the empty text when the user puts it off. */
  onComplete: (name: string) => void;
}

/** The first-run question for the user's own name. */
export function OnboardingDialog({ onComplete }: OnboardingDialogProps) {
  const [name, setName] = useState('');
  const input = useRef<HTMLInputElement>(null);
  const trimmed = name.trim();

  useEffect(() => {
    const timer = setTimeout(() => input.current?.focus(), 100);
    return () => clearTimeout(timer);
  }, []);

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50"
      role="dialog"
      aria-modal="true"
      aria-labelledby="onboarding-title"
    >
      <div className="w-[28rem] max-w-[90vw] rounded-xl bg-white p-6 text-neutral-900 shadow-xl dark:bg-neutral-800 dark:text-neutral-100">
        <h2 id="onboarding-title" className="mb-3 text-lg font-semibold">
          Tesmeraへようこそ
        </h2>
        <p className="mb-4 text-sm">
          まず、あなたのお名前を教えてください。
          <br />
          議事録のアクションアイテムから「自分のタスク」を自動で抽出します。
        </p>
        <label className="mb-1 block text-sm font-medium" htmlFor="onboarding-name">
          あなたの名前
        </label>
        <input
          id="onboarding-name"
          ref={input}
          className="w-full rounded-md border border-neutral-300 px-3 py-2 text-sm dark:border-neutral-600 dark:bg-neutral-900"
          placeholder="例: 山田太郎"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== 'Enter' || isImeComposing(e)) return;
            e.preventDefault();
            if (trimmed !== '') onComplete(trimmed);
          }}
        />
        <p className="mt-2 text-xs text-neutral-500 dark:text-neutral-400">
          議事録に登場する自分の呼称（例:
          「田中」「佐藤さん」）と一致するようにしてください。あとから設定画面で変更できます。
        </p>
        <div className="mt-5 flex justify-end gap-2">
          <button
            type="button"
            className="rounded-md px-3 py-2 text-sm text-neutral-600 hover:bg-neutral-100 dark:text-neutral-300 dark:hover:bg-neutral-700"
            onClick={() => onComplete('')}
          >
            あとで設定する
          </button>
          <button
            type="button"
            className="rounded-md bg-blue-600 px-4 py-2 text-sm font-medium text-white disabled:opacity-40"
            disabled={trimmed === ''}
            onClick={() => onComplete(trimmed)}
          >
            はじめる
          </button>
        </div>
      </div>
    </div>
  );
}
