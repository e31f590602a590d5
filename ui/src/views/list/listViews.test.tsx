import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useScriptedShell } from '../../../tests/support/scriptedShell';
import type { FolderData, MeetingData } from '../../types/records';
import { Sidebar, type SidebarProps } from '../sidebar/Sidebar';
import { MEDIA_EXTENSIONS } from '../../recording/mediaFile';
import { EmptyState } from './EmptyState';
import { dayGroupLabel } from '../../meetings/MeetingDisplayFormat';
import { groupByDay, MeetingListView, WINDOW_FROM_MEETINGS } from './MeetingListView';

const meeting = (id: string, date: string, extra: Partial<MeetingData> = {}): MeetingData => ({
  id,
  title: `会議${id}`,
  date,
  duration: '30:00',
  audioPath: '',
  status: 'done',
  participants: [],
  ...extra,
});

const folders: FolderData[] = [
  { id: 'f1', name: '営業' },
  { id: 'f2', name: '採用' },
  { id: 'f3', name: '空' },
];

/** A drag whose data travels from the drag start to the drop, as in the browser. */
function dataTransfer() {
  const data = new Map<string, string>();
  return {
    setData: (type: string, value: string) => data.set(type.toLowerCase(), value),
    getData: (type: string) => data.get(type.toLowerCase()) ?? '',
    get types() {
      return [...data.keys()];
    },
    dropEffect: 'none',
    effectAllowed: 'all',
  };
}

// Vitest runs with TZ=Asia/Tokyo; the clock stands at 2024-06-01 12:00.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2024, 5, 1, 12, 0));
});
afterEach(() => vi.useRealTimers());

