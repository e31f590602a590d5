// The main window's navigation: the record button, home, tasks, calendar, the projects (drop
// targets for meetings dragged from the list), the backfill progress and settings.
import {
  type DragEvent,
  type KeyboardEvent,
  type ReactNode,
  useEffect,
  useRef,
  useState,
} from 'react';
import { Icon, type IconName } from '../../components/IconSet';
import { PointerMenu } from '../../components/PointerMenu';
import { isImeComposing } from '../../kit/platformFlags';
import type { FolderData, MeetingData } from '../../types/records';
import { MEETING_DRAG_TYPE } from '../list/MeetingListView';

export interface BackfillProgress {
  done: number;
  total: number;
}

export interface SidebarProps {
  meetings: readonly MeetingData[];
  folders: readonly FolderData[];
  selectedFolderId: string | null;
  homeActive: boolean;
  tasksActive: boolean;
  calendarActive: boolean;
  recording: boolean;
  starting: boolean;
  /** The server backfill under way, or null. */
  backfill?: BackfillProgress | null;
  onNewMeeting(): void;
  onSelectHome(): void;
  onSelectTasks(): void;
  onSelectCalendar(): void;
  onSelectSettings(): void;
  onSelectFolder(folderId: string): void;
  onAddFolder(name: string): void;
  onRenameFolder(folderId: string, name: string): void;
  onDeleteFolder(folderId: string): void;
  onMoveMeetingToFolder(meetingId: string, folderId: string | undefined): void;
}

/** Projects by their newest meeting `date`, newest first; projects without meetings last. */
export function orderedProjects(
  folders: readonly FolderData[],
  meetings: readonly MeetingData[],
): { folder: FolderData; count: number }[] {
  const newest = new Map<string, string>();
  const counts = new Map<string, number>();
  for (const m of meetings) {
    if (!m.folderId) continue;
    counts.set(m.folderId, (counts.get(m.folderId) ?? 0) + 1);
    const date = m.date ?? '';
    const seen = newest.get(m.folderId);
    if (seen === undefined || date > seen) newest.set(m.folderId, date);
  }
  const rows = folders.map((folder, index) => ({
    folder,
    count: counts.get(folder.id) ?? 0,
    newest: newest.get(folder.id),
    index,
  }));
  rows.sort((a, b) => {
    if (a.newest === undefined || b.newest === undefined) {
      if (a.newest !== undefined) return -1;
      if (b.newest !== undefined) return 1;
      return a.index - b.index;
    }
    return b.newest.localeCompare(a.newest) || a.index - b.index;
  });
  return rows.map(({ folder, count }) => ({ folder, count }));
}

const carriesMeeting = (event: DragEvent) =>
  [...event.dataTransfer.types].some((t) => t.toLowerCase() === MEETING_DRAG_TYPE.toLowerCase());

/** Drop-target handlers for a meeting drag; `over` is true while a drag is above the target. */
function useMeetingDrop(onDropMeeting: (meetingId: string) => void) {
  const [over, setOver] = useState(false);
  const handlers = {
    onDragOver(event: DragEvent) {
      if (!carriesMeeting(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'move';
      setOver(true);
    },
    onDragLeave() {
      setOver(false);
    },
    onDrop(event: DragEvent) {
      setOver(false);
      const id = event.dataTransfer.getData(MEETING_DRAG_TYPE);
      if (!id) return;
      event.preventDefault();
      onDropMeeting(id);
    },
  };
  return { over, handlers };
}

const linkClass = (active: boolean, over = false) =>
  `flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left ${
    over
      ? 'bg-indigo-100 ring-1 ring-indigo-400 dark:bg-indigo-900'
      : active
        ? 'bg-neutral-200 font-semibold dark:bg-neutral-700'
        : 'hover:bg-neutral-100 dark:hover:bg-neutral-800'
  }`;

function NavLink(props: {
  icon: IconName;
  label: string;
  active: boolean;
  onClick(): void;
  over?: boolean;
  dropHandlers?: object;
}) {
  return (
    <button
      type="button"
      aria-current={props.active ? 'page' : undefined}
      onClick={props.onClick}
      className={linkClass(props.active, props.over)}
      {...props.dropHandlers}
    >
      <Icon name={props.icon} />
      {props.label}
    </button>
  );
}

/** A one-line field: Enter answers the text, Escape (or leaving, when asked) cancels. */
function InlineField(props: {
  initial: string;
  placeholder?: string;
  label: string;
  onEnter(text: string): void;
  onCancel(): void;
  cancelOnBlur?: boolean;
}) {
  const [text, setText] = useState(props.initial);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (isImeComposing(event)) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      props.onEnter(text);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      props.onCancel();
    }
  };
  return (
    <input
      ref={ref}
      aria-label={props.label}
      placeholder={props.placeholder}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={onKeyDown}
      onBlur={props.cancelOnBlur ? props.onCancel : undefined}
      className="w-full rounded border border-indigo-400 px-2 py-1 dark:bg-neutral-800"
    />
  );
}

