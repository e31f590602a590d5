// The first screen while there is no meeting: how to start, and making minutes from an audio
// file chosen in the file dialog or dropped on the window.
import { type DragEvent, useEffect, useState } from 'react';
import { BrandDotMark } from '../../components/BrandDotMark';
import { Icon } from '../../components/IconSet';
import { chooseMediaFile } from '../../recording/mediaFile';
import { onFileDrop } from '../../bridge/fileDrop';

const carriesFiles = (event: DragEvent) => [...event.dataTransfer.types].includes('Files');

export function EmptyState({ onImport }: { onImport(path: string): void }) {
  const [over, setOver] = useState(false);

  // The shell hands over the paths of files dropped on the window.
  useEffect(
    () =>
      onFileDrop((paths) => {
        setOver(false);
        onImport(paths[0]!);
      }),
    [onImport],
  );

  const choose = () => chooseMediaFile(onImport);

  // The page only shows the highlight; the drop itself reaches the shell.
  const dragHandlers = {
    onDragEnter(event: DragEvent) {
      if (carriesFiles(event)) setOver(true);
    },
    onDragOver(event: DragEvent) {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      setOver(true);
    },
    onDragLeave(event: DragEvent) {
      if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setOver(false);
    },
    onDrop() {
      setOver(false);
    },
  };

  return (
    <div
      data-testid="empty-state"
      data-drag-over={over || undefined}
      className={`flex h-full flex-col items-center justify-center gap-4 rounded-xl border-2 border-dashed p-8 text-center ${
        over ? 'border-indigo-400 bg-indigo-50 dark:bg-indigo-950' : 'border-transparent'
      }`}
      {...dragHandlers}
    >
      <BrandDotMark size={64} className="text-indigo-600 dark:text-indigo-300" />
      <h1 className="text-xl font-bold">打ち合わせを開始</h1>
      <p className="max-w-md text-neutral-600 dark:text-neutral-300">
        「新しい打ち合わせ」をクリックして録音を開始するか、既存の音声ファイルを読み込んでください。
      </p>
      <p className="max-w-md text-xs text-neutral-500">
        30秒以上録音すると、停止したあとに文字起こしと要約が自動で作られます。
      </p>
      <button
        type="button"
        onClick={choose}
        className="flex items-center gap-2 rounded-md border border-neutral-300 px-4 py-2 font-semibold hover:bg-neutral-100 dark:border-neutral-600 dark:hover:bg-neutral-800"
      >
        <Icon name="upload" />
        音声ファイルを選択
      </button>
      <p className="text-xs text-neutral-500">またはファイルをここにドラッグ＆ドロップ</p>
    </div>
  );
}
