// The top of the meeting detail: the title (click to edit), the date and duration, the
// project chip and, unless recording, the menu of further actions.
import { type ReactNode, useEffect, useRef, useState } from 'react';
import { ProjectPicker } from '../../components/ProjectPicker';
import { countManualTitleEdit, setManualTitle } from '../../kit/autoTitlePolicy';
import { isImeComposing } from '../../kit/platformFlags';
import { detailDateLabel } from '../../meetings/MeetingDisplayFormat';
import type { FolderData, MeetingData } from '../../types/records';

export const AUTO_TITLE_HINT =
  '題名を自分で付けることが多ければ、設定 > 議事録の精度 の「題名を自動で付ける」を切ると、日付の題名のままにできます。';

export interface TitleEditorProps {
  meeting: MeetingData;
  onUpdate(meeting: MeetingData): void;
  /** Called when the user has retitled auto-titled meetings often enough to be told. */
  onHint(): void;
}

export function TitleEditor({ meeting, onUpdate, onHint }: TitleEditorProps) {
  const [editing, setEditing] = useState<{ start: string; text: string } | null>(null);
  const input = useRef<HTMLInputElement>(null);
  // Enter ends the edit; the blur that may follow as the field goes away must not commit again.
  const ended = useRef(false);

  useEffect(() => {
    if (editing) input.current?.select();
    // Select once, when the field appears.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editing !== null]);

  const commit = () => {
    if (!editing || ended.current) return;
    ended.current = true;
    setEditing(null);
    const text = editing.text.trim();
    if (text === editing.start || text === '' || text === meeting.title) return;
    onUpdate(setManualTitle(meeting, text));
    if (meeting.autoTitleFrom && countManualTitleEdit()) onHint();
  };

  if (editing) {
    return (
      <input
        ref={input}
        aria-label="題名"
        value={editing.text}
        onChange={(e) => setEditing({ ...editing, text: e.target.value })}
        onBlur={commit}
        onKeyDown={(e) => {
          if (isImeComposing(e)) return;
          if (e.key === 'Enter') {
            e.preventDefault();
            commit();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            ended.current = true;
            setEditing(null);
          }
        }}
        className="w-full rounded border border-neutral-300 bg-transparent px-1 text-xl font-bold dark:border-neutral-600"
      />
    );
  }
  return (
    <h1
      title="クリックして編集"
      onClick={() => {
        ended.current = false;
        setEditing({ start: meeting.title, text: meeting.title });
      }}
      className="cursor-text truncate rounded px-1 text-xl font-bold hover:bg-neutral-100 dark:hover:bg-neutral-800"
    >
      {meeting.title}
    </h1>
  );
}

export interface MenuEntry {
  label: string;
  run(): void;
  /** A separator stands before the entry. */
  separated?: boolean;
  danger?: boolean;
}

export function ActionsMenu({ entries }: { entries: readonly MenuEntry[] }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        aria-label="その他の操作"
        title="その他の操作"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="rounded-md px-2 py-1 text-lg leading-none hover:bg-neutral-100 dark:hover:bg-neutral-800"
      >
        …
      </button>
      {open && (
        <div
          role="menu"
          className="absolute right-0 z-30 mt-1 w-56 rounded-md border border-neutral-200 bg-white py-1 shadow-lg dark:border-neutral-700 dark:bg-neutral-900"
        >
          {entries.map((entry) => (
            <div key={entry.label}>
              {entry.separated && (
                <hr role="separator" className="my-1 border-neutral-200 dark:border-neutral-700" />
              )}
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setOpen(false);
                  entry.run();
                }}
                className={`w-full px-3 py-1.5 text-left text-sm hover:bg-neutral-100 dark:hover:bg-neutral-800 ${
                  entry.danger ? 'text-red-600 dark:text-red-400' : ''
                }`}
              >
                {entry.label}
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export interface DetailHeaderProps {
  meeting: MeetingData;
  folders: readonly FolderData[];
  onUpdate(meeting: MeetingData): void;
  onCreateFolder(name: string): FolderData | undefined;
  hint: boolean;
  onHint(shown: boolean): void;
  /** The share button and the menu; absent while recording. */
  actions?: ReactNode;
}

export function DetailHeader(props: DetailHeaderProps) {
  const { meeting, onUpdate } = props;
  const date = detailDateLabel(meeting);
  return (
    <header className="space-y-1">
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <TitleEditor meeting={meeting} onUpdate={onUpdate} onHint={() => props.onHint(true)} />
        </div>
        {props.actions}
      </div>
      {props.hint && (
        <div
          role="note"
          className="flex items-start gap-2 rounded-md bg-amber-50 px-3 py-2 text-xs text-amber-900 dark:bg-amber-950 dark:text-amber-100"
        >
          <p className="flex-1">{AUTO_TITLE_HINT}</p>
          <button type="button" aria-label="閉じる" onClick={() => props.onHint(false)}>
            ×
          </button>
        </div>
      )}
      <div className="flex flex-wrap items-center gap-2 px-1 text-xs text-neutral-500 dark:text-neutral-400">
        <span data-testid="detail-date">
          {date}
          {meeting.duration ? ` · ${meeting.duration}` : ''}
        </span>
        <ProjectPicker
          folders={props.folders}
          selectedId={meeting.folderId}
          onSelect={(folderId) => {
            const next: MeetingData = { ...meeting };
            if (folderId === undefined) delete next.folderId;
            else next.folderId = folderId;
            onUpdate(next);
          }}
          onCreate={props.onCreateFolder}
        />
      </div>
    </header>
  );
}
