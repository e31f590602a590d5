import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { fakeDataFolder, scriptedShell } from '../../tests/support/scriptedShell';
import { setShellAdapter } from '../bridge';
import { startMeetingsRead } from '../store/meetingStore';
import type { MeetingData } from '../types/records';
import { MainApp, selfNamesOf } from './MainApp';
import type { MainAppServices } from './mainAppServices';

const meeting = (id: string, extra: Partial<MeetingData> = {}): MeetingData => ({
  id,
  title: `会議 ${id}`,
  date: '2026-12-17T09:00:00+09:00',
  duration: '10:00',
  audioPath: `/out/meeting_${id}.wav`,
  status: 'done',
  participants: [],
  ...extra,
});

function start(
  seed: Parameters<typeof fakeDataFolder>[0],
  services: Partial<MainAppServices> = {},
  script: Parameters<typeof scriptedShell>[0] = {},
  // Runs once the shell is set, before the window renders (as the page's start does).
  beforeRender: () => void = () => {},
) {
  const folder = fakeDataFolder(seed);
  const shell = scriptedShell({ ...script, answers: { ...folder.answers, ...script.answers } });
  setShellAdapter(shell);
  beforeRender();
  const view = render(<MainApp services={services} />);
  return { folder, shell, view, user: userEvent.setup() };
}

const area = () => screen.getByTestId('main-area').dataset.area;

describe('main area', () => {
  const seed = {
    meetings: [meeting('a', { folderId: 'f1' }), meeting('b')],
    folders: [{ id: 'f1', name: '営業' }],
  };
  type User = ReturnType<typeof userEvent.setup>;
  it.each([
    ['settings', 'settings', (u: User) => u.click(screen.getByText('設定'))],
    ['a meeting', 'detail', (u: User) => u.click(screen.getByText('会議 b'))],
    [
      'a folder that is gone',
      'list',
      async (u: User) => {
        await u.click(screen.getByText('営業'));
        expect(area()).toBe('project');
        // The project is deleted from its sidebar row's menu.
        fireEvent.contextMenu(within(screen.getByTestId('sidebar')).getByText('営業'));
        await u.click(screen.getByRole('menuitem', { name: '削除' }));
      },
    ],
  ])('%s -> %s', async (_name, expected, act_) => {
    const { user, folder } = start(seed, {}, { dialogAnswers: { ask: [true] } });
    await screen.findByText('会議 a');
    await act_(user);
    await waitFor(() => expect(area()).toBe(expected));
    expect(screen.queryByTestId('sidebar') === null).toBe(expected === 'settings');
    if (expected === 'list') await waitFor(() => expect(folder.folders).toEqual([]));
  });

  it.each([
    ['an empty list, then the empty view', [], 'empty'],
    ['a stored meeting, then the list', [meeting('a')], 'list'],
  ])('while the list is read: loading, never the empty view; %s', async (_n, stored, after) => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    start({}, {}, { answers: { load_meetings: { run: async () => (await gate, stored) } } });
    await waitFor(() => expect(area()).toBe('loading'));
    expect(screen.getByRole('status')).toHaveTextContent('読み込み中...');
    expect(screen.queryByText('打ち合わせを開始')).toBeNull();
    release();
    await waitFor(() => expect(area()).toBe(after));
  });

  // The page asks for the rows and the whole meetings as it starts; the list is drawn from the
  // rows (order, count and total length as the whole list gives them) until the load ends.
  it.each([
    ['the chosen meeting opens once the whole list is in', 'ok', 'detail'],
    ['a failed load ends as without the rows: the empty view', 'fail', 'empty'],
  ])('the rows draw the list while the meetings load; %s', async (_n, outcome, after) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const stored = [
      meeting('1765929600000', {
        title: '古い会議',
        date: '2025-12-17T09:00:00+09:00',
        duration: '30:00',
        summaryMarkdown: '## 要約',
        folderId: 'f1',
      }),
      // Cut short by the last quit: settled to "pending" on load, and so in the rows.
      meeting('1765958400000', {
        title: '新しい会議',
        date: '2025-12-17T17:00:00+09:00',
        duration: '1:00:00',
        status: 'transcribing',
        folderId: 'f2',
      }),
    ];
    const folders = [
      { id: 'f1', name: '営業' },
      { id: 'f2', name: '開発' },
      { id: 'f3', name: '採用' },
    ];
    // The sidebar's projects, as [name, count] in their order.
    const projects = () =>
      screen
        .getAllByTestId('project-row')
        .map((r) => [
          within(r).getByText(/営業|開発|採用/).textContent,
          within(r).getByTestId('project-count').textContent,
        ]);
    const { shell, user } = start(
      { meetings: stored, folders },
      {},
      {
        answers: {
          load_meetings: {
            run: async () => {
              await gate;
              if (outcome === 'fail') throw 'データの読み込みに失敗しました。';
              return stored;
            },
          },
        },
      },
      startMeetingsRead,
    );
    const saves = () =>
      shell.calls.filter((c) => c.op === 'invoke' && String(c.args[0]).startsWith('save_'));

    await waitFor(() => expect(area()).toBe('preview'));
    expect(screen.getByTestId('meeting-count')).toHaveTextContent('2件 · 1時間30分');
    // Projects counted and ordered from the rows, as the whole list will have them.
    const whole = [
      ['開発', '1'],
      ['営業', '1'],
      ['採用', '0'],
    ];
    await waitFor(() => expect(projects()).toEqual(whole));
    const rows = screen.getAllByTestId('meeting-row');
    expect(rows.map((r) => r.dataset.meetingId)).toEqual(['1765958400000', '1765929600000']);
    expect(within(rows[0]).getByTestId('status-badge')).toHaveTextContent('保留中');
    // Read only: no search, no moving to a project.
    expect(screen.getByLabelText('議事録を検索')).toBeDisabled();
    expect(rows[0]).toHaveAttribute('draggable', 'false');
    fireEvent.contextMenu(rows[0]);
    expect(screen.queryByRole('menu')).toBeNull();
    await user.click(rows[0]);
    expect(area()).toBe('preview');
    expect(saves()).toEqual([]);

    release();
    await waitFor(() => expect(area()).toBe(after));
    if (after === 'detail') {
      expect(screen.getAllByText('新しい会議').length).toBeGreaterThan(0);
      expect(projects()).toEqual(whole);
    }
  });

  it('no meetings: the empty state imports the chosen file', async () => {
    const onImport = vi.fn();
    const { user, shell } = start(
      {},
      { onImport },
      { dialogAnswers: { openFile: ['/home/u/録音.m4a'] } },
    );
    await waitFor(() => expect(area()).toBe('empty'));
    await user.click(screen.getByText('音声ファイルを選択'));
    await waitFor(() => expect(onImport).toHaveBeenCalledWith('/home/u/録音.m4a'));
    expect(shell.calls.find((c) => c.op === 'dialog.openFile')?.args[0]).toMatchObject({
      extensions: expect.arrayContaining(['wav', 'mp3']),
    });
  });
});