function ProjectRow(props: {
  folder: FolderData;
  count: number;
  active: boolean;
  renaming: boolean;
  onSelect(): void;
  onMenu(x: number, y: number): void;
  onRename(name: string): void;
  onStopRenaming(): void;
  onDropMeeting(meetingId: string): void;
}) {
  const { over, handlers } = useMeetingDrop(props.onDropMeeting);
  const rowRef = useRef<HTMLLIElement>(null);

  // A press outside the rename field closes it.
  const { renaming, onStopRenaming } = props;
  useEffect(() => {
    if (!renaming) return;
    const onDown = (event: MouseEvent) => {
      if (rowRef.current && !rowRef.current.contains(event.target as Node)) onStopRenaming();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [renaming, onStopRenaming]);

  return (
    <li ref={rowRef} data-testid="project-row" data-folder-id={props.folder.id}>
      {props.renaming ? (
        <InlineField
          initial={props.folder.name}
          label="プロジェクト名を変更"
          onEnter={(text) => {
            const name = text.trim();
            if (name !== '') props.onRename(name);
            props.onStopRenaming();
          }}
          onCancel={props.onStopRenaming}
        />
      ) : (
        <button
          type="button"
          aria-current={props.active ? 'page' : undefined}
          onClick={props.onSelect}
          onContextMenu={(event) => {
            event.preventDefault();
            props.onMenu(event.clientX, event.clientY);
          }}
          className={linkClass(props.active, over)}
          {...handlers}
        >
          <Icon name="folder" />
          <span className="min-w-0 flex-1 truncate">{props.folder.name}</span>
          <span className="text-xs text-neutral-500 tabular-nums" data-testid="project-count">
            {props.count}
          </span>
        </button>
      )}
    </li>
  );
}

function FolderMenu(props: {
  x: number;
  y: number;
  onRename(): void;
  onDelete(): void;
  onClose(): void;
}) {
  const item =
    'block w-full rounded px-3 py-1.5 text-left hover:bg-neutral-100 dark:hover:bg-neutral-800';
  return (
    <PointerMenu
      x={props.x}
      y={props.y}
      onClose={props.onClose}
      className="w-40 rounded-md border border-neutral-200 bg-white p-1 text-sm shadow-lg dark:border-neutral-700 dark:bg-neutral-900"
    >
      <button type="button" role="menuitem" className={item} onClick={props.onRename}>
        名前を変更
      </button>
      <button
        type="button"
        role="menuitem"
        className={`${item} text-red-600 dark:text-red-400`}
        onClick={props.onDelete}
      >
        削除
      </button>
    </PointerMenu>
  );
}

function RecordButton({
  recording,
  starting,
  onClick,
}: {
  recording: boolean;
  starting: boolean;
  onClick(): void;
}) {
  let label: ReactNode;
  let style: string;
  if (recording) {
    label = (
      <>
        <Icon name="stop" filled />
        録音を停止
      </>
    );
    style = 'bg-red-600 text-white hover:bg-red-700';
  } else if (starting) {
    label = '開始しています…';
    style = 'bg-neutral-300 text-neutral-600 dark:bg-neutral-700 dark:text-neutral-300';
  } else {
    label = (
      <>
        <Icon name="plus" />
        新しい打ち合わせ
      </>
    );
    style = 'bg-indigo-600 text-white hover:bg-indigo-700';
  }
  return (
    <button
      type="button"
      data-testid="record-button"
      disabled={!recording && starting}
      onClick={onClick}
      className={`flex w-full items-center justify-center gap-2 rounded-md px-3 py-2 font-semibold ${style}`}
    >
      {label}
    </button>
  );
}

export function Sidebar(props: SidebarProps) {
  const [adding, setAdding] = useState(false);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ folderId: string; x: number; y: number } | null>(null);
  const home = useMeetingDrop((id) => props.onMoveMeetingToFolder(id, undefined));
  const projects = orderedProjects(props.folders, props.meetings);
  const closeMenu = () => setMenu(null);
  const stopRenaming = () => setRenamingId(null);

  return (
    <nav
      data-testid="sidebar"
      className="flex w-56 shrink-0 flex-col gap-1 border-r border-neutral-200 p-2 text-sm dark:border-neutral-700"
    >
      <RecordButton
        recording={props.recording}
        starting={props.starting}
        onClick={props.onNewMeeting}
      />
      <div className="mt-2 flex flex-col gap-0.5">
        <NavLink
          icon="home"
          label="ホーム"
          active={props.homeActive}
          onClick={props.onSelectHome}
          over={home.over}
          dropHandlers={home.handlers}
        />
        <NavLink
          icon="tasks"
          label="タスク"
          active={props.tasksActive}
          onClick={props.onSelectTasks}
        />
        <NavLink
          icon="calendar"
          label="カレンダー"
          active={props.calendarActive}
          onClick={props.onSelectCalendar}
        />
      </div>

      <div className="mt-3 flex min-h-0 flex-1 flex-col gap-0.5 overflow-auto">
        {projects.length > 0 && (
          <h2 className="px-2 py-1 text-xs font-semibold text-neutral-500">プロジェクト</h2>
        )}
        <ul className="flex flex-col gap-0.5">
          {projects.map(({ folder, count }) => (
            <ProjectRow
              key={folder.id}
              folder={folder}
              count={count}
              active={folder.id === props.selectedFolderId}
              renaming={folder.id === renamingId}
              onSelect={() => props.onSelectFolder(folder.id)}
              onMenu={(x, y) => setMenu({ folderId: folder.id, x, y })}
              onRename={(name) => props.onRenameFolder(folder.id, name)}
              onStopRenaming={stopRenaming}
              onDropMeeting={(id) => props.onMoveMeetingToFolder(id, folder.id)}
            />
          ))}
        </ul>
        {adding ? (
          <InlineField
            initial=""
            placeholder="プロジェクト名"
            label="プロジェクト名"
            cancelOnBlur
            onEnter={(text) => {
              const name = text.trim();
              if (name === '') return;
              props.onAddFolder(name);
              setAdding(false);
            }}
            onCancel={() => setAdding(false)}
          />
        ) : (
          <button
            type="button"
            onClick={() => setAdding(true)}
            className="flex items-center gap-2 rounded-md px-2 py-1.5 text-left text-neutral-500 hover:bg-neutral-100 dark:hover:bg-neutral-800"
          >
            <Icon name="plus" />
            プロジェクトを追加
          </button>
        )}
      </div>

      <div className="mt-2 flex flex-col gap-1 border-t border-neutral-200 pt-2 dark:border-neutral-700">
        {props.backfill && (
          <p data-testid="backfill-progress" className="px-2 text-xs text-neutral-500">
            これまでの議事録を保存しています
            <span className="block tabular-nums">{`${props.backfill.done} / ${props.backfill.total} 件`}</span>
          </p>
        )}
        <NavLink icon="settings" label="設定" active={false} onClick={props.onSelectSettings} />
      </div>

      {menu && (
        <FolderMenu
          x={menu.x}
          y={menu.y}
          onClose={closeMenu}
          onRename={() => {
            setRenamingId(menu.folderId);
            closeMenu();
          }}
          onDelete={() => {
            closeMenu();
            props.onDeleteFolder(menu.folderId);
          }}
        />
      )}
    </nav>
  );
}
