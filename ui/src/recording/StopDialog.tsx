// The stop dialog: the meeting's name, its project when it has none yet, and how many people
// speak; then save, keep recording, or throw the recording away.
import { useEffect, useRef } from 'react';
import { ProjectPicker } from '../components/ProjectPicker';
import { isImeComposing } from '../kit/platformFlags';
import type { FolderData } from '../types/records';
import { ModalFrame } from './ModalFrame';
import { type DismissBy, SPEAKER_COUNTS } from './recordingFlow';

/** Delay before the name is selected, so the dialog is laid out and focused first. */
export const NAME_SELECT_DELAY_MS = 50;

export function speakerCountHint(count: number): string {
  if (count === 0) return '⚠️ 自動は精度が不安定です。人数がわかる時は指定してください';
  if (count === 1) return '💡 1人での録音 (メモ・口述) 向けです';
  return '💡 人数を指定すると話者分離の精度が大きく上がります';
}

export interface StopDialogProps {
  name: string;
  folderId: string | null;
  /** The recording meeting already has a project: no picker. */
  meetingHasProject: boolean;
  numSpeakers: number;
  folders: readonly FolderData[];
  onName(name: string): void;
  onFolder(folderId: string | null): void;
  onCreateFolder(name: string): FolderData | undefined;
  onNumSpeakers(count: number): void;
  onConfirm(name: string, via: 'click' | 'enter'): void;
  onDiscard(): void;
  /** "録音を続ける" ("keep") and a press outside the dialog ("outside"). */
  onDismiss(by: DismissBy): void;
}

export function StopDialog(props: StopDialogProps) {
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    input.current?.focus();
    const timer = setTimeout(() => input.current?.select(), NAME_SELECT_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  return (
    <ModalFrame
      labelledBy="stop-dialog-title"
      testId="stop-dialog"
      onOutside={() => props.onDismiss('outside')}
    >
      <h2 id="stop-dialog-title" className="mb-1 text-lg font-semibold">
        録音を停止
      </h2>
      <p className="mb-3 text-sm text-neutral-600 dark:text-neutral-300">
        打ち合わせの名前を入力してください
      </p>
      <input
        ref={input}
        aria-label="打ち合わせの名前"
        placeholder="例: 広告戦略MTG"
        value={props.name}
        onChange={(e) => props.onName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter' || isImeComposing(e)) return;
          e.preventDefault();
          props.onConfirm(props.name, 'enter');
        }}
        className="w-full rounded-md border border-neutral-300 px-3 py-2 text-sm dark:border-neutral-600 dark:bg-neutral-900"
      />
      {!props.meetingHasProject && (
        <div className="mt-4">
          <div className="mb-1 text-sm font-medium">プロジェクト</div>
          <ProjectPicker
            folders={props.folders}
            selectedId={props.folderId}
            onSelect={(id) => props.onFolder(id ?? null)}
            onCreate={props.onCreateFolder}
            emptyLabel="未分類のまま"
          />
        </div>
      )}
      <div className="mt-4">
        <div className="mb-1 text-sm font-medium">参加人数</div>
        <div role="group" aria-label="参加人数" className="flex flex-wrap gap-1">
          {SPEAKER_COUNTS.map((count) => {
            const current = count === props.numSpeakers;
            return (
              <button
                key={count}
                type="button"
                aria-pressed={current}
                onClick={() => props.onNumSpeakers(count)}
                className={`rounded-md border px-3 py-1 text-sm ${
                  current
                    ? 'border-indigo-600 bg-indigo-600 text-white'
                    : 'border-neutral-300 hover:bg-neutral-100 dark:border-neutral-600 dark:hover:bg-neutral-700'
                }`}
              >
                {count === 0 ? '自動' : `${count}人`}
              </button>
            );
          })}
        </div>
        <p className="mt-2 text-xs text-neutral-600 dark:text-neutral-300">
          {speakerCountHint(props.numSpeakers)}
        </p>
      </div>
      <div className="mt-6 flex items-center gap-2">
        <button
          type="button"
          onClick={props.onDiscard}
          className="rounded-md px-3 py-2 text-sm text-red-600 hover:bg-red-50 dark:hover:bg-red-950"
        >
          録音をキャンセル
        </button>
        <span className="flex-1" />
        <button
          type="button"
          onClick={() => props.onDismiss('keep')}
          className="rounded-md px-3 py-2 text-sm hover:bg-neutral-100 dark:hover:bg-neutral-700"
        >
          録音を続ける
        </button>
        <button
          type="button"
          onClick={() => props.onConfirm(props.name, 'click')}
          className="rounded-md bg-indigo-600 px-4 py-2 text-sm font-medium text-white hover:bg-indigo-700"
        >
          停止して保存
        </button>
      </div>
    </ModalFrame>
  );
}
