import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { fakeDataFolder, scriptedShell } from '../../../tests/support/scriptedShell';
import { MainAppServicesContext, mainAppServices } from '../../app/mainAppServices';
import { setShellAdapter } from '../../bridge';
import type { ScriptedAnswer } from '../../bridge/scripted';
import type { CorrectionPair } from '../../meetings/TextDiff';
import { MeetingStore } from '../../store/meetingStore';
import type { MeetingData, ParticipantData } from '../../types/records';
import { TranscriptView, type TranscriptViewProps, WINDOW_FROM_LINES } from './TranscriptView';

const PATH = '/home/tester/.tesmera/output/transcript_1700000000.txt';

const speaker = (label: string, name = label, more: Partial<ParticipantData> = {}) => ({
  id: label,
  name,
  originalName: label,
  ...more,
});

function renderView(
  props: Partial<TranscriptViewProps> = {},
  answers: Record<string, ScriptedAnswer> = {},
  renderCorrectionPrompt?: (pairs: readonly CorrectionPair[], onDone: () => void) => ReactNode,
) {
  const shell = scriptedShell({
    answers: { save_transcript: { value: null }, ...answers },
  });
  setShellAdapter(shell);
  const all: TranscriptViewProps = {
    transcript: 'SPEAKER_00: こんにちは\nSPEAKER_01: よろしく',
    transcriptPath: PATH,
    participants: [speaker('SPEAKER_00', '田中'), speaker('SPEAKER_01')],
    onLoad: vi.fn(),
    onExpand: vi.fn(),
    onParticipantAdd: vi.fn(),
    onParticipantMerge: vi.fn(),
    onSaved: vi.fn(),
    ...props,
  };
  const services = mainAppServices(renderCorrectionPrompt ? { renderCorrectionPrompt } : {});
  render(
    <MainAppServicesContext.Provider value={services}>
      <TranscriptView {...all} />
    </MainAppServicesContext.Provider>,
  );
  const saves = () =>
    shell.calls
      .filter((c) => c.op === 'invoke' && c.args[0] === 'save_transcript')
      .map((c) => c.args[1]);
  return { shell, props: all, saves };
}

const lineTexts = () => screen.getAllByTestId('transcript-line').map((li) => li.textContent);

function editLine(index: number, value: string) {
  const line = screen.getAllByTestId('transcript-line')[index];
  fireEvent.click(within(line).getByTitle('クリックして編集'));
  const area = within(line).getByRole('textbox');
  fireEvent.change(area, { target: { value } });
  fireEvent.keyDown(area, { key: 'Enter' });
}

describe('showing the transcript', () => {
  it('hides empty lines, shows names for renamed labels and renders markup as text', () => {
    const { props } = renderView({
      transcript: 'SPEAKER_00: <img src=x onerror=alert(1)>\n\nSPEAKER_01: 了解\n   \n議題メモ',
    });
    expect(lineTexts()).toEqual(['田中<img src=x onerror=alert(1)>', 'SPEAKER_01了解', '議題メモ']);
    expect(document.querySelector('img')).toBeNull();
    expect(screen.getByRole('button', { name: '田中' })).toHaveAttribute(
      'title',
      'クリックして話者を変更',
    );
    expect(props.onExpand).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a read text', { value: 'SPEAKER_00: 読めた' }, 'SPEAKER_00: 読めた'],
    ['a failed read', { error: 'ファイルを読めませんでした' }, ''],
  ])('reads the file when no text is given: %s', async (_case, answer, handed) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { props, shell } = renderView({ transcript: null }, { read_transcript: answer });
    expect(screen.getByRole('status')).toHaveTextContent('読み込み中...');
    await waitFor(() => expect(props.onLoad).toHaveBeenCalledWith(handed));
    expect(shell.calls.find((c) => c.args[0] === 'read_transcript')?.args[1]).toEqual({
      path: PATH,
    });
    if (handed === '')
      expect(screen.getByText('文字起こしデータが見つかりません')).toBeInTheDocument();
    else expect(lineTexts()).toEqual(['田中読めた']);
    expect(props.onExpand).toHaveBeenCalledTimes(1);
  });
});

