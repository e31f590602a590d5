import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeDataFolder, recorderAnswers, scriptedShell } from '../../tests/support/scriptedShell';
import { MainApp } from '../app/MainApp';
import { DEFAULT_SERVER_CONFIGURATION } from '../backend/authConfig';
import type { MainAppServices } from '../app/mainAppServices';
import { setShellAdapter } from '../bridge';
import { importAudioFile, processAudio } from '../processing/sequence';
import type { FolderData, MeetingData } from '../types/records';

vi.mock('../processing/sequence', async (original) => ({
  ...(await original<typeof import('../processing/sequence')>()),
  processAudio: vi.fn(() => Promise.resolve()),
  importAudioFile: vi.fn(() => Promise.resolve()),
}));

const T0 = new Date('2026-01-05T08:30:00+09:00').getTime();
const AUDIO = '/out/meeting_1.wav';

interface Seed {
  meetings?: MeetingData[];
  folders?: FolderData[];
  services?: Partial<MainAppServices>;
  openFile?: unknown[];
}

function mount({ meetings = [], folders = [], services = {}, openFile = [] }: Seed = {}) {
  const folder = fakeDataFolder({ meetings, folders });
  const shell = scriptedShell({
    answers: { ...folder.answers, ...recorderAnswers(AUDIO) },
    dialogAnswers: { openFile },
  });
  setShellAdapter(shell);
  render(<MainApp services={services} />);
  const invoked = (name: string) =>
    shell.calls
      .filter((c) => c.op === 'invoke' && c.args[0] === name)
      .map((c) => c.args[1] as Record<string, unknown>);
  const events = () =>
    invoked('record_app_event').map((a) => [a.kind, a.detail] as [string, unknown]);
  // The window attaches its listeners during start-up: an event pushed before then would be lost.
  const push = async (event: string, payload?: unknown) => {
    await waitFor(() =>
      expect(shell.calls.some((c) => c.op === 'listen' && c.args[0] === event)).toBe(true),
    );
    await act(() => shell.push(event, payload));
  };
  return { folder, shell, invoked, events, push, user: userEvent.setup() };
}

type Env = ReturnType<typeof mount>;

/** New meeting -> "オンライン会議", then the clock `sec` on. */
async function recordOnline(env: Env, sec: number) {
  await env.user.click(screen.getByText('新しい打ち合わせ'));
  await env.user.click(screen.getByText('オンライン会議'));
  await waitFor(() => expect(env.folder.meetings[0]?.status).toBe('recording'));
  vi.setSystemTime(T0 + sec * 1000);
}

const stopDialog = () => screen.getByTestId('stop-dialog');
const nameField = () => screen.getByLabelText('打ち合わせの名前') as HTMLInputElement;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(T0);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('recording-type dialog', () => {
  it('shows its texts; a press outside forgets the project; a chosen file is imported', async () => {
    const env = mount({ folders: [{ id: 'f1', name: '営業' }], openFile: ['/home/u/会議.m4a'] });
    await env.user.click(await screen.findByText('営業'));
    await env.user.click(screen.getByText('録音'));
    const dialog = screen.getByTestId('recording-type-dialog');
    for (const text of [
      '打ち合わせの種類',
      '録音する音声ソースを選択してください',
      '30秒以上録音すると、停止したあとに文字起こしと要約が自動で作られます。',
      'Zoom / Google Meet等',
      'PCのマイクで録音',
    ])
      expect(within(dialog).getByText(text)).toBeInTheDocument();
    fireEvent.mouseDown(screen.getByTestId('recording-type-dialog-shade'));
    expect(screen.queryByTestId('recording-type-dialog')).toBeNull();

    await env.user.click(screen.getByText('新しい打ち合わせ'));
    await env.user.click(screen.getByText('対面の打ち合わせ'));
    await waitFor(() => expect(env.folder.meetings[0]?.status).toBe('recording'));
    expect(env.folder.meetings[0]!.folderId).toBeUndefined();
    expect(env.invoked('start_recording')).toEqual([{ audioSource: 'mic' }]);
    expect(screen.getByTestId('main-area').dataset.area).toBe('detail');

    await env.push('tray-action', 'stop');
    await env.user.click(screen.getByText('新しい打ち合わせ'));
    await env.user.click(screen.getByText('録音済みの音声ファイルから読み込む…'));
    await waitFor(() => expect(importAudioFile).toHaveBeenCalledWith('/home/u/会議.m4a'));
    expect(env.shell.calls.find((c) => c.op === 'dialog.openFile')?.args[0]).toEqual({
      filterName: '音声・動画ファイル',
      extensions: ['wav', 'mp3', 'm4a', 'ogg', 'flac', 'aac', 'webm', 'mp4', 'mov', 'mkv'],
    });
    expect(screen.queryByTestId('recording-type-dialog')).toBeNull();
  });
});

