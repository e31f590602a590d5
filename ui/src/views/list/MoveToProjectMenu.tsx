// The meeting list's context menu: moves a meeting into another project, or out of its own.
import { PointerMenu } from '../../components/PointerMenu';
import type { FolderData } from '../../types/records';

export interface MoveToProjectMenuProps {
  folders: readonly FolderData[];
  currentFolderId?: string;
  onMove(folderId: string | undefined): void;
  onClose(): void;
  /** Where the pointer was, in window coordinates. */
  x: number;
  y: number;
}

export function MoveToProjectMenu({
  folders,
  currentFolderId,
  onMove,
  onClose,
  x,
  y,
}: MoveToProjectMenuProps) {
  const inProject = folders.some((f) => f.id === currentFolderId);
  const others = folders
    .filter((f) => f.id !== currentFolderId)
    .sort((a, b) => a.name.localeCompare(b.name, 'ja'));
  const move = (folderId: string | undefined) => {
    onClose();
    onMove(folderId);
  };
  const item =
    'block w-full truncate rounded px-3 py-1.5 text-left hover:bg-neutral-100 dark:hover:bg-neutral-800';

  return (
    <PointerMenu
      x={x}
      y={y}
      label="プロジェクトに移動"
      onClose={onClose}
      className="w-60 rounded-md border border-neutral-200 bg-white p-1 text-sm shadow-lg dark:border-neutral-700 dark:bg-neutral-900"
    >
      <p className="px-3 py-1 text-xs font-semibold text-neutral-500">プロジェクトに移動</p>
      {inProject && (
        <button type="button" role="menuitem" className={item} onClick={() => move(undefined)}>
          すべて（プロジェクトから外す）
        </button>
      )}
      {others.map((f) => (
        <button
          key={f.id}
          type="button"
          role="menuitem"
          className={item}
          onClick={() => move(f.id)}
        >
          {f.name}
        </button>
      ))}
      {folders.length === 0 && !inProject && (
        <p className="px-3 py-1.5 text-neutral-500">プロジェクトがありません</p>
      )}
    </PointerMenu>
  );
}
