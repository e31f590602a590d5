// A meeting's project chip: shows the chosen project, or a button to choose one from a
// drop-down that filters the projects and can create a new one.
import { type KeyboardEvent, useEffect, useRef, useState } from 'react';
import { isImeComposing } from '../kit/platformFlags';
import type { FolderData } from '../types/records';

export interface ProjectPickerProps {
  folders: readonly FolderData[];
  selectedId?: string | null;
  /** The chosen project's id, or undefined to take the meeting out of its project. */
  onSelect(folderId: string | undefined): void;
  /** Makes (or finds) a project of the name; offered only when given. */
  onCreate?: (name: string) => FolderData | undefined | Promise<FolderData | undefined>;
  emptyLabel?: string;
  tone?: 'accent' | 'neutral';
  align?: 'left' | 'right';
}

/** Projects whose name contains the trimmed text, ignoring case. */
export function matchingProjects(folders: readonly FolderData[], text: string): FolderData[] {
  const key = text.trim().toLowerCase();
  if (key === '') return [...folders];
  return folders.filter((f) => f.name.toLowerCase().includes(key));
}

/** The name to offer creating, when creating is possible and no project has it already. */
export function creatableName(
  folders: readonly FolderData[],
  text: string,
  canCreate: boolean,
): string | undefined {
  const name = text.trim();
  if (!canCreate || name === '') return undefined;
  const key = name.toLowerCase();
  return folders.some((f) => f.name.trim().toLowerCase() === key) ? undefined : name;
}

export function ProjectPicker({
  folders,
  selectedId,
  onSelect,
  onCreate,
  emptyLabel = '+ プロジェクト',
  tone = 'neutral',
  align = 'left',
}: ProjectPickerProps) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const rootRef = useRef<HTMLDivElement>(null);
  const selected = selectedId ? folders.find((f) => f.id === selectedId) : undefined;

  const close = () => {
    setOpen(false);
    setText('');
  };

  // A press outside closes the drop-down.
  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (rootRef.current && !rootRef.current.contains(event.target as Node)) {
        setOpen(false);
        setText('');
      }
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  const matches = matchingProjects(folders, text);
  const toCreate = creatableName(folders, text, onCreate !== undefined);

  const choose = (folder: FolderData) => {
    close();
    onSelect(folder.id);
  };

  const create = async (name: string) => {
    if (!onCreate) return;
    close();
    try {
      const folder = await onCreate(name);
      if (folder) onSelect(folder.id);
    } catch (error) {
      console.error('project create failed', error);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (isImeComposing(event)) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      if (matches.length > 0) choose(matches[0]!);
      else if (toCreate !== undefined) void create(toCreate);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      close();
    }
  };

  const chipTone =
    tone === 'accent'
      ? 'border-indigo-300 bg-indigo-50 text-indigo-700 dark:border-indigo-700 dark:bg-indigo-950 dark:text-indigo-200'
      : 'border-neutral-300 bg-neutral-50 text-neutral-700 dark:border-neutral-600 dark:bg-neutral-800 dark:text-neutral-200';

  return (
    <div ref={rootRef} className="relative inline-block text-xs" data-testid="project-picker">
      {selected ? (
        <span className={`inline-flex items-center rounded-full border ${chipTone}`}>
          <button
            type="button"
            title="プロジェクトを変更"
            onClick={() => (open ? close() : setOpen(true))}
            className="px-2 py-0.5"
          >
            {selected.name}
          </button>
          <button
            type="button"
            aria-label="プロジェクトから外す"
            onClick={() => {
              close();
              onSelect(undefined);
            }}
            className="pr-2 pl-0.5 opacity-70 hover:opacity-100"
          >
            ×
          </button>
        </span>
      ) : (
        <button
          type="button"
          onClick={() => (open ? close() : setOpen(true))}
          className={`rounded-full border border-dashed px-2 py-0.5 ${chipTone}`}
        >
          {emptyLabel}
        </button>
      )}
      {open && (
        <div
          role="dialog"
          className={`absolute z-20 mt-1 w-56 rounded-md border border-neutral-200 bg-white p-1 shadow-lg dark:border-neutral-700 dark:bg-neutral-900 ${align === 'right' ? 'right-0' : 'left-0'}`}
        >
          <input
            autoFocus
            aria-label="プロジェクト名"
            placeholder="プロジェクト名"
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onKeyDown}
            className="mb-1 w-full rounded border border-neutral-300 px-2 py-1 dark:border-neutral-600 dark:bg-neutral-800"
          />
          <ul role="listbox" aria-label="プロジェクト" className="max-h-56 overflow-auto">
            {matches.map((f) => (
              <li key={f.id}>
                <button
                  type="button"
                  role="option"
                  aria-selected={f.id === selected?.id}
                  onClick={() => choose(f)}
                  className="w-full truncate rounded px-2 py-1 text-left hover:bg-neutral-100 dark:hover:bg-neutral-800"
                >
                  {f.name}
                </button>
              </li>
            ))}
          </ul>
          {toCreate !== undefined && (
            <button
              type="button"
              onClick={() => void create(toCreate)}
              className="w-full truncate rounded px-2 py-1 text-left text-indigo-700 hover:bg-neutral-100 dark:text-indigo-300 dark:hover:bg-neutral-800"
            >
              {`「${toCreate}」を作る`}
            </button>
          )}
          {matches.length === 0 && toCreate === undefined && (
            <p className="px-2 py-1 text-neutral-500">見つかりません</p>
          )}
        </div>
      )}
    </div>
  );
}
