import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { scriptedShell, type SupportScript } from '../../../tests/support/scriptedShell';
import { setShellAdapter } from '../../bridge';
import type { ScriptedAnswer } from '../../bridge/scripted';
import { AUTO_TITLE_EDITS_KEY } from '../../kit/autoTitlePolicy';
import { MeetingStore } from '../../store/meetingStore';
import { applyPullPlan, pulledChange } from '../../sync/syncRecordMapper';
import { PHONE_AWAITING_USER_TEXT } from '../../kit/phoneImportLedger';
import type { MeetingData, ParticipantData } from '../../types/records';
import { AUTO_TITLE_HINT } from './DetailHeader';
import {
  MeetingDetailView,
  type MeetingDetailViewProps,
  NOTION_EXPORTED_TEXT,
  NOTION_FAILED_TEXT,
} from './MeetingDetailView';
import { RESPLIT_QUESTION } from './ResplitCard';
import { initialSplitCount, revertSpeakerSplit } from './speakerSplit';

const AUDIO = '/home/tester/.tesmera/output/meeting_1.wav';

const meeting = (extra: Partial<MeetingData> = {}): MeetingData => ({
  id: String(Date.parse('2026-12-17T10:00:00+09:00')),
  title: '週次定例',
  date: '2026-12-17T10:00:00+09:00',
  duration: '30:00',
  audioPath: AUDIO,
  status: 'done',
  participants: [],
  ...extra,
});

const speakers = (n: number): ParticipantData[] =>
  Array.from({ length: n }, (_, i) => ({
    id: `SPEAKER_0${i}`,
    name: `SPEAKER_0${i}`,
    originalName: `SPEAKER_0${i}`,
  }));

function setup(
  given: Partial<MeetingData> = {},
  answers: Record<string, ScriptedAnswer> = {},
  script: SupportScript = {},
  overrides: Partial<MeetingDetailViewProps> = {},
) {
  const shell = scriptedShell({
    ...script,
    answers: {
      file_exists: { value: true },
      recording_spool_exists: { value: false },
      read_speaker_samples: { value: {} },
      read_line_times: { value: null },
      read_transcript: { value: '' },
      ...answers,
    },
  });
  setShellAdapter(shell);
  const props: MeetingDetailViewProps = {
    meeting: meeting(given),
    folders: [{ id: 'f1', name: '営業' }],
    onUpdate: vi.fn(),
    onUpdateNotes: vi.fn(),
    onTranscriptEdited: vi.fn(),
    onDelete: vi.fn(),
    onRetry: vi.fn(),
    onRecoverAudio: vi.fn(() => Promise.resolve()),
    onReprocess: vi.fn(),
    onCancelProcessing: vi.fn(),
    onCapture: vi.fn(() => Promise.resolve()),
    recordingStartedAt: null,
    searchJump: null,
    onCreateFolder: vi.fn(),
    doneCount: 1,
    projectMeetings: [],
    ...overrides,
  };
  const view = render(<MeetingDetailView {...props} />);
  const invoked = (name: string) =>
    shell.calls
      .filter((c) => c.op === 'invoke' && c.args[0] === name)
      .map((c) => c.args[1] as Record<string, unknown>);
  const rerender = (changes: Partial<MeetingDetailViewProps>) =>
    view.rerender(<MeetingDetailView {...props} {...changes} />);
  return { shell, props, view, invoked, rerender, user: userEvent.setup() };
}

const openMenu = async (user: ReturnType<typeof userEvent.setup>) => {
  await user.click(screen.getByRole('button', { name: 'その他の操作' }));
  return screen.getByRole('menu');
};
const menuLabels = () => screen.getAllByRole('menuitem').map((e) => e.textContent);