describe('start-up', () => {
  it('reads everything at once, cleans old audio and tells the mirrors', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const runMirrorsAgain = vi.fn();
    const { shell } = start(
      { settings: { default_participants: ' 佐藤、 鈴木 ,', audio_retention_days: 30 } },
      { runMirrorsAgain },
      { answers: { cleanup_old_audio: { value: { deleted_count: 2, freed_bytes: 2048 } } } },
    );
    // The access-approval dialog looks for a kept request on its own; the start-up reads follow.
    // The meetings are read once it is known whether a recording runs from before a reload.
    const issued = () =>
      shell.calls
        .filter((c) => c.op === 'invoke' && c.args[0] !== 'take_pending_oauth_request')
        .map((c) => c.args[0]);
    expect(issued().slice(0, 4)).toEqual([
      'get_recording_state',
      'load_settings',
      'get_data_dir',
      'load_folders',
    ]);
    await waitFor(() => expect(issued()).toContain('load_meetings'));
    await waitFor(() =>
      expect(log).toHaveBeenCalledWith('auto-cleanup: deleted 2 files, freed 2048 bytes'),
    );
    expect(shell.calls).toContainEqual({
      op: 'invoke',
      args: ['cleanup_old_audio', { olderThanDays: 30 }],
    });
    expect(runMirrorsAgain).toHaveBeenCalledTimes(1);
    await waitFor(() =>
      expect(screen.getByTestId('main-app').dataset.dataDir).toBe('/home/tester/.tesmera'),
    );
  });

  it('a failing data folder read leaves the empty text', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    start({}, {}, { answers: { get_data_dir: { error: 'x' } } });
    await waitFor(() => expect(screen.getByTestId('main-app').dataset.dataDir).toBe(''));
  });

  it('Notion export is offered only while connected; listeners end at unmount', async () => {
    const getNotionState = vi.fn().mockResolvedValue({ connected: true });
    const stopAuth = vi.fn();
    const { user, view } = start(
      { meetings: [meeting('a', { summaryMarkdown: '## 概要\n定例' })] },
      {
        getNotionState,
        watchAuth: (l) => {
          l({ user: { uid: 'u1' }, ready: true, signingIn: false });
          return stopAuth;
        },
      },
    );
    await user.click(await screen.findByText('会議 a'));
    await user.click(await screen.findByRole('button', { name: 'その他の操作' }));
    expect(await screen.findByRole('menuitem', { name: 'Notion に書き出す' })).toBeInTheDocument();
    view.unmount();
    expect(stopAuth).toHaveBeenCalled();
    const calls = getNotionState.mock.calls.length;
    act(() => void window.dispatchEvent(new Event('tesmera-notion-updated')));
    expect(getNotionState).toHaveBeenCalledTimes(calls);
  });
});

it.each([
  [' 佐藤、 鈴木 ,', ['佐藤', '鈴木']],
  ['', []],
  [undefined, []],
])('self names of %j', (text, names) => {
  expect(selfNamesOf(text)).toEqual(names);
});