describe('stop dialog', () => {
  it('keep recording, Enter while composing, the bar count, then save at 75:03', async () => {
    const env = mount();
    await recordOnline(env, 31);
    expect(env.invoked('open_mini_recording')).toHaveLength(1);

    await env.push('tray-action', 'stop');
    await screen.findByTestId('stop-dialog');
    expect(env.invoked('show_main_window')).toHaveLength(1);
    expect(env.invoked('close_mini_recording').length).toBeGreaterThan(0);
    expect(env.events()).toContainEqual([
      'recording_stop_requested',
      { from: 'tray', elapsedSec: 31 },
    ]);
    for (const text of ['録音を停止', '打ち合わせの名前を入力してください', '参加人数'])
      expect(within(stopDialog()).getByText(text)).toBeInTheDocument();
    expect(nameField().placeholder).toBe('例: 広告戦略MTG');
    expect(nameField().value).toBe('2026/1/5 08:30');
    await waitFor(() =>
      expect([nameField().selectionStart, nameField().selectionEnd]).toEqual([0, 14]),
    );
    const counts = within(screen.getByRole('group', { name: '参加人数' })).getAllByRole('button');
    expect(counts.map((b) => b.textContent)).toEqual([
      '1人',
      '2人',
      '3人',
      '4人',
      '5人',
      '6人',
      '自動',
    ]);
    expect(counts.map((b) => b.getAttribute('aria-pressed'))).toEqual([
      'false',
      'true',
      'false',
      'false',
      'false',
      'false',
      'false',
    ]);
    expect(screen.getByText('💡 人数を指定すると話者分離の精度が大きく上がります')).toBeVisible();

    await env.user.click(screen.getByText('録音を続ける'));
    expect(screen.queryByTestId('stop-dialog')).toBeNull();
    expect(env.invoked('open_mini_recording')).toHaveLength(2);
    await waitFor(() => expect(env.events().at(-1)?.[0]).toBe('recording_stop_dismissed'));

    await env.push('mini-num-speakers-changed', 0);
    await env.push('mini-num-speakers-changed', 7);
    expect(env.invoked('notify_recording_state').at(-1)).toEqual({
      payload: { recording: true, startedAt: T0, source: 'system', numSpeakers: 0 },
    });

    await env.push('mini-stop-clicked');
    await screen.findByTestId('stop-dialog');
    expect(screen.getByRole('button', { name: '自動' })).toHaveAttribute('aria-pressed', 'true');
    expect(
      screen.getByText('⚠️ 自動は精度が不安定です。人数がわかる時は指定してください'),
    ).toBeVisible();
    await env.user.clear(nameField());
    await env.user.type(nameField(), '週次定例');
    fireEvent.keyDown(nameField(), { key: 'Enter', keyCode: 229 });
    fireEvent.keyDown(nameField(), { key: 'Enter', isComposing: true });
    expect(env.invoked('stop_recording')).toEqual([]);
    expect(stopDialog()).toBeInTheDocument();

    vi.setSystemTime(T0 + (75 * 60 + 3) * 1000);
    await env.user.click(screen.getByText('停止して保存'));
    await waitFor(() => expect(env.folder.meetings[0]?.status).toBe('transcribing'));
    expect(env.folder.meetings[0]).toMatchObject({ title: '週次定例', duration: '75:03' });
    expect(processAudio).toHaveBeenCalledWith(String(T0), AUDIO, '週次定例', 0);
    expect(env.events()).toContainEqual(['recording_stopped', { via: 'click', numSpeakers: 0 }]);
    expect(env.invoked('notify_recording_state').at(-1)).toEqual({
      payload: { recording: false, startedAt: null, source: null, numSpeakers: null },
    });
  });

  it('offers the project picker only to a meeting without a project', async () => {
    const env = mount({ folders: [{ id: 'f1', name: '営業' }] });
    await recordOnline(env, 40);
    await env.push('tray-action', 'stop');
    await screen.findByTestId('stop-dialog');
    await env.user.click(within(stopDialog()).getByText('未分類のまま'));
    await env.user.type(within(stopDialog()).getByLabelText('プロジェクト名'), '採用');
    await env.user.click(screen.getByText('「採用」を作る'));
    await waitFor(() => expect(env.folder.folders.map((f) => f.name)).toEqual(['営業', '採用']));
    fireEvent.keyDown(nameField(), { key: 'Enter' });
    await waitFor(() => expect(env.folder.meetings[0]?.status).toBe('transcribing'));
    expect(env.folder.meetings[0]!.folderId).toBe(env.folder.folders[1]!.id);
    expect(env.events()).toContainEqual(['recording_stopped', { via: 'enter', numSpeakers: 2 }]);

    await env.user.click(screen.getByText('営業'));
    await env.user.click(screen.getByText('録音'));
    await env.user.click(screen.getByText('オンライン会議'));
    await waitFor(() => expect(env.folder.meetings[0]?.status).toBe('recording'));
    vi.setSystemTime(T0 + 100_000);
    await env.user.click(screen.getByTestId('record-button'));
    await screen.findByTestId('stop-dialog');
    expect(within(stopDialog()).queryByText('プロジェクト')).toBeNull();
    expect(env.events()).toContainEqual([
      'recording_stop_requested',
      { from: 'sidebar', elapsedSec: 60 },
    ]);
    fireEvent.mouseDown(screen.getByTestId('stop-dialog-shade'));
    expect(screen.queryByTestId('stop-dialog')).toBeNull();
    // Only "録音を続ける" counts as the user keeping the recording.
    expect(env.events().map(([kind]) => kind)).not.toContain('recording_stop_dismissed');
  });
});

