// Screenshots taken during a recording: thumbnails, a full-window viewer and the gallery of the
// notes tab.
import { useEffect, useState } from 'react';
import { screenshotUrl } from '../../kit/meetingHelpers';
import type { MeetingCapture } from '../../types/records';
import { captureTimeLabel, sortedCaptures } from './transcriptLines';

/** The local-file address of a capture; null for a missing path or one without an address. */
function captureUrl(path: string): string | null {
  return path ? screenshotUrl(path) : null;
}

export interface ScreenshotThumbProps {
  capture: MeetingCapture;
  small?: boolean;
  onOpen(): void;
}

export function ScreenshotThumb({ capture, small = false, onOpen }: ScreenshotThumbProps) {
  const url = captureUrl(capture.path);
  if (!url) return null;
  const time = captureTimeLabel(capture.elapsedSec);
  const height = small ? 72 : 96;
  return (
    <button
      type="button"
      title="大きく見る"
      className="inline-flex flex-col items-center gap-0.5 rounded hover:opacity-90"
      onClick={onOpen}
    >
      <img
        src={url}
        alt={`${time} の画面`}
        style={{ height }}
        className="w-auto rounded border border-neutral-200 object-contain dark:border-neutral-700"
      />
      <span className="text-xs text-neutral-500 tabular-nums">{time}</span>
    </button>
  );
}

export interface ScreenshotLightboxProps {
  /** In time order. */
  captures: readonly MeetingCapture[];
  index: number;
  onIndex(index: number): void;
  onClose(): void;
}

export function ScreenshotLightbox({ captures, index, onIndex, onClose }: ScreenshotLightboxProps) {
  const count = captures.length;
  const hasPrevious = index > 0;
  const hasNext = index < count - 1;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
      else if (event.key === 'ArrowLeft' && hasPrevious) onIndex(index - 1);
      else if (event.key === 'ArrowRight' && hasNext) onIndex(index + 1);
      else return;
      event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [index, hasPrevious, hasNext, onIndex, onClose]);

  const capture = captures[index];
  if (!capture) return null;
  const url = captureUrl(capture.path);
  const time = captureTimeLabel(capture.elapsedSec);
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label={`録音開始から ${time}`}
      data-testid="screenshot-lightbox"
      className="fixed inset-0 z-50 flex flex-col items-center justify-center gap-3 bg-black/80 p-6"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      {url && (
        <img
          src={url}
          alt={`${time} の画面`}
          className="max-h-[80vh] max-w-full rounded object-contain"
        />
      )}
      <div className="flex items-center gap-3 text-sm text-white">
        <button
          type="button"
          title="前の画面 (←)"
          disabled={!hasPrevious}
          onClick={() => onIndex(index - 1)}
          className="rounded px-2 py-1 hover:bg-white/10 disabled:opacity-40"
        >
          前の画面
        </button>
        <span>録音開始から {time}</span>
        {count > 1 && (
          <span className="tabular-nums">
            {index + 1} / {count}
          </span>
        )}
        <button
          type="button"
          title="次の画面 (→)"
          disabled={!hasNext}
          onClick={() => onIndex(index + 1)}
          className="rounded px-2 py-1 hover:bg-white/10 disabled:opacity-40"
        >
          次の画面
        </button>
        <button type="button" onClick={onClose} className="rounded px-2 py-1 hover:bg-white/10">
          閉じる
        </button>
      </div>
    </div>
  );
}

export interface ScreenshotGalleryProps {
  captures: readonly MeetingCapture[];
}

/** Every screenshot of the meeting in time order; a click opens the viewer. */
export function ScreenshotGallery({ captures }: ScreenshotGalleryProps) {
  const sorted = sortedCaptures(captures);
  const [open, setOpen] = useState<number | null>(null);
  return (
    <section aria-label="録音中に撮った画面" className="mt-4">
      <h3 className="mb-2 text-sm font-semibold">
        録音中に撮った画面 <span className="text-neutral-500">{sorted.length}</span>
      </h3>
      <div className="flex flex-wrap gap-2">
        {sorted.map((capture, index) => (
          <ScreenshotThumb
            key={`${index}:${capture.path}`}
            capture={capture}
            onOpen={() => setOpen(index)}
          />
        ))}
      </div>
      {open !== null && (
        <ScreenshotLightbox
          captures={sorted}
          index={open}
          onIndex={setOpen}
          onClose={() => setOpen(null)}
        />
      )}
    </section>
  );
}
