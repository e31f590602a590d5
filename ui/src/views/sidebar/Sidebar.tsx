// The sidebar: projects, tasks, calendar, settings and the new-meeting button.
import { useState } from 'react';
import type { FolderData } from '../../types/records';

export interface SidebarProps {
  folders: FolderData[];
  selectedFolderId: string | null;
  view: string;
  onNewMeeting(): void;
  onSelectTasks(): void;
  onSelectFolder(folderId: string): void;
  onSelectCalendar(): void;
  onSelectSettings(): void;
  onAddFolder(name: string): void;
}

export function Sidebar(props: SidebarProps) {
  const [name, setName] = useState('');
  const add = () => {
    const trimmed = name.trim();
    if (trimmed === '') return;
    props.onAddFolder(trimmed);
    setName('');
  };
  return (
    <nav data-testid="sidebar" className="flex w-56 shrink-0 flex-col gap-1 border-r p-2 text-sm">
      <button type="button" onClick={props.onNewMeeting}>
        新しい会議
      </button>
      <button type="button" onClick={props.onSelectTasks}>
        タスク
      </button>
      <button type="button" onClick={props.onSelectCalendar}>
        カレンダー
      </button>
      <ul>
        {props.folders.map((f) => (
          <li key={f.id}>
            <button type="button" onClick={() => props.onSelectFolder(f.id)}>
              {f.name}
            </button>
          </li>
        ))}
      </ul>
      <input
        aria-label="プロジェクト名"
        value={name}
        onChange={(e) => setName(e.target.value)}
        className="border px-1"
      />
      <button type="button" onClick={add}>
        プロジェクトを追加
      </button>
      <button type="button" onClick={props.onSelectSettings}>
        設定
      </button>
    </nav>
  );
}