describe('title', () => {
  it.each([
    ['「 」', ' ', false],
    ['unchanged', '週次定例', false],
  ])('%s is restored', async (_, typed, called) => {
    const { props, user } = setup();
    await user.click(screen.getByTitle('クリックして編集'));
    const field = screen.getByRole('textbox', { name: '題名' }) as HTMLInputElement;
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 4]);
    await user.clear(field);
    await user.type(field, `${typed}{Enter}`);
    expect(screen.getByRole('heading', { name: '週次定例' })).toBeInTheDocument();
    expect(props.onUpdate).toHaveBeenCalledTimes(called ? 1 : 0);
  });

  it('「定例」 on the third manual edit of an auto title drops autoTitleFrom and shows the hint', async () => {
    localStorage.setItem(AUTO_TITLE_EDITS_KEY, '2');
    const { props, user } = setup({ autoTitleFrom: '2026/12/17 10:00' });
    await user.click(screen.getByTitle('クリックして編集'));
    const field = screen.getByRole('textbox', { name: '題名' });
    // Enter that ends a composition is the input method's.
    fireEvent.change(field, { target: { value: '定例' } });
    fireEvent.keyDown(field, { key: 'Enter', isComposing: true });
    expect(props.onUpdate).not.toHaveBeenCalled();
    await user.type(field, '{Enter}');
    const updated = vi.mocked(props.onUpdate).mock.calls[0]![0];
    expect(updated.title).toBe('定例');
    expect(updated).not.toHaveProperty('autoTitleFrom');
    expect(screen.getByText(AUTO_TITLE_HINT)).toBeInTheDocument();
    await user.click(within(screen.getByRole('note')).getByRole('button', { name: '閉じる' }));
    expect(screen.queryByText(AUTO_TITLE_HINT)).toBeNull();
  });

  it('Escape restores; leaving the field commits', async () => {
    const { props, user } = setup();
    await user.click(screen.getByTitle('クリックして編集'));
    await user.type(screen.getByRole('textbox', { name: '題名' }), '2{Escape}');
    expect(props.onUpdate).not.toHaveBeenCalled();
    await user.click(screen.getByTitle('クリックして編集'));
    await user.type(screen.getByRole('textbox', { name: '題名' }), '2');
    fireEvent.blur(screen.getByRole('textbox', { name: '題名' }));
    expect(vi.mocked(props.onUpdate).mock.calls[0]![0].title).toBe('週次定例2');
  });
});

it('shows the date, the duration and the project; the cross takes it out', async () => {
  const { props, user } = setup({ folderId: 'f1' });
  expect(screen.getByTestId('detail-date')).toHaveTextContent('2026年12月17日 10:00 · 30:00');
  await user.click(screen.getByRole('button', { name: 'プロジェクトから外す' }));
  expect(vi.mocked(props.onUpdate).mock.calls[0]![0]).not.toHaveProperty('folderId');
});

describe('failed meeting', () => {
  it('in the phone awaiting-user state offers to make the minutes, without details', async () => {
    const { props, user } = setup({
      status: 'error',
      source: 'iphone',
      errorMessage: PHONE_AWAITING_USER_TEXT,
    });
    expect(screen.getByText('まだ議事録を作っていません')).toBeInTheDocument();
    expect(screen.getByText(PHONE_AWAITING_USER_TEXT)).toBeInTheDocument();
    expect(screen.queryByText('詳しい情報')).toBeNull();
    await user.click(await screen.findByRole('button', { name: '議事録を作る' }));
    expect(props.onRetry).toHaveBeenCalledOnce();
  });

  it.each([
    [{}, '文字起こしからリトライ'],
    [{ transcriptPath: '/t/transcript_1.txt' }, '要約をリトライ'],
  ])('with %o retries with "%s"', async (extra, label) => {
    setup({ status: 'error', errorMessage: 'HTTP 500 from server', ...extra });
    expect(screen.getByText('処理中にエラーが発生しました')).toBeInTheDocument();
    expect(screen.getByText('詳しい情報')).toBeInTheDocument();
    expect(screen.getByText('HTTP 500 from server')).toBeInTheDocument();
    expect(await screen.findByRole('button', { name: label })).toBeInTheDocument();
    expect(screen.getByText('録音は保存されています。')).toBeInTheDocument();
  });

  it('with spools offers the rebuild; a failed rebuild shows the stop-phase text', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail: (e: unknown) => void = () => {};
    const recover = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
    const { user, invoked } = setup(
      { status: 'error', errorMessage: '録音を保存できませんでした。録音の生データは残っています' },
      { recording_spool_exists: { value: true } },
      {},
      { onRecoverAudio: recover },
    );
    const button = await screen.findByRole('button', { name: '録音を復元する' });
    expect(
      screen.getByText('録音の生データが残っています。録音を復元すると、議事録を作り直せます。'),
    ).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '文字起こしからリトライ' })).toBeNull();
    expect(screen.queryByText('録音は保存されています。')).toBeNull();
    expect(invoked('recording_spool_exists')).toContainEqual({ audioPath: AUDIO });
    await user.click(button);
    expect(button).toHaveTextContent('復元しています…');
    expect(button).toBeDisabled();
    await act(async () => fail('ディスクがいっぱいです: no space left'));
    expect(screen.getByRole('alert')).toHaveTextContent(
      '録音を保存できませんでした。ディスクの空き容量を確認してください。',
    );
    expect(button).toHaveTextContent('録音を復元する');
  });

  it('a rebuilt recording clears the spool and can be retried', async () => {
    const { props, user } = setup(
      { status: 'error', errorMessage: '録音の生データは残っています' },
      { recording_spool_exists: { value: true }, file_exists: { value: false } },
    );
    await user.click(await screen.findByRole('button', { name: '録音を復元する' }));
    expect(props.onRecoverAudio).toHaveBeenCalledWith(props.meeting);
    expect(await screen.findByText('録音は保存されています。')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '文字起こしからリトライ' })).toBeInTheDocument();
  });

  it('without its file and spools says it cannot be retried', async () => {
    setup({ status: 'error', errorMessage: 'x' }, { file_exists: { value: false } });
    expect(
      await screen.findByText('音声ファイルが見つかりません。リトライできません。'),
    ).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '文字起こしからリトライ' })).toBeNull();
  });
});

