// The line search's text field with its clear button (the meeting list and the project page).
import { Icon } from '../../components/IconSet';

export function SearchField({
  label,
  value,
  onChange,
  disabled = false,
}: {
  /** Placeholder and accessible name. */
  label: string;
  value: string;
  onChange(value: string): void;
  disabled?: boolean;
}) {
  return (
    <div className="relative flex items-center">
      <Icon name="search" className="pointer-events-none absolute left-2 text-neutral-400" />
      <input
        type="text"
        placeholder={label}
        aria-label={label}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
        className="w-full rounded-md border border-neutral-300 py-1.5 pr-8 pl-8 dark:border-neutral-600 dark:bg-neutral-800"
      />
      {value !== '' && (
        <button
          type="button"
          aria-label="検索をクリア"
          title="検索をクリア"
          onClick={() => onChange('')}
          className="absolute right-2 text-neutral-400 hover:text-neutral-700"
        >
          <Icon name="close" size={13} />
        </button>
      )}
    </div>
  );
}
