import type { WhatsNewEntry } from '../kit/whatsNew';

export interface WhatsNewDialogProps {
  version: string;
  entries: readonly WhatsNewEntry[];
  onClose: () => void;
}

/** What changed since the version the user last saw. */
export function WhatsNewDialog({ version, entries, onClose }: WhatsNewDialogProps) {
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50"
      role="dialog"
      aria-modal="true"
      aria-labelledby="whats-new-title"
    >
      <div className="max-h-[85vh] w-[30rem] max-w-[90vw] overflow-y-auto rounded-xl bg-white p-6 text-neutral-900 shadow-xl dark:bg-neutral-800 dark:text-neutral-100">
        <p className="text-xs text-neutral-500 dark:text-neutral-400">{`v${version} の新機能`}</p>
        <h2 id="whats-new-title" className="mb-4 text-lg font-semibold">
          Tesmeraが進化しました
        </h2>
        <ul className="space-y-4">
          {entries.map((entry) => (
            <li key={entry.title} className="flex gap-3" data-testid="whats-new-entry">
              <span className="text-xl" aria-hidden="true">
                {entry.icon}
              </span>
              <div>
                <p className="text-sm font-medium">{entry.title}</p>
                <p className="mt-1 text-xs text-neutral-600 dark:text-neutral-300">
                  {entry.description}
                </p>
              </div>
            </li>
          ))}
        </ul>
        <div className="mt-6 flex justify-end">
          <button
            type="button"
            className="rounded-md bg-blue-600 px-4 py-2 text-sm font-medium text-white"
            onClick={onClose}
          >
            使ってみる
          </button>
        </div>
      </div>
    </div>
  );
}