it.each([
  [true, true],
  [false, false],
])('pending with the audio present=%s offers the retry: %s', async (exists, offered) => {
  const { props, invoked } = setup({ status: 'pending' }, { file_exists: { value: exists } });
  expect(screen.getByText('文字起こしを保留しています')).toBeInTheDocument();
  await waitFor(() => expect(invoked('file_exists')).toEqual([{ path: AUDIO }]));
  await act(async () => {});
  const button = screen.queryByRole('button', { name: '今すぐ再試行' });
  expect(button !== null).toBe(offered);
  if (button) {
    fireEvent.click(button);
    expect(props.onRetry).toHaveBeenCalledWith(props.meeting);
  }
});

it('while recording: clock, capture and the meeting-time notes; no menu', () => {
  setup({ status: 'recording' });
  expect(screen.getByText('録音中')).toBeInTheDocument();
  expect(screen.getByRole('button', { name: '画面を撮る' })).toBeInTheDocument();
  expect(screen.queryByRole('button', { name: 'その他の操作' })).toBeNull();
  expect(screen.getByLabelText('メモ').querySelector('[data-placeholder]')).toHaveAttribute(
    'data-placeholder',
    '会議中のメモを入力...',
  );
});

it('while recording a project meeting: the carry-over card of the project opens its meeting', async () => {
  const before = {
    id: 'old',
    title: '前回の定例',
    date: '2026-12-10T10:00:00+09:00',
    status: 'done',
    folderId: 'f1',
    summaryMarkdown: '## アクションアイテム\n- [ ] **田中** 見積を送る',
  } as MeetingData;
  const onSelectMeeting = vi.fn();
  const { user } = setup(
    { status: 'recording', folderId: 'f1' },
    {},
    {},
    {
      projectMeetings: [before],
      onSelectMeeting,
    },
  );
  await user.click(screen.getByRole('button', { name: /前回の続き/ }));
  await user.click(within(screen.getByRole('dialog')).getByText('見積を送る'));
  expect(onSelectMeeting).toHaveBeenCalledWith('old');
  expect(screen.queryByRole('dialog')).toBeNull();
});

it.each([
  { folderId: 'f1', card: '前回の続きは、会議が溜まるとここに出ます' },
  { folderId: undefined, card: null },
])(
  'while recording with project $folderId and no other meeting: card $card',
  ({ folderId, card }) => {
    setup({ status: 'recording', folderId }, {}, {}, { projectMeetings: [] });
    expect(screen.queryByTestId('carry-over-card')?.textContent ?? null).toBe(card);
  },
);

it('while processing: steps and a cancel that names the meeting', async () => {
  const { props, user } = setup({ status: 'identifying' });
  expect(screen.getByText('話者判別…')).toBeInTheDocument();
  await user.click(screen.getByRole('button', { name: 'キャンセル' }));
  expect(props.onCancelProcessing).toHaveBeenCalledWith(props.meeting);
});

