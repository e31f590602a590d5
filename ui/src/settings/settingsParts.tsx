// Pieces the settings sections share: the switch row with its stored value, and the dialog
// layer of the screen.
import { type ReactNode, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';

/**
 * A switch stored by its own commands: shows `initial` until the getter answers; a change sends
 * the opposite of the shown value, and after a failure shows what the getter answers then. A
 * getter answer that comes after the user's own change is stale and left unshown.
 */
export function useStoredSwitch(
  getter: string,
  setter: string,
  initial: boolean,
): [boolean, () => void] {
  const [value, setValue] = useState(initial);
  const changed = useRef(false);
  useEffect(() => {
    let live = true;
    invoke<boolean>(getter).then(
      (v) => {
        if (live && !changed.current && typeof v === 'boolean') setValue(v);
      },
      (error: unknown) => console.error(`${getter} failed`, error),
    );
    return () => {
      live = false;
    };
  }, [getter]);
  const toggle = () => {
    changed.current = true;
    const next = !value;
    invoke(setter, { enabled: next }).then(
      () => setValue(next),
      (error: unknown) => {
        console.error(`${setter} failed`, error);
        invoke<boolean>(getter).then(
          (v) => {
            if (typeof v === 'boolean') setValue(v);
          },
          (again: unknown) => console.error(`${getter} failed`, again),
        );
      },
    );
  };
  return [value, toggle];
}

/** A title, its line of explanation and a toggle with the role of a switch. */
export function SwitchRow({
  title,
  description,
  checked,
  onToggle,
}: {
  title: string;
  description: string;
  checked: boolean;
  onToggle: () => void;
}) {
  return (
    <div className="flex items-start gap-4 py-3" data-testid="switch-row">
      <div className="min-w-0 flex-1">
        <div className="text-sm font-medium">{title}</div>
        <p className="mt-0.5 text-xs text-neutral-500">{description}</p>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={title}
        onClick={onToggle}
        className={`relative inline-flex h-6 w-11 shrink-0 items-center rounded-full transition-colors ${
          checked ? 'bg-blue-600' : 'bg-neutral-300 dark:bg-neutral-600'
        }`}
      >
        <span
          className={`inline-block h-5 w-5 rounded-full bg-white shadow transition-transform ${
            checked ? 'translate-x-5' : 'translate-x-0.5'
          }`}
        />
      </button>
    </div>
  );
}

/** A section block: its title, a line of description and its content. */
export function SettingsBlock({
  title,
  aside,
  description,
  children,
}: {
  title: string;
  aside?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <section className="space-y-2 rounded-xl border border-neutral-200 p-4 dark:border-neutral-700">
      <h3 className="text-sm font-semibold">
        {title}
        {aside}
      </h3>
      {description && <p className="text-xs text-neutral-500">{description}</p>}
      {children}
    </section>
  );
}

/** A dialog on a dimmed backdrop; a click beside it closes it unless `onDismiss` is absent. */
export function SettingsDialog({
  title,
  onDismiss,
  children,
}: {
  title: string;
  onDismiss?: () => void;
  children: ReactNode;
}) {
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-6"
      onClick={(e) => {
        if (e.target === e.currentTarget) onDismiss?.();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="w-[26rem] max-w-full space-y-3 rounded-xl bg-white p-6 text-sm text-neutral-900 shadow-xl dark:bg-neutral-800 dark:text-neutral-100"
      >
        <h2 className="text-base font-semibold">{title}</h2>
        {children}
      </div>
    </div>
  );
}

export const buttonClass =
  'rounded-md border border-neutral-300 px-3 py-1.5 text-sm hover:bg-neutral-100 disabled:opacity-50 dark:border-neutral-600 dark:hover:bg-neutral-700';
export const primaryClass =
  'rounded-md bg-blue-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-blue-700 disabled:opacity-50';
