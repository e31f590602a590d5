// A status card: the first line is its title; with three or more lines the last one is
// emphasised and those between are paragraphs; with two, the second is a paragraph.
export interface NoticeCardProps {
  text: string;
  onClose?: () => void;
  className?: string;
}

export function NoticeCard({ text, onClose, className }: NoticeCardProps) {
  const lines = text.split('\n');
  const title = lines[0] ?? '';
  const emphasis = lines.length >= 3 ? lines[lines.length - 1] : undefined;
  const body = lines.length >= 3 ? lines.slice(1, -1) : lines.slice(1);
  return (
    <div
      role="status"
      data-testid="notice-card"
      className={`rounded-lg border border-neutral-200 bg-neutral-50 p-3 text-sm dark:border-neutral-700 dark:bg-neutral-800 ${className ?? ''}`}
    >
      <div className="flex items-start gap-2">
        <p className="flex-1 font-bold">{title}</p>
        {onClose && (
          <button
            type="button"
            onClick={onClose}
            className="shrink-0 text-xs text-neutral-500 hover:text-neutral-800 dark:hover:text-neutral-200"
          >
            閉じる
          </button>
        )}
      </div>
      {body.map((line, i) => (
        <p key={i} className="mt-1 text-neutral-700 dark:text-neutral-300">
          {line}
        </p>
      ))}
      {emphasis !== undefined && <p className="mt-2 font-semibold">{emphasis}</p>}
    </div>
  );
}