describe('events of the tray, the bar and the prompt', () => {
  it('a second tray start while recording and a stop while idle do nothing', async () => {
    const env = mount();
    await screen.findByText('新しい打ち合わせ');
    await env.push('tray-action', 'stop');
    await env.push('mini-stop-clicked');
    expect(env.invoked('stop_recording')).toEqual([]);
    expect(env.invoked('show_main_window')).toEqual([]);

    await env.push('tray-action', 'start_system');
    await waitFor(() => expect(env.folder.meetings[0]?.status).toBe('recording'));
    await env.push('tray-action', 'start_mic');
    await env.push('mini-capture-taken', { path: '/out/capture_9.jpg', elapsedSec: 4.5 });
    await env.push('mini-capture-taken', { path: '/out/capture_9.jpg', elapsedSec: 5 });
    expect(env.invoked('start_recording')).toEqual([{ audioSource: 'system' }]);
    expect(env.folder.meetings).toHaveLength(1);
    await waitFor(() =>
      expect(env.folder.meetings[0]!.captures).toEqual([
        { path: '/out/capture_9.jpg', elapsedSec: 4.5 },
      ]),
    );

    await env.push('tray-action', 'settings');
    expect(screen.getByTestId('main-area').dataset.area).toBe('settings');
  });

  it('while the sign-in screen is required, a start only raises the main window', async () => {
    const env = mount({
      services: {
        fetchAuthConfig: () =>
          Promise.resolve({ ...DEFAULT_SERVER_CONFIGURATION, auth_required: true }),
        renderSignInScreen: () => <p>サインイン</p>,
      },
    });
    await screen.findByText('サインイン');
    await env.push('tray-action', 'start_system');
    await env.push('tray-action', 'start_mic');
    await waitFor(() => expect(env.invoked('show_main_window')).toHaveLength(2));
    expect(env.invoked('start_recording')).toEqual([]);
  });
});
