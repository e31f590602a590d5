// The small elements the settings panels share: information button, guide dialog, numbered
// steps, note box, copy field, service row, section header and text button.
import { type ReactNode, useEffect, useRef, useState } from 'react';
import { copyText } from '../../kit/copyText';

export const KIT_TEXTS = {
  about: 'について',
  close: '閉じる',
  copy: 'コピー',
  copied: 'コピーしました',
} as const;

/** How long a copy button says it has copied. */
export const COPIED_MS = 2_000;

/**
 * Copies `text` and says so for 2 s: answers [copied, copy]. `copy` answers whether the text
 * reached the clipboard.
 */
export function useCopiedFlag(): [boolean, (text: string) => Promise<boolean>] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async (text: string) => {
    const ok = await copyText(text);
    if (ok) {
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    }
    return ok;
  };
  return [copied, copy];
}

/** A small circular "i" button, labelled with the name of what it explains + "について". */
export function InfoButton({ name, onClick }: { name: string; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={`${name}${KIT_TEXTS.about}`}
      onClick={onClick}
      className="inline-flex h-5 w-5 shrink-0 items-center justify-center rounded-full border border-neutral-300 text-[11px] leading-none font-semibold text-neutral-500 hover:bg-neutral-100 dark:border-neutral-600 dark:hover:bg-neutral-800"
    >
      i
    </button>
  );
}

/** A dialog with a title, "閉じる" and its content; a click beside it closes it too. */
export function GuideDialog({
  title,
  onClose,
  children,
}: {
  title: string;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-6"
      data-testid="guide-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="max-h-full w-full max-w-lg overflow-y-auto rounded-xl bg-white p-5 text-sm shadow-xl dark:bg-neutral-900"
      >
        <div className="mb-3 flex items-start gap-3">
          <h3 className="flex-1 text-base font-semibold">{title}</h3>
          <button
            type="button"
            onClick={onClose}
            className="shrink-0 text-xs text-neutral-500 hover:text-neutral-800 dark:hover:text-neutral-200"
          >
            {KIT_TEXTS.close}
          </button>
        </div>
        <div className="space-y-3">{children}</div>
      </div>
    </div>
  );
}

/** Steps numbered from 1, each number in a circular mark. */
export function NumberedSteps({ steps }: { steps: readonly ReactNode[] }) {
  return (
    <ol className="space-y-2">
      {steps.map((step, i) => (
        <li key={i} className="flex items-start gap-2">
          <span className="inline-flex h-5 w-5 shrink-0 items-center justify-center rounded-full bg-blue-600 text-[11px] font-semibold text-white">
            {i + 1}
          </span>
          <span className="min-w-0 flex-1">{step}</span>
        </li>
      ))}
    </ol>
  );
}

/** A small shaded paragraph. */
export function NoteBox({ children }: { children: ReactNode }) {
  return (
    <p className="rounded-md bg-neutral-100 p-3 text-xs text-neutral-600 dark:bg-neutral-800 dark:text-neutral-300">
      {children}
    </p>
  );
}

/** A label, a copy button and the value in a selectable monospace box. */
export function CopyField({ label, value }: { label: string; value: string }) {
  const [copied, copy] = useCopiedFlag();
  return (
    <div className="space-y-1">
      <div className="flex items-center gap-2">
        <span className="flex-1 text-xs font-medium text-neutral-600 dark:text-neutral-300">
          {label}
        </span>
        <button
          type="button"
          onClick={() => void copy(value)}
          className="rounded border border-neutral-300 px-2 py-0.5 text-xs dark:border-neutral-600"
        >
          {copied ? KIT_TEXTS.copied : KIT_TEXTS.copy}
        </button>
      </div>
      <pre
        aria-label={label}
        className="overflow-x-auto rounded-md border border-neutral-200 bg-neutral-50 p-2 font-mono text-xs break-all whitespace-pre-wrap select-text dark:border-neutral-700 dark:bg-neutral-800"
      >
        {value}
      </pre>
    </div>
  );
}

export interface ServiceRowProps {
  name: string;
  /** Opens the row's guide; without it no information button shows. */
  onInfo?: () => void;
  badge?: ReactNode;
  description: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
}

/** Name, information button, badge, a line of description, the action and content below. */
export function ServiceRow({
  name,
  onInfo,
  badge,
  description,
  action,
  children,
}: ServiceRowProps) {
  return (
    <div
      data-testid="service-row"
      data-name={name}
      className="border-b border-neutral-100 py-3 last:border-b-0 dark:border-neutral-800"
    >
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="font-medium">{name}</span>
            {onInfo && <InfoButton name={name} onClick={onInfo} />}
            {badge !== undefined && badge !== null && (
              <span className="rounded-full bg-green-100 px-2 py-0.5 text-[11px] text-green-800 dark:bg-green-900 dark:text-green-200">
                {badge}
              </span>
            )}
          </div>
          <p className="mt-0.5 text-xs text-neutral-500">{description}</p>
        </div>
        {action && <div className="shrink-0">{action}</div>}
      </div>
      {children && <div className="mt-2">{children}</div>}
    </div>
  );
}

/** A section's title, its information button and a line of description. */
export function SectionHeader({
  title,
  onInfo,
  description,
}: {
  title: string;
  onInfo?: () => void;
  description?: ReactNode;
}) {
  return (
    <div className="mb-2">
      <div className="flex items-center gap-2">
        <h3 className="text-sm font-semibold">{title}</h3>
        {onInfo && <InfoButton name={title} onClick={onInfo} />}
      </div>
      {description && <p className="mt-0.5 text-xs text-neutral-500">{description}</p>}
    </div>
  );
}

/** A link-styled button. */
export function TextButton({
  children,
  onClick,
  disabled,
}: {
  children: ReactNode;
  onClick: () => void;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className="text-xs text-blue-600 hover:underline disabled:cursor-default disabled:text-neutral-400 disabled:no-underline dark:text-blue-400"
    >
      {children}
    </button>
  );
}
