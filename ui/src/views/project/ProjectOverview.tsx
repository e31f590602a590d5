// One project: what was promised and decided in its meetings, a record button, and its meeting log.
import { useMemo, useState } from 'react';
import {
  buildCarryOverDigest,
  closePromise,
  meetingLabel,
  meetingTimeLabel,
  type OpenPromise,
  sortByStart,
  splitRecentPromises,
} from '../../meetings/CarryOverDigest';
import {
  clockLabel,
  durationLabel,
  isUntitled,
  meetingStartTime,
  recordingTypeLabel,
  statusBadge,
} from '../../meetings/MeetingDisplayFormat';
import { isImeComposing } from '../../kit/platformFlags';
import {
  type SearchJump,
  type TranscriptSearcher,
  searchTranscriptsCommand,
  useMeetingSearch,
} from '../../meetings/meetingSearch';
import { SearchField } from '../list/SearchField';
import { SearchResults } from '../list/SearchResults';
import { ProjectSharePopover } from '../../connections/SharePopovers';
import { writeSummary } from '../detail/done/summaryWrite';
import type { FolderData, MeetingData } from '../../types/records';
import { CarryOverCard } from './CarryOverCard';

export const SHOWN_DECISION_COUNT = 3;

export interface ProjectOverviewProps {
  folder: FolderData;
  meetings: MeetingData[];
  selectedMeetingId?: string | null;
  recording?: boolean;
  starting?: boolean;
  onSelectMeeting(meetingId: string, jump?: SearchJump): void;
  onBack?(): void;
  /** Absent: the name cannot be changed here. */
  onRenameFolder?(name: string): void;
  onRecord(folderId: string): void;
  onUpdateMeeting?(meeting: MeetingData): void;
  /** Searches transcripts on disk (the native command unless a test gives another). */
  searchTranscripts?: TranscriptSearcher;
}