describe('changing speakers', () => {
  const transcript = ['A: 一', 'B: 二', 'A: 三', 'C: 四'].join('\n');
  const people = [
    speaker('A', '青木', { ambiguousCandidates: ['青山', '青田'] }),
    speaker('B', '坂本'),
    speaker('C'),
  ];

  it('"すべての行" moves every line of the label, merges and saves once; the scope is kept', async () => {
    const { props, saves } = renderView({ transcript, participants: people });
    fireEvent.click(screen.getAllByRole('button', { name: '青木' })[0]);
    const popover = screen.getByRole('dialog', { name: '話者を変更' });
    expect(popover).toHaveTextContent(
      '💡 候補: 青山 / 青田 かもしれません （確信が持てず自動設定はしていません）',
    );
    expect(within(popover).getByRole('button', { name: 'すべての行' })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    expect(within(popover).queryByRole('button', { name: /青木/ })).toBeNull();
    fireEvent.click(within(popover).getByRole('button', { name: '→ 坂本 (B)' }));
    const merged = 'B: 一\nB: 二\nB: 三\nC: 四';
    expect(props.onLoad).toHaveBeenCalledExactlyOnceWith(merged);
    expect(props.onParticipantMerge).toHaveBeenCalledExactlyOnceWith('A', 'B');
    await waitFor(() => expect(saves()).toEqual([{ path: PATH, content: merged }]));
    await waitFor(() => expect(props.onSaved).toHaveBeenCalledTimes(1));

    // "この行だけ" is remembered for the next popover and moves one line only.
    fireEvent.click(screen.getAllByRole('button', { name: '坂本' })[0]);
    fireEvent.click(screen.getByRole('button', { name: 'この行だけ' }));
    fireEvent.click(screen.getAllByRole('button', { name: '坂本' })[0]);
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getAllByRole('button', { name: '坂本' })[1]);
    expect(screen.getByRole('button', { name: 'この行だけ' })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    fireEvent.click(screen.getByRole('button', { name: '→ C' }));
    await waitFor(() =>
      expect(saves()[1]).toEqual({ path: PATH, content: 'B: 一\nC: 二\nB: 三\nC: 四' }),
    );
    expect(props.onParticipantMerge).toHaveBeenCalledTimes(1);
  });

  it('splits a line off as the next SPEAKER_NN', async () => {
    const { props, saves } = renderView({
      transcript: 'SPEAKER_00: あ\nSPEAKER_07: い\nSPEAKER_01: う',
      participants: [speaker('SPEAKER_00'), speaker('SPEAKER_01')],
    });
    fireEvent.click(screen.getByRole('button', { name: 'SPEAKER_01' }));
    fireEvent.click(screen.getByRole('button', { name: '＋ 新規話者として分離（この行だけ）' }));
    const split = 'SPEAKER_00: あ\nSPEAKER_07: い\nSPEAKER_08: う';
    expect(props.onLoad).toHaveBeenCalledWith(split);
    await waitFor(() => expect(saves()).toEqual([{ path: PATH, content: split }]));
    expect(props.onParticipantAdd).toHaveBeenCalledExactlyOnceWith('SPEAKER_08');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('correcting a line', () => {
  it('spreads a word fix, saves the whole text and offers the pair until the prompt is done', async () => {
    let finish = () => {};
    const prompt = vi.fn((pairs: readonly CorrectionPair[], onDone: () => void) => {
      finish = onDone;
      return <span>辞書に登録: {pairs.map((p) => `${p.wrong}→${p.correct}`).join()}</span>;
    });
    const { props, saves } = renderView(
      {
        transcript: 'SPEAKER_00: 議事録を作製します\n\n作製: 試作製品を作製',
      },
      {},
      prompt,
    );
    editLine(0, '議事録を作成します');
    const fixed = 'SPEAKER_00: 議事録を作成します\n作製: 試作製品を作成';
    expect(props.onLoad).toHaveBeenCalledExactlyOnceWith(fixed);
    await waitFor(() => expect(saves()).toEqual([{ path: PATH, content: fixed }]));
    await waitFor(() => expect(props.onSaved).toHaveBeenCalledTimes(1));
    const lines = screen.getAllByTestId('transcript-line');
    expect(within(lines[0]).getByTestId('correction-prompt')).toHaveTextContent(
      '辞書に登録: 作製→作成',
    );
    act(() => finish());
    expect(screen.queryByTestId('correction-prompt')).toBeNull();
  });

  it('keeps a rejected save on screen, shows why and does not report it saved', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    const { props } = renderView(
      {},
      {
        save_transcript: {
          run: () => {
            if (fail) throw '保存先に書き込めませんでした';
            return null;
          },
        },
      },
    );
    editLine(1, 'よろしくお願いします');
    expect(await screen.findByRole('alert')).toHaveTextContent('保存先に書き込めませんでした');
    expect(lineTexts()[1]).toBe('SPEAKER_01よろしくお願いします');
    expect(props.onSaved).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalled();

    fail = false;
    editLine(0, 'こんばんは');
    await waitFor(() => expect(props.onSaved).toHaveBeenCalledTimes(1));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

const BEFORE_EDIT = 'SPEAKER_00: 作製します\nSPEAKER_01: 了解';

/** A done meeting "m1" in the stored list, its transcript at `path`. */
const storedMeeting = (path: string, more: Partial<MeetingData> = {}): MeetingData => ({
  id: 'm1',
  title: '定例',
  date: '2026-01-01',
  duration: '10:00',
  audioPath: '/a.wav',
  status: 'done',
  participants: [],
  transcriptPath: path,
  ...more,
});

/** The view of meeting "m1"'s transcript, its edits stamped through `store`. */
const storedView = (store: MeetingStore, path: string, transcript: string | null) => (
  <MainAppServicesContext.Provider value={mainAppServices()}>
    <TranscriptView
      transcript={transcript}
      transcriptPath={path}
      participants={[]}
      onLoad={() => {}}
      onEdited={() => store.onTranscriptEdited('m1')}
    />
  </MainAppServicesContext.Provider>
);

// A line edit makes two writes: the meeting's stamp (`transcriptUpdatedAt`, through the list)
// and the transcript. Killed at any moment, the disk never holds the edited transcript under the
// stamp from before the edit, even when the calls in flight land in the worst order.
describe('a line edit killed at any moment', () => {
  it.each([
    ['before either write', 0],
    ['between the two writes', 1],
    ['after both writes', 2],
  ])('%s leaves the transcript and its stamp agreeing', async (_moment, landings) => {
    const before = BEFORE_EDIT;
    const meeting = storedMeeting(PATH, { transcriptUpdatedAt: 1000 });
    const disk = fakeDataFolder({ meetings: [meeting], files: { [PATH]: before } });
    // Each write lands on the disk only when the test lets it.
    const inFlight: { name: string; land: () => void }[] = [];
    const held = (name: string): ScriptedAnswer => ({
      run: (args) =>
        new Promise((resolve) => {
          const write = disk.answers[name] as { run: (a: typeof args) => unknown };
          inFlight.push({ name, land: () => resolve(write.run(args)) });
        }),
    });
    setShellAdapter(
      scriptedShell({
        answers: {
          load_meetings: disk.answers.load_meetings!,
          save_meetings: held('save_meetings'),
          save_meeting_changes: held('save_meeting_changes'),
          save_transcript: held('save_transcript'),
        },
      }),
    );
    const store = new MeetingStore({ now: () => 2000 });
    await store.loadMeetings();
    render(storedView(store, PATH, before));
    editLine(0, '作成します');
    for (let i = 0; i < landings; i++) {
      await waitFor(() => expect(inFlight.length).toBeGreaterThan(0));
      // The worst order: the transcript first whenever it is in flight.
      const at = Math.max(
        0,
        inFlight.findIndex((w) => w.name === 'save_transcript'),
      );
      inFlight.splice(at, 1)[0]!.land();
      await act(async () => {});
    }
    const edited = disk.files.get(PATH)!.includes('作成します');
    const stamp = disk.meetings[0]!.transcriptUpdatedAt;
    if (edited) expect(stamp).toBe(2000);
    if (landings === 2) expect([edited, stamp]).toEqual([true, 2000]);
  });
});

// The view may be left and opened again while an edit's save still waits for the meeting's
// stamp: the file read then must not be the one from before the edit, or the next edit, made on
// that text, overwrites it.
it('a view opened again before an edit was saved shows the edit and keeps it', async () => {
  // A file of its own: saves other cases left unanswered hold the reads of theirs.
  const path = PATH.replace('.txt', '_reopened.txt');
  const before = BEFORE_EDIT;
  const disk = fakeDataFolder({ meetings: [storedMeeting(path)], files: { [path]: before } });
  // The first stamp write (the first edit's) waits until the test lets it land.
  let landStamp: (() => void) | undefined;
  const stampWrite = disk.answers.save_meeting_changes as { run: (a: unknown) => unknown };
  setShellAdapter(
    scriptedShell({
      answers: {
        ...disk.answers,
        save_meeting_changes: {
          run: (args) =>
            landStamp
              ? stampWrite.run(args)
              : new Promise((resolve) => (landStamp = () => resolve(stampWrite.run(args)))),
        },
      },
    }),
  );
  const store = new MeetingStore({ now: () => 2000 });
  await store.loadMeetings();
  const first = render(storedView(store, path, before));
  editLine(0, '作成します');
  first.unmount();
  render(storedView(store, path, null));
  await act(async () => {});
  landStamp!();
  await waitFor(() => expect(lineTexts()[0]).toContain('作成します'));
  editLine(1, '了解です');
  await waitFor(() => expect(disk.files.get(path)).toContain('了解です'));
  expect(disk.files.get(path)).toContain('作成します');
});

describe('copying', () => {
  it('copies with names in place of labels and says so for 2 s', async () => {
    vi.useFakeTimers();
    try {
      const writeText = vi.fn(() => Promise.resolve());
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
      renderView();
      fireEvent.click(screen.getByRole('button', { name: '全文コピー' }));
      await act(async () => {});
      expect(writeText).toHaveBeenCalledWith('田中: こんにちは\nSPEAKER_01: よろしく');
      expect(screen.getByRole('button', { name: 'コピーしました' })).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(1999));
      expect(screen.getByRole('button', { name: 'コピーしました' })).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(1));
      expect(screen.getByRole('button', { name: '全文コピー' })).toHaveAttribute(
        'title',
        '文字起こしを全文コピー',
      );
    } finally {
      vi.useRealTimers();
      Reflect.deleteProperty(navigator, 'clipboard');
    }
  });

  it('only logs a failed copy', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: () => Promise.reject(new Error('denied')) },
    });
    try {
      renderView();
      fireEvent.click(screen.getByRole('button', { name: '全文コピー' }));
      await waitFor(() => expect(log).toHaveBeenCalledWith('クリップボードへのコピーに失敗'));
      expect(screen.getByRole('button', { name: '全文コピー' })).toBeInTheDocument();
    } finally {
      Reflect.deleteProperty(navigator, 'clipboard');
    }
  });
});

describe('screenshots by line', () => {
  const captures = [
    { path: '/shots/c.png', elapsedSec: 70 },
    { path: '/shots/a.png', elapsedSec: 2 },
    { path: '/shots/b.png', elapsedSec: 31 },
  ];
  const transcript = 'A: 一\nB: 二\nA: 三';

  it('puts each capture under its line and opens the viewer at its place in the whole list', () => {
    renderView({ transcript, captures, lineTimes: [0, 30, 60], participants: [] });
    const lines = screen.getAllByTestId('transcript-line');
    expect(
      within(lines[0])
        .getAllByRole('img')
        .map((i) => i.getAttribute('alt')),
    ).toEqual(['00:02 の画面']);
    expect(within(lines[2]).getByRole('img')).toHaveAttribute('alt', '01:10 の画面');
    expect(within(lines[2]).getByRole('img').getAttribute('src')).toContain(
      encodeURIComponent('/shots/c.png'),
    );
    fireEvent.click(within(lines[1]).getByTitle('大きく見る'));
    const viewer = screen.getByTestId('screenshot-lightbox');
    expect(viewer).toHaveTextContent('録音開始から 00:31');
    expect(viewer).toHaveTextContent('2 / 3');
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(viewer).toHaveTextContent('3 / 3');
    expect(within(viewer).getByRole('button', { name: '次の画面' })).toBeDisabled();
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(viewer).toHaveTextContent('3 / 3');
    fireEvent.click(within(viewer).getByRole('button', { name: '前の画面' }));
    expect(viewer).toHaveTextContent('録音開始から 00:31');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByTestId('screenshot-lightbox')).toBeNull();
  });

  it('places nothing when the line times are one short of the lines', () => {
    renderView({ transcript, captures, lineTimes: [0, 30], participants: [] });
    expect(screen.queryAllByRole('img')).toEqual([]);
  });
});

describe('a long transcript', () => {
  const COUNT = WINDOW_FROM_LINES + 100;
  const LONG = Array.from({ length: COUNT }, (_, i) => `SPEAKER_0${i % 2}: 行${i}`).join('\n');

  it('renders only the lines near the screen and still edits and saves every line', async () => {
    // The test page has no layout: every box is given a screen's height.
    const box = { x: 0, y: 0, top: 0, left: 0, right: 800, bottom: 600, width: 800, height: 600 };
    const mocks = [
      vi.spyOn(Element.prototype, 'getBoundingClientRect').mockReturnValue({
        ...box,
        toJSON: () => box,
      }),
      vi.spyOn(Element.prototype, 'clientHeight', 'get').mockReturnValue(600),
    ];
    onTestFinished(() => mocks.forEach((m) => m.mockRestore()));
    const { saves } = renderView({ transcript: LONG });
    await waitFor(() => expect(screen.getAllByTestId('transcript-line').length).toBeGreaterThan(0));
    const shown = screen.getAllByTestId('transcript-line');
    expect(shown.length).toBeLessThan(COUNT);
    // A rendered row edits its own line of the whole text.
    const at = Number(shown[0]!.getAttribute('data-index'));
    editLine(0, `行${at}の直し\nと続き`);
    await waitFor(() => expect(saves()).toHaveLength(1));
    const content = (saves()[0] as { content: string }).content.split('\n');
    expect(content).toHaveLength(COUNT);
    expect(content[at]).toBe(`SPEAKER_0${at % 2}: 行${at}の直し と続き`);
    expect(content.filter((l, i) => l !== `SPEAKER_0${i % 2}: 行${i}`)).toHaveLength(1);
  }, 30_000);
});