describe('MeetingListView', () => {
  const meetings = [
    meeting('m1', '2024-05-29T10:00:00+09:00', { folderId: 'f1', recordingType: 'online' }),
    meeting('m2', '2024-06-01T09:05:00+09:00', { title: '録音 2024/6/1 9:05', duration: '0:40' }),
    meeting('m3', '2024-05-31T18:00:00+09:00', { folderId: 'gone', status: 'summarizing' }),
    meeting('m4', '2024-06-01T11:30:00+09:00', { duration: '1:00:00' }),
  ];

  it('groups by day newest first, opens rows and moves through the context menu', () => {
    const onSelectMeeting = vi.fn();
    const onMove = vi.fn();
    render(
      <MeetingListView
        meetings={meetings}
        folders={folders}
        selectedMeetingId="m4"
        onSelectMeeting={onSelectMeeting}
        onMoveMeetingToFolder={onMove}
        searchTranscripts={() => Promise.resolve([])}
      />,
    );
    expect(screen.getByText('すべての打ち合わせ')).toBeInTheDocument();
    expect(screen.getByTestId('meeting-count')).toHaveTextContent('4件 · 2時間0分');
    const groups = screen.getAllByTestId('day-group');
    expect(groups.map((g) => g.querySelector('h2')!.textContent)).toEqual([
      '今日 — 6月1日 土曜日',
      '昨日 — 5月31日 金曜日',
      '5月29日 水曜日',
    ]);
    const rows = screen.getAllByTestId('meeting-row');
    expect(rows.map((r) => r.dataset.meetingId)).toEqual(['m4', 'm2', 'm3', 'm1']);
    expect(rows[0]).toHaveAttribute('aria-current', 'true');
    expect(rows[1]).toHaveTextContent('9:05録音 9:05 — タイトル未設定1分未満 · 未設定');
    expect(rows[2]).toHaveTextContent('30分 · 未設定要約中');
    expect(rows[3]).toHaveTextContent('オンライン会議 · 30分 · 営業');

    fireEvent.click(rows[1]!);
    expect(onSelectMeeting).toHaveBeenCalledWith('m2');

    const transfer = dataTransfer();
    fireEvent.dragStart(rows[3]!, { dataTransfer: transfer });
    expect(transfer.getData('meetingId')).toBe('m1');

    fireEvent.contextMenu(rows[3]!, { clientX: 40, clientY: 50 });
    const menu = screen.getByRole('menu', { name: 'プロジェクトに移動' });
    expect(menu).toHaveStyle({ left: '40px', top: '50px' });
    expect(
      within(menu)
        .getAllByRole('menuitem')
        .map((b) => b.textContent),
    ).toEqual(['すべて（プロジェクトから外す）', '空', '採用']);
    fireEvent.click(within(menu).getByText('採用'));
    expect(onMove).toHaveBeenCalledWith('m1', 'f2');
    expect(screen.queryByRole('menu')).toBeNull();

    fireEvent.contextMenu(rows[0]!, { clientX: 1, clientY: 1 });
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  // A recording's stored date is its UTC day (the day before, before 09:00 in Japan); a pulled
  // meeting's is its start time.
  it('sorts and groups by the local start: this morning above last evening', () => {
    const morning = meeting(String(new Date(2024, 5, 1, 8, 0).getTime()), '2024-05-31');
    const evening = meeting('pulled', '2024-05-31T11:00:00.000Z');
    const groups = groupByDay([evening, morning]);
    expect(groups.map((g) => [dayGroupLabel(g.day), g.meetings.map((m) => m.id)])).toEqual([
      ['今日 — 6月1日 土曜日', [morning.id]],
      ['昨日 — 5月31日 金曜日', ['pulled']],
    ]);
  });

  it('searches, marks the match as text and hands the jump target on', async () => {
    vi.useRealTimers();
    const onSelectMeeting = vi.fn();
    render(
      <MeetingListView
        meetings={[
          meeting('a', '2024-06-01T10:00:00+09:00', {
            summaryMarkdown: '<b>ABC社</b> との商談',
            folderId: 'f1',
          }),
        ]}
        folders={folders}
        onSelectMeeting={onSelectMeeting}
        onMoveMeetingToFolder={() => {}}
        searchTranscripts={() => Promise.resolve([])}
      />,
    );
    fireEvent.change(screen.getByPlaceholderText('議事録を検索'), { target: { value: 'abc' } });
    // The count shows once the transcripts have answered too.
    await screen.findByTestId('search-count');
    const hit = screen.getByTestId('search-hit');
    expect(hit.querySelector('mark')!.textContent).toBe('ABC');
    expect(hit.querySelector('b')).toBeNull();
    expect(hit).toHaveTextContent('<b>ABC社</b> との商談要約 · 会議a · 営業');
    expect(screen.getByTestId('search-count')).toHaveTextContent('1件');
    fireEvent.click(hit);
    expect(onSelectMeeting).toHaveBeenCalledWith('a', {
      source: 'summary',
      query: 'abc',
      line: '<b>ABC社</b> との商談',
      lineNo: 1,
    });
    fireEvent.change(screen.getByPlaceholderText('議事録を検索'), { target: { value: 'zzz' } });
    expect(await screen.findByText('一致する行はありません')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '検索をクリア' }));
    expect(await screen.findByTestId('day-group')).toBeInTheDocument();
  });
});