export function ProjectOverview({
  folder,
  meetings,
  recording = false,
  starting = false,
  onSelectMeeting,
  onBack,
  onRenameFolder,
  onRecord,
  onUpdateMeeting = () => {},
  selectedMeetingId,
  searchTranscripts = searchTranscriptsCommand,
}: ProjectOverviewProps) {
  const search = useMeetingSearch(meetings, folder.id, searchTranscripts);
  const digest = useMemo(() => buildCarryOverDigest(meetings), [meetings]);
  const log = useMemo(() => sortByStart(meetings), [meetings]);
  const [showOlder, setShowOlder] = useState(false);
  const [showOldDecisions, setShowOldDecisions] = useState(false);

  const close = (p: OpenPromise) =>
    closePromise(meetings, p, (m) => writeSummary(m, m.summaryMarkdown ?? '', onUpdateMeeting));

  const latest = digest.latest;
  const latestStart = latest ? meetingStartTime(latest.meeting) : undefined;
  const doneCount = digest.log.length;
  const { recent, older } = splitRecentPromises(digest.openPromises);
  const shownPromises =
    recent.length > 0 && older.length > 0 && !showOlder ? recent : digest.openPromises;
  const runs: OpenPromise[][] = [];
  for (const p of shownPromises) {
    const last = runs[runs.length - 1];
    if (last && last[0].meetingId === p.meetingId) last.push(p);
    else runs.push([p]);
  }
  const decisions = showOldDecisions
    ? digest.decisions
    : digest.decisions.slice(0, SHOWN_DECISION_COUNT);
  const meetingOf = (id: string) => meetings.find((m) => m.id === id);

  return (
    <section data-testid="project-overview" className="flex flex-col gap-4 overflow-auto p-6">
      <header className="flex items-start gap-3">
        <div className="flex flex-1 flex-col gap-1">
          {onBack && (
            <button type="button" className="self-start text-sm text-neutral-500" onClick={onBack}>
              すべての打ち合わせ
            </button>
          )}
          <ProjectName
            key={`${folder.id}\u0000${folder.name}`}
            name={folder.name}
            onRename={onRenameFolder}
          />
          <p className="text-sm text-neutral-500">
            {latest && latestStart
              ? `最終会議 ${latestStart.getFullYear()}年${latestStart.getMonth() + 1}月${latestStart.getDate()}日 · 会議 ${doneCount} 回`
              : 'まだ会議なし'}
          </p>
        </div>
        <ProjectSharePopover folder={folder} meetingCount={meetings.length} />
      </header>

      <div className="flex items-start gap-3">
        <button
          type="button"
          disabled={recording || starting}
          onClick={() => onRecord(folder.id)}
          className="rounded bg-red-600 px-4 py-2 text-white disabled:opacity-60"
        >
          {starting ? '開始しています…' : recording ? '録音中' : '録音'}
        </button>
        <CarryOverCard digest={digest} onSelectMeeting={onSelectMeeting} onClosePromise={close} />
      </div>

      {latest ? (
        <>
          {(digest.newInLatest > 0 || digest.closedInLatest > 0) && (
            <p className="text-sm">
              前回から：
              {[
                digest.newInLatest > 0 ? `新しい約束 +${digest.newInLatest}` : '',
                digest.closedInLatest > 0 ? `閉じた約束 ${digest.closedInLatest}` : '',
              ]
                .filter((t) => t !== '')
                .join(' · ')}
            </p>
          )}

          <section aria-label="開いている約束">
            <h2 className="font-semibold">
              開いている約束 <span>{digest.openPromises.length}</span>
            </h2>
            {digest.openPromises.length === 0 ? (
              <p className="text-sm text-neutral-500">開いている約束はありません</p>
            ) : (
              runs.map((run) => (
                <div key={`${run[0].meetingId}:${run[0].lineIndex}`} className="mt-2">
                  <h3 className="text-xs text-neutral-500">
                    {run[0].meetingIndex === 0
                      ? '前回'
                      : meetingTimeLabel(meetingOf(run[0].meetingId))}
                  </h3>
                  <ul>
                    {run.map((p) => (
                      <li
                        key={`${p.meetingId}:${p.lineIndex}`}
                        data-testid="project-promise"
                        className="flex cursor-pointer items-start gap-2 py-1"
                        onClick={() => onSelectMeeting(p.meetingId)}
                      >
                        <button
                          type="button"
                          aria-label="完了にする"
                          className="mt-1 h-4 w-4 shrink-0 rounded-full border"
                          onClick={(e) => {
                            e.stopPropagation();
                            close(p);
                          }}
                        />
                        <span className="flex-1">{p.title}</span>
                        <span className="text-xs text-neutral-500">{p.assignee}</span>
                      </li>
                    ))}
                  </ul>
                </div>
              ))
            )}
            {recent.length > 0 && older.length > 0 && (
              <button
                type="button"
                className="mt-1 text-sm text-neutral-500"
                onClick={() => setShowOlder((s) => !s)}
              >
                {showOlder
                  ? 'これより前の約束をたたむ'
                  : `これより前の約束を表示 (${older.length})`}
              </button>
            )}
          </section>

          <section aria-label="決定・合意">
            <h2 className="font-semibold">決定・合意</h2>
            {digest.decisions.length === 0 ? (
              <p className="text-sm text-neutral-500">記録された決定はまだありません</p>
            ) : (
              <ul>
                {decisions.map((d, i) => (
                  <li key={`${d.meetingId}:${i}`} className="py-1">
                    <button
                      type="button"
                      className="text-left"
                      onClick={() => onSelectMeeting(d.meetingId)}
                    >
                      {d.text}
                      <span className="ml-2 text-xs text-neutral-500">
                        {meetingLabel(meetingOf(d.meetingId))}
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
            {digest.decisions.length > SHOWN_DECISION_COUNT && (
              <button
                type="button"
                className="mt-1 text-sm text-neutral-500"
                onClick={() => setShowOldDecisions((s) => !s)}
              >
                {showOldDecisions
                  ? '古い決定をたたむ'
                  : `古い決定を表示 (${digest.decisions.length - SHOWN_DECISION_COUNT})`}
              </button>
            )}
          </section>
        </>
      ) : (
        <div className="py-6 text-center">
          <p className="font-semibold">このプロジェクトは、これから育ちます</p>
          <p className="text-sm text-neutral-500">
            録音すると、約束と決定がここに積み上がります。
            取引先や社内の定例など、会議をまとめる単位として使えます。
          </p>
        </div>
      )}

      {log.length > 0 && (
        <section aria-label="会議ログ" className="flex flex-col gap-2">
          <h2 className="font-semibold">会議ログ</h2>
          <SearchField
            label="このプロジェクトの議事録を検索"
            value={search.query}
            onChange={search.setQuery}
          />
          {search.debouncedQuery !== '' ? (
            <SearchResults
              hits={search.hits}
              searching={search.searching}
              query={search.debouncedQuery}
              selectedMeetingId={selectedMeetingId}
              onSelect={onSelectMeeting}
            />
          ) : (
            <ul>
              {log.map(({ meeting }) => (
                <LogRow
                  key={meeting.id}
                  meeting={meeting}
                  onOpen={() => onSelectMeeting(meeting.id)}
                />
              ))}
            </ul>
          )}
        </section>
      )}
    </section>
  );
}

function ProjectName({ name, onRename }: { name: string; onRename?(name: string): void }) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(name);
  if (!editing || !onRename) {
    return (
      <h1
        className="text-xl font-semibold"
        onClick={() => {
          if (!onRename) return;
          setDraft(name);
          setEditing(true);
        }}
      >
        {name}
      </h1>
    );
  }
  const commit = () => {
    const next = draft.trim();
    setEditing(false);
    if (next !== '' && next !== name) onRename(next);
  };
  return (
    <input
      autoFocus
      aria-label="プロジェクト名"
      className="text-xl font-semibold"
      value={draft}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (isImeComposing(e)) return;
        if (e.key === 'Enter') commit();
        if (e.key === 'Escape') {
          setDraft(name);
          setEditing(false);
        }
      }}
    />
  );
}

function LogRow({ meeting, onOpen }: { meeting: MeetingData; onOpen(): void }) {
  const start = meetingStartTime(meeting);
  const day = start
    ? `${start.getMonth() + 1}/${start.getDate()} ${clockLabel(meeting)}`.trim()
    : '';
  const badge = statusBadge(meeting);
  const info =
    badge?.label ??
    [recordingTypeLabel(meeting), durationLabel(meeting.duration)].filter((t) => t).join(' · ');
  const untitled = isUntitled(meeting.title);
  return (
    <li data-testid="project-log-row">
      <button type="button" className="flex w-full gap-3 py-1 text-left" onClick={onOpen}>
        <span className="w-20 text-xs text-neutral-500">{day}</span>
        <span className={untitled ? 'flex-1 text-neutral-400' : 'flex-1'}>
          {untitled ? 'タイトル未設定' : meeting.title}
        </span>
        <span className="text-xs text-neutral-500">{info}</span>
      </button>
    </li>
  );
}
