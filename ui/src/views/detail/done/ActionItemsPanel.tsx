// The promises of the minutes: each item of the action-item section, ticked in place. A tick
// rewrites that one line of the markdown.
import type { KeyboardEvent, MouseEvent } from 'react';
import type { SummaryActionItem } from '../../../meetings/actionItems';

export const NO_ITEMS_TEXT = 'この議事録にアクションアイテムはありません';
export const NO_SUMMARY_ITEMS_TEXT = 'AI要約がまだないため、アクションアイテムを取り出せていません';

export interface ActionItemsPanelProps {
  items: readonly SummaryActionItem[];
  hasSummary: boolean;
  onToggle(item: SummaryActionItem): void;
}

function textSelected(): boolean {
  const selection = typeof window === 'undefined' ? null : window.getSelection();
  return !!selection && !selection.isCollapsed && selection.toString() !== '';
}

export function ActionItemsPanel({ items, hasSummary, onToggle }: ActionItemsPanelProps) {
  if (items.length === 0)
    return (
      <p className="text-sm text-neutral-500">
        {hasSummary ? NO_ITEMS_TEXT : NO_SUMMARY_ITEMS_TEXT}
      </p>
    );
  return (
    <ul className="space-y-2" data-testid="action-items">
      {items.map((item) => {
        const click = (e: MouseEvent) => {
          e.preventDefault();
          if (!textSelected()) onToggle(item);
        };
        const key = (e: KeyboardEvent) => {
          if (e.key !== 'Enter' && e.key !== ' ') return;
          e.preventDefault();
          onToggle(item);
        };
        return (
          <li
            key={`${item.lineIndex}-${item.title}`}
            role="checkbox"
            aria-checked={item.checked}
            tabIndex={0}
            onClick={click}
            onKeyDown={key}
            data-testid="action-item"
            className="flex cursor-pointer gap-2 rounded-md p-2 hover:bg-neutral-50 dark:hover:bg-neutral-800"
          >
            <span
              aria-hidden
              className={`mt-0.5 inline-flex h-4 w-4 shrink-0 items-center justify-center rounded-full border text-[10px] ${
                item.checked ? 'border-emerald-600 bg-emerald-600 text-white' : 'border-neutral-400'
              }`}
            >
              {item.checked ? '✓' : ''}
            </span>
            <span className={item.checked ? 'text-neutral-400 line-through' : ''}>
              <strong className="font-semibold">{item.assignee}</strong> {item.title}
              {item.detail !== '' && (
                <span className="block whitespace-pre-line text-xs text-neutral-500">
                  {item.detail}
                </span>
              )}
            </span>
          </li>
        );
      })}
    </ul>
  );
}
