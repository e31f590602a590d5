// "前回の続き": the promises still open from the last meetings and the decisions taken, in a card
// that opens a dialog.
import { useEffect, useRef, useState } from 'react';
import {
  type CarryOverDigestResult,
  type OpenPromise,
  meetingTimeLabel,
  splitRecentPromises,
} from '../../meetings/CarryOverDigest';

export const DIALOG_DECISION_COUNT = 8;

export interface CarryOverCardProps {
  digest: CarryOverDigestResult;
  onSelectMeeting?(meetingId: string): void;
  onClosePromise?(promise: OpenPromise): void;
}

export function CarryOverCard({ digest, onSelectMeeting, onClosePromise }: CarryOverCardProps) {
  const [open, setOpen] = useState(false);
  const dialogRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    const onDown = (e: MouseEvent) => {
      if (dialogRef.current && !dialogRef.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onDown);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onDown);
    };
  }, [open]);

  if (!digest.latest) {
    return (
      <div data-testid="carry-over-card" className="text-sm text-neutral-500">
        前回の続きは、会議が溜まるとここに出ます
      </div>
    );
  }

  const { recent, older } = splitRecentPromises(digest.openPromises);
  const r = recent.length;
  const d = digest.decisions.length;
  const meetingOf = (id: string) => digest.log.find((e) => e.meeting.id === id)?.meeting;
  const choose = (meetingId: string) => {
    setOpen(false);
    onSelectMeeting?.(meetingId);
  };

  return (
    <div data-testid="carry-over-card" className="relative">
      <button
        type="button"
        className="flex flex-col rounded border px-3 py-2 text-left"
        onClick={() => setOpen(true)}
      >
        <span className="font-semibold">前回の続き</span>
        <span className="text-xs text-neutral-500">
          未完了の約束 {r} · 決定 {d}
        </span>
      </button>
      {open && (
        <div className="fixed inset-0 z-20 flex items-center justify-center bg-black/20">
          <div
            ref={dialogRef}
            role="dialog"
            aria-label="前回の続き"
            className="max-h-[80vh] w-[28rem] overflow-auto rounded bg-white p-4 shadow"
          >
            <div className="flex items-center">
              <h2 className="font-semibold">前回の続き</h2>
              <button type="button" className="ml-auto" onClick={() => setOpen(false)}>
                閉じる
              </button>
            </div>
            <p className="text-xs text-neutral-500">
              直近3回の会議の未完了 {r} · 決定 {d}
            </p>
            <h3 className="mt-3 text-sm font-semibold">未完了の約束</h3>
            {recent.length === 0 ? (
              <p className="text-sm text-neutral-500">開いている約束はありません</p>
            ) : (
              <ul>
                {recent.map((p) => (
                  <li key={`${p.meetingId}:${p.lineIndex}`} className="flex items-start gap-2 py-1">
                    {onClosePromise && (
                      <button
                        type="button"
                        aria-label="完了にする"
                        className="mt-1 h-4 w-4 shrink-0 rounded-full border"
                        onClick={() => onClosePromise(p)}
                      />
                    )}
                    <button
                      type="button"
                      className="flex flex-col text-left"
                      onClick={() => choose(p.meetingId)}
                    >
                      <span>{p.title}</span>
                      <span className="text-xs text-neutral-500">
                        {p.assignee} · {meetingTimeLabel(meetingOf(p.meetingId))}
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
            {older.length > 0 && (
              <p className="text-xs text-neutral-500">
                これより前に {older.length} 件あります (プロジェクトの画面で見られます)
              </p>
            )}
            <h3 className="mt-3 text-sm font-semibold">直近の決定</h3>
            {digest.decisions.length === 0 ? (
              <p className="text-sm text-neutral-500">決定はまだありません</p>
            ) : (
              <ul>
                {digest.decisions.slice(0, DIALOG_DECISION_COUNT).map((dec, i) => (
                  <li key={`${dec.meetingId}:${i}`}>
                    <button
                      type="button"
                      className="py-1 text-left"
                      onClick={() => choose(dec.meetingId)}
                    >
                      {dec.text}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