describe('Sidebar', () => {
  const sidebarMeetings = [
    meeting('a', '2024-05-01T10:00:00+09:00', { folderId: 'f1' }),
    meeting('b', '2024-05-20T10:00:00+09:00', { folderId: 'f2' }),
    meeting('c', '2024-05-02T10:00:00+09:00', { folderId: 'f2' }),
  ];
  const props = (over: Partial<SidebarProps> = {}): SidebarProps => ({
    meetings: sidebarMeetings,
    folders,
    selectedFolderId: null,
    homeActive: true,
    tasksActive: false,
    calendarActive: false,
    recording: false,
    starting: false,
    backfill: null,
    onNewMeeting: vi.fn(),
    onSelectHome: vi.fn(),
    onSelectTasks: vi.fn(),
    onSelectCalendar: vi.fn(),
    onSelectSettings: vi.fn(),
    onSelectFolder: vi.fn(),
    onAddFolder: vi.fn(),
    onRenameFolder: vi.fn(),
    onDeleteFolder: vi.fn(),
    onMoveMeetingToFolder: vi.fn(),
    ...over,
  });

  it.each([
    [{ recording: true }, '録音を停止', false],
    [{ starting: true }, '開始しています…', true],
    [{}, '新しい打ち合わせ', false],
  ])('record button with %j reads %j', (flags, label, disabled) => {
    const p = props(flags);
    render(<Sidebar {...p} />);
    const button = screen.getByTestId('record-button');
    expect(button).toHaveTextContent(label);
    expect(button.hasAttribute('disabled')).toBe(disabled);
    fireEvent.click(button);
    expect(p.onNewMeeting).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });

  it('orders projects, takes drops, renames, deletes, adds and shows the backfill', () => {
    const p = props({ backfill: { done: 3, total: 10 } });
    render(<Sidebar {...p} />);
    const rows = () => screen.getAllByTestId('project-row');
    expect(rows().map((r) => r.textContent)).toEqual(['採用2', '営業1', '空0']);

    // Drops: onto a project, and onto home to take the meeting out.
    const transfer = dataTransfer();
    transfer.setData('meetingId', 'a');
    const target = within(rows()[2]!).getByRole('button');
    fireEvent.dragOver(target, { dataTransfer: transfer });
    expect(target.className).toContain('ring-1');
    fireEvent.drop(target, { dataTransfer: transfer });
    fireEvent.drop(screen.getByRole('button', { name: 'ホーム' }), { dataTransfer: transfer });
    expect(vi.mocked(p.onMoveMeetingToFolder).mock.calls).toEqual([
      ['a', 'f3'],
      ['a', undefined],
    ]);

    // Rename: the name selected; blank keeps the old name; Escape closes.
    fireEvent.contextMenu(within(rows()[1]!).getByRole('button'));
    fireEvent.click(screen.getByRole('menuitem', { name: '名前を変更' }));
    const field = screen.getByRole('textbox', { name: 'プロジェクト名を変更' }) as HTMLInputElement;
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 2]);
    fireEvent.change(field, { target: { value: '  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(p.onRenameFolder).not.toHaveBeenCalled();
    fireEvent.contextMenu(within(rows()[1]!).getByRole('button'));
    fireEvent.click(screen.getByRole('menuitem', { name: '名前を変更' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'プロジェクト名を変更' }), {
      target: { value: ' 営業部 ' },
    });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'プロジェクト名を変更' }), {
      key: 'Enter',
    });
    expect(p.onRenameFolder).toHaveBeenCalledWith('f1', '営業部');

    fireEvent.contextMenu(within(rows()[0]!).getByRole('button'));
    fireEvent.click(screen.getByRole('menuitem', { name: '削除' }));
    expect(p.onDeleteFolder).toHaveBeenCalledWith('f2');

    // Adding: Enter with a name adds; Escape cancels.
    fireEvent.click(screen.getByRole('button', { name: 'プロジェクトを追加' }));
    const add = screen.getByPlaceholderText('プロジェクト名');
    fireEvent.change(add, { target: { value: ' 新規 ' } });
    fireEvent.keyDown(add, { key: 'Enter', isComposing: true });
    expect(p.onAddFolder).not.toHaveBeenCalled();
    fireEvent.keyDown(add, { key: 'Enter' });
    expect(p.onAddFolder).toHaveBeenCalledWith('新規');
    fireEvent.click(screen.getByRole('button', { name: 'プロジェクトを追加' }));
    fireEvent.keyDown(screen.getByPlaceholderText('プロジェクト名'), { key: 'Escape' });
    expect(screen.queryByPlaceholderText('プロジェクト名')).toBeNull();

    expect(screen.getByTestId('backfill-progress')).toHaveTextContent(
      'これまでの議事録を保存しています3 / 10 件',
    );
  });
});

describe('EmptyState', () => {
  it('imports the chosen file and the first dropped one', async () => {
    vi.useRealTimers();
    const shell = useScriptedShell({ dialogAnswers: { openFile: ['/home/u/a.m4a'] } });
    const onImport = vi.fn();
    render(<EmptyState onImport={onImport} />);
    expect(screen.getByText('打ち合わせを開始')).toBeInTheDocument();
    expect(screen.getByTestId('brand-dot-mark')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '音声ファイルを選択' }));
    await vi.waitFor(() => expect(onImport).toHaveBeenCalledWith('/home/u/a.m4a'));
    expect(shell.calls.find((c) => c.op === 'dialog.openFile')!.args[0]).toEqual({
      filterName: '音声・動画ファイル',
      extensions: MEDIA_EXTENSIONS,
    });
    expect(MEDIA_EXTENSIONS).toEqual('wav mp3 m4a ogg flac aac webm mp4 mov mkv'.split(' '));
    act(() => shell.push('file-drop', { paths: ['/x/first.wav', '/x/second.wav'] }));
    expect(onImport).toHaveBeenLastCalledWith('/x/first.wav');
  });
});

