// The three views of finished minutes: promises, the summary (with the transcript under it) and
// the notes.
export type DetailTab = 'actions' | 'summary' | 'notes';

export interface DetailTabsProps {
  active: DetailTab;
  onChange(tab: DetailTab): void;
  uncheckedCount: number;
  notesDot: boolean;
}

/** Notes HTML as plain text, read by an inert parser: nothing of it ever runs. */
export function notesText(html: string | undefined): string {
  if (!html) return '';
  if (typeof DOMParser === 'undefined') return html.replace(/<[^>]*>/g, '');
  return new DOMParser().parseFromString(html, 'text/html').body.textContent ?? '';
}

export function DetailTabs({ active, onChange, uncheckedCount, notesDot }: DetailTabsProps) {
  const tab = (id: DetailTab, label: string, extra?: React.ReactNode) => (
    <button
      key={id}
      type="button"
      role="tab"
      id={`detail-tab-${id}`}
      aria-selected={active === id}
      aria-controls={`detail-panel-${id}`}
      onClick={() => onChange(id)}
      className={`flex items-center gap-1 border-b-2 px-3 py-1.5 text-sm ${
        active === id
          ? 'border-neutral-900 font-semibold dark:border-neutral-100'
          : 'border-transparent text-neutral-500'
      }`}
    >
      {label}
      {extra}
    </button>
  );
  return (
    <div
      role="tablist"
      aria-label="議事録の表示切替"
      className="flex gap-1 border-b border-neutral-200 dark:border-neutral-700"
    >
      {tab(
        'actions',
        'アクションアイテム',
        uncheckedCount > 0 ? (
          <span
            data-testid="unchecked-count"
            className="rounded-full bg-neutral-200 px-1.5 text-xs dark:bg-neutral-700"
          >
            {uncheckedCount}
          </span>
        ) : undefined,
      )}
      {tab('summary', 'AI要約')}
      {tab(
        'notes',
        'メモ',
        notesDot ? (
          <span
            data-testid="notes-dot"
            aria-hidden
            className="h-1.5 w-1.5 rounded-full bg-sky-500"
          />
        ) : undefined,
      )}
    </div>
  );
}