describe('menu', () => {
  it('lists the entries a done meeting allows, in order', async () => {
    const { user } = setup({
      summaryMarkdown: '## 概要\n定例',
      transcribedLocally: true,
      previousVersion: { transcriptPath: '/t/old.txt', savedAt: 1 },
      participants: speakers(2),
    });
    await screen.findByText('SPEAKER_00');
    await waitFor(async () => {
      await openMenu(user);
      expect(menuLabels()).toContain('話者を分け直す…');
    });
    expect(menuLabels()).toEqual([
      '話者を分け直す…',
      '前の分け方に戻す',
      'オンラインで再処理',
      '議事録を削除…',
    ]);
  });

  it('deletes only after the in-page question', async () => {
    const { props, user } = setup({ status: 'error', errorMessage: 'x' });
    await openMenu(user);
    await user.click(screen.getByRole('menuitem', { name: '議事録を削除…' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('この議事録を削除しますか？')).toBeInTheDocument();
    expect(within(dialog).getByText('削除すると元に戻せません。')).toBeInTheDocument();
    await user.click(within(dialog).getByRole('button', { name: 'キャンセル' }));
    expect(props.onDelete).not.toHaveBeenCalled();
    await openMenu(user);
    await user.click(screen.getByRole('menuitem', { name: '議事録を削除…' }));
    await user.click(screen.getByRole('button', { name: '削除する' }));
    expect(props.onDelete).toHaveBeenCalledWith(props.meeting);
  });

  it('closes on a press outside', async () => {
    const { user } = setup();
    await openMenu(user);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it.each([
    ['succeeds', true],
    ['fails', false],
  ])('a Notion export that %s tells the user', async (_, ok) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { shell, user, rerender, props } = setup(
      { summaryMarkdown: '## 概要' },
      {},
      { dialogAnswers: { ask: [true] } },
    );
    const exportNotion = vi.fn(() =>
      ok ? Promise.resolve('https://notion.example.com/p1') : Promise.reject(new Error('401')),
    );
    rerender({ onExportNotion: exportNotion });
    await openMenu(user);
    await user.click(screen.getByRole('menuitem', { name: 'Notion に書き出す' }));
    expect(exportNotion).toHaveBeenCalledWith(props.meeting);
    await waitFor(() =>
      expect(shell.calls.some((c) => c.op.startsWith('dialog.') || c.op === 'openUrl')).toBe(true),
    );
    await act(async () => {});
    const ops = shell.calls.filter((c) => c.op.startsWith('dialog.') || c.op === 'openUrl');
    if (ok) {
      expect(ops.map((c) => [c.op, c.args[0]])).toEqual([
        ['dialog.ask', NOTION_EXPORTED_TEXT],
        ['openUrl', 'https://notion.example.com/p1'],
      ]);
      expect(ops[0]!.args[1]).toMatchObject({ okLabel: 'Notion で開く', cancelLabel: '閉じる' });
    } else {
      expect(ops.map((c) => [c.op, c.args[0], c.args[1]])).toEqual([
        ['dialog.message', NOTION_FAILED_TEXT, { title: '書き出せませんでした', kind: 'warning' }],
      ]);
    }
  });
});

describe('speaker split', () => {
  it.each([
    [0, 7, 6],
    [0, 1, 2],
    [undefined, 4, 4],
    [3, 6, 3],
    [9, 2, 6],
  ])('numSpeakers %s with %i participants starts at %i', (numSpeakers, count, start) => {
    expect(initialSplitCount({ numSpeakers, participants: speakers(count) })).toBe(start);
  });

  it('redoes the split with the chosen count after the question', async () => {
    const { props, user, shell } = setup(
      { numSpeakers: 0, participants: speakers(7) },
      {},
      { dialogAnswers: { ask: [true] } },
    );
    await waitFor(async () => {
      await openMenu(user);
      expect(menuLabels()).toContain('話者を分け直す…');
    });
    await user.click(screen.getByRole('menuitem', { name: '話者を分け直す…' }));
    const card = screen.getByTestId('resplit-card');
    expect(within(card).getByRole('button', { name: '6人' })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    await user.click(within(card).getByRole('button', { name: '自動' }));
    expect(within(card).getByText('⚠️ 自動は精度が不安定です')).toBeInTheDocument();
    await user.click(within(card).getByRole('button', { name: '3人' }));
    expect(within(card).getByText('文字起こしと議事録が再生成されます')).toBeInTheDocument();
    await user.click(within(card).getByRole('button', { name: '再分離する' }));
    await waitFor(() => expect(props.onReprocess).toHaveBeenCalledWith(props.meeting, 3));
    expect(shell.calls.find((c) => c.op === 'dialog.ask')?.args[0]).toBe(RESPLIT_QUESTION);
    expect(screen.queryByTestId('resplit-card')).toBeNull();
  });

  it('going back swaps the five fields and reads the transcript of the old split', async () => {
    vi.useFakeTimers({ now: 1_800_000_000_000, toFake: ['Date'] });
    const now = meeting({
      transcriptPath: '/t/new.txt',
      summaryPath: '/s/new.md',
      participants: speakers(2),
      embeddingsPath: '/e/new.json',
      previousVersion: {
        transcriptPath: '/t/old.txt',
        summaryPath: '/s/old.md',
        summaryMarkdown: '## 旧',
        participants: speakers(1),
        savedAt: 5,
      },
    });
    const reverted = revertSpeakerSplit(now, Date.now());
    expect(reverted).toMatchObject({
      transcriptPath: '/t/old.txt',
      summaryPath: '/s/old.md',
      summaryMarkdown: '## 旧',
      participants: speakers(1),
      previousVersion: {
        transcriptPath: '/t/new.txt',
        summaryPath: '/s/new.md',
        participants: speakers(2),
        embeddingsPath: '/e/new.json',
        savedAt: 1_800_000_000_000,
      },
    });
    expect(reverted).not.toHaveProperty('embeddingsPath');
    const back = revertSpeakerSplit(reverted, 7);
    expect(back).toMatchObject({
      transcriptPath: '/t/new.txt',
      embeddingsPath: '/e/new.json',
      previousVersion: { transcriptPath: '/t/old.txt', summaryMarkdown: '## 旧', savedAt: 7 },
    });
    expect(back).not.toHaveProperty('summaryMarkdown');

    const { props, user, invoked, rerender } = setup(now);
    await waitFor(() => expect(invoked('read_transcript')).toEqual([{ path: '/t/new.txt' }]));
    await openMenu(user);
    await user.click(screen.getByRole('menuitem', { name: '前の分け方に戻す' }));
    expect(props.onUpdate).toHaveBeenCalledWith(reverted);
    rerender({ meeting: reverted });
    await waitFor(() => expect(invoked('read_transcript')).toContainEqual({ path: '/t/old.txt' }));
    vi.useRealTimers();
  });
});

it('a late answer for the last meeting is not applied to the next', async () => {
  const answers: ((v: boolean) => void)[] = [];
  const { rerender } = setup(
    { status: 'pending' },
    { file_exists: { run: () => new Promise<boolean>((resolve) => answers.push(resolve)) } },
  );
  await waitFor(() => expect(answers).toHaveLength(1));
  rerender({ meeting: meeting({ id: 'other', status: 'pending', audioPath: '/o/other.wav' }) });
  await waitFor(() => expect(answers).toHaveLength(2));
  await act(async () => answers[0]!(true));
  expect(screen.queryByRole('button', { name: '今すぐ再試行' })).toBeNull();
  await act(async () => answers[1]!(true));
  expect(screen.getByRole('button', { name: '今すぐ再試行' })).toBeInTheDocument();
});

// The meeting shown next (after a deletion, or from a project card) builds what it shows, not
// the hidden transcript the last one had open.
it('the next meeting, with minutes, neither reads nor draws the transcript the last one showed', async () => {
  const { rerender, invoked } = setup(
    { transcriptPath: '/o/transcript_a.txt' },
    { read_transcript: { value: 'SPEAKER_00: 一行目' } },
  );
  await waitFor(() => expect(screen.getByTestId('transcript-section')).toBeVisible());
  rerender({
    meeting: meeting({
      id: 'next',
      transcriptPath: '/o/transcript_next.txt',
      summaryMarkdown: '# 週次定例\n\n## 概要\n予算の確認。',
    }),
  });
  expect(screen.getByTestId('meeting-detail').dataset.meetingId).toBe('next');
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(screen.queryByTestId('transcript-section')).toBeNull();
  expect(invoked('read_transcript').map((a) => a.path)).toEqual(['/o/transcript_a.txt']);
});

describe('participants', () => {
  it('one chip per name; the note without audio follows the source', async () => {
    const people: ParticipantData[] = [
      { id: 'SPEAKER_00', name: '田中', originalName: 'SPEAKER_00' },
      { id: 'SPEAKER_01', name: '田中', originalName: 'SPEAKER_01' },
      { id: 'SPEAKER_02', name: 'SPEAKER_02', originalName: 'SPEAKER_02' },
    ];
    const { user } = setup(
      { participants: people, source: 'iphone', transcriptPath: '/t/transcript_1.txt' },
      {
        file_exists: { value: false },
        list_speaker_profiles: { value: [] },
        list_named_participants: { value: [] },
        load_settings: { value: {} },
      },
    );
    expect(screen.getAllByRole('button', { name: '田中' })).toHaveLength(1);
    await user.click(screen.getByRole('button', { name: 'SPEAKER_02' }));
    expect(
      await screen.findByText(
        'このパソコンには録音の音声が無いため、話した言葉から選んでください。',
      ),
    ).toBeInTheDocument();
  });

  it('a name given in the panel reaches the store for the whole group', async () => {
    const people: ParticipantData[] = [
      { id: 'SPEAKER_00', name: '田中', originalName: 'SPEAKER_00' },
      { id: 'SPEAKER_01', name: '田中', originalName: 'SPEAKER_01' },
    ];
    const { props, user } = setup(
      { participants: people },
      {
        list_speaker_profiles: { value: [] },
        list_named_participants: { value: [] },
        load_settings: { value: {} },
        log_naming_event: { value: null },
      },
    );
    await user.click(screen.getByRole('button', { name: '田中' }));
    await user.clear(screen.getByPlaceholderText('名前を入力して絞り込み'));
    await user.type(screen.getByPlaceholderText('名前を入力して絞り込み'), '田中一郎{Enter}');
    await waitFor(() => expect(props.onUpdate).toHaveBeenCalled());
    expect(vi.mocked(props.onUpdate).mock.calls[0]![0].participants.map((p) => p.name)).toEqual([
      '田中一郎',
      '田中一郎',
    ]);
    expect(screen.getByRole('button', { name: '田中一郎' })).toBeInTheDocument();
  });
});

afterEach(() => vi.useRealTimers());

// The pull rewrote the shown meeting (same transcript file, new notes) while it was open: the
// view shows what the files and the record now hold, so the next edit starts from it.
describe('a meeting rewritten by the pull while shown', () => {
  it.each([
    { part: 'transcript', shown: /古い発言/, now: /新しい発言/ },
    { part: 'notes', shown: /古いメモ/, now: /新しいメモ/ },
  ])('shows the new $part', async ({ part, shown, now }) => {
    let text = 'SPEAKER_00: 古い発言';
    const given = {
      transcriptPath: '/o/transcript_sync_x.txt',
      syncedUpdatedAt: 1,
      notes: '<p>古いメモ</p>',
    };
    const { user, rerender } = setup(given, { read_transcript: { run: () => text } });
    if (part === 'notes') await user.click(screen.getByRole('tab', { name: 'メモ' }));
    await screen.findByText(shown);
    text = 'SPEAKER_00: 新しい発言';
    rerender({ meeting: meeting({ ...given, syncedUpdatedAt: 2, notes: '<p>新しいメモ</p>' }) });
    await screen.findByText(now);
    expect(screen.queryByText(shown)).toBeNull();
  });

  // Another device changed the transcript; the pull planned its update before the edit here and
  // applies it while the edit's save is still under way.
  it('a line edited meanwhile keeps its edit: the update planned before it is not applied', async () => {
    const path = '/o/transcript_sync_x.txt';
    const given = { transcriptPath: path, syncedUpdatedAt: 10 };
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const store = new MeetingStore();
    setup(
      given,
      {
        read_transcript: { value: 'SPEAKER_00: 古い発言' },
        save_transcript: { run: () => held.then(() => null) },
      },
      { dataFolder: { meetings: [meeting(given)] } },
      { onTranscriptEdited: store.onTranscriptEdited },
    );
    await store.loadMeetings();
    const planned = store.meetingsCell.current[0]!;
    const pulled = pulledChange(
      planned.id,
      { ...planned, transcriptPath: `${path}.1` },
      { updated_at: new Date(20).toISOString() },
      planned,
    );
    const line = (await screen.findAllByTestId('transcript-line'))[0]!;
    fireEvent.click(within(line).getByTitle('クリックして編集'));
    const area = within(line).getByRole('textbox');
    fireEvent.change(area, { target: { value: '直した発言' } });
    fireEvent.keyDown(area, { key: 'Enter' });
    store.updateAndSave((list) => applyPullPlan(list, [], [], [pulled], []));
    await act(async () => release());
    expect(store.meetingsCell.current[0]!.transcriptPath).toBe(path);
  });
});