// jsdom lays nothing out: the menu's size and the window's are given.
describe('menus opened at the pointer', () => {
  const noop = () => {};
  const openers = {
    プロジェクトに移動: () => {
      render(
        <MeetingListView
          meetings={[meeting('m1', '2024-06-01T10:00:00+09:00')]}
          folders={folders}
          onSelectMeeting={noop}
          onMoveMeetingToFolder={noop}
          searchTranscripts={() => Promise.resolve([])}
        />,
      );
      fireEvent.contextMenu(screen.getByTestId('meeting-row'), { clientX: 1000, clientY: 700 });
    },
    'the sidebar project menu': () => {
      render(
        <Sidebar
          meetings={[]}
          folders={folders}
          selectedFolderId={null}
          homeActive
          tasksActive={false}
          calendarActive={false}
          recording={false}
          starting={false}
          backfill={null}
          onNewMeeting={noop}
          onSelectHome={noop}
          onSelectTasks={noop}
          onSelectCalendar={noop}
          onSelectSettings={noop}
          onSelectFolder={noop}
          onAddFolder={noop}
          onRenameFolder={noop}
          onDeleteFolder={noop}
          onMoveMeetingToFolder={noop}
        />,
      );
      const row = screen.getAllByTestId('project-row')[0]!;
      fireEvent.contextMenu(within(row).getByRole('button'), { clientX: 1000, clientY: 700 });
    },
  };

  it.each([
    // Fits below and left of the pointer only when moved in; taller than the window: scrolls.
    { opener: 'プロジェクトに移動', height: 300, left: 776, top: 460, maxHeight: 752 },
    { opener: 'プロジェクトに移動', height: 2000, left: 776, top: 8, maxHeight: 752 },
    { opener: 'the sidebar project menu', height: 80, left: 776, top: 680, maxHeight: 752 },
  ] as const)(
    '$opener of height $height at the corner stays inside the window',
    ({ opener, height, left, top, maxHeight }) => {
      vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(1024);
      vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(768);
      vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue(
        DOMRect.fromRect({ width: 240, height: Math.min(height, 752) }),
      );
      vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockReturnValue(height);
      openers[opener]();
      const menu = screen.getByRole('menu');
      expect(menu).toHaveStyle({
        left: `${left}px`,
        top: `${top}px`,
        maxHeight: `${maxHeight}px`,
      });
      expect(menu.className).toContain('overflow-y-auto');
      vi.restoreAllMocks();
    },
  );
});
it('a long list renders the day headings and rows near the screen; a row still opens and moves', async () => {
  useScriptedShell();
  // The test page has no layout: the scrolling box is given a screen's height.
  const height = vi.spyOn(Element.prototype, 'clientHeight', 'get').mockReturnValue(600);
  const count = WINDOW_FROM_MEETINGS + 100;
  const meetings = Array.from({ length: count }, (_, i) =>
    meeting(`m${i}`, new Date(Date.UTC(2024, 0, 1) + i * 8 * 3_600_000).toISOString()),
  );
  const onSelectMeeting = vi.fn();
  const onMove = vi.fn();
  render(
    <MeetingListView
      meetings={meetings}
      folders={[{ id: 'f1', name: '営業' }]}
      selectedMeetingId={null}
      onSelectMeeting={onSelectMeeting}
      onMoveMeetingToFolder={onMove}
      searchTranscripts={() => Promise.resolve([])}
    />,
  );
  try {
    const rows = await screen.findAllByTestId('meeting-row');
    expect(rows.length).toBeLessThan(count);
    expect(screen.getAllByTestId('day-heading').length).toBeGreaterThan(0);
    const id = rows[0]!.dataset.meetingId;
    fireEvent.click(rows[0]!);
    expect(onSelectMeeting).toHaveBeenCalledWith(id);
    fireEvent.contextMenu(rows[0]!, { clientX: 5, clientY: 5 });
    fireEvent.click(within(screen.getByRole('menu')).getByText('営業'));
    expect(onMove).toHaveBeenCalledWith(id, 'f1');
  } finally {
    height.mockRestore();
  }
}, 30_000);
