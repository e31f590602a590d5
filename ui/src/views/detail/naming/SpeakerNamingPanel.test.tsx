import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedShell } from '../../../../tests/support/scriptedShell';
import { setShellAdapter } from '../../../bridge';
import type { ScriptedAnswer } from '../../../bridge/scripted';
import type { ParticipantData } from '../../../types/records';
import { SpeakerNamingPanel, type SpeakerNamingPanelProps } from './SpeakerNamingPanel';

const AUDIO = '/home/tester/.tesmera/output/recording_1700000000.wav';
const CLIP = '/home/tester/.tesmera/cache/preview/clip_1.wav';

const speaker = (label: string, name = label, more: Partial<ParticipantData> = {}) => ({
  id: label,
  name,
  originalName: label,
  ...more,
});

function renderPanel(
  props: Partial<SpeakerNamingPanelProps> = {},
  answers: Record<string, ScriptedAnswer> = {},
) {
  const shell = scriptedShell({
    answers: {
      list_speaker_profiles: { value: [] },
      list_named_participants: { value: [] },
      log_naming_event: { value: null },
      ...answers,
    },
  });
  setShellAdapter(shell);
  const all: SpeakerNamingPanelProps = {
    participants: [speaker('SPEAKER_00'), speaker('SPEAKER_01', '田中')],
    onUpdate: vi.fn(),
    onRemove: vi.fn(),
    speakerSamples: {},
    transcript: '',
    onNeedTranscript: vi.fn(),
    canRediarize: false,
    ...props,
  };
  const view = render(<SpeakerNamingPanel {...all} />);
  const invoked = (name: string) =>
    shell.calls
      .filter((c) => c.op === 'invoke' && c.args[0] === name)
      .map((c) => c.args[1] as Record<string, unknown>);
  return { shell, props: all, view, invoked };
}

const chip = (name: string) => screen.getByRole('button', { name });
const filterField = () => screen.getByPlaceholderText('名前を入力して絞り込み');

it('shows one chip per participant with its state, and removes a group', () => {
  const { props } = renderPanel({
    canRediarize: true,
    participants: [speaker('SPEAKER_01', '山田')],
  });
  expect(screen.getByText('話者が1人にまとまっています')).toBeInTheDocument();
  expect(chip('山田')).toHaveAttribute('title', '元の表記: SPEAKER_01');
  expect(screen.getByTestId('renamed-dot')).toBeInTheDocument();
  fireEvent.click(screen.getByRole('button', { name: '参加者を削除' }));
  expect(props.onRemove).toHaveBeenCalledExactlyOnceWith('SPEAKER_01');
});

it.each([
  [
    speaker('SPEAKER_00', '山田', { noName: true }),
    '名前を付けない話者 (クリックで名前を付けられます)',
  ],
  [speaker('SPEAKER_00', '山田'), '元の表記: SPEAKER_00'],
  [speaker('SPEAKER_00'), 'クリックで名前を設定'],
])('chip hover text of %o', (participant, title) => {
  renderPanel({ participants: [participant, speaker('SPEAKER_05', '佐藤')] });
  expect(chip(participant.name)).toHaveAttribute('title', title);
  expect(screen.queryByText('話者が1人にまとまっています')).toBeNull();
});

describe('naming a speaker', () => {
  it('asks whether 「田中さん」 is the 田中 of another chip and applies 「田中」', async () => {
    const { props, view, invoked } = renderPanel({
      transcript: null,
      participants: [
        speaker('SPEAKER_00', 'SPEAKER_00', { suggestedName: '佐藤' }),
        speaker('SPEAKER_01', '田中'),
      ],
    });
    fireEvent.click(chip('SPEAKER_00'));
    fireEvent.change(filterField(), { target: { value: '田中さん' } });
    fireEvent.keyDown(filterField(), { key: 'Enter', isComposing: true });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    fireEvent.keyDown(filterField(), { key: 'Enter' });

    const card = await screen.findByRole('alertdialog', {
      name: '「田中さん」はほかの話者にも付いています',
    });
    expect(card).toHaveFocus();
    expect(card).toHaveTextContent('「田中さん」は 田中 にも付いています。同じ人ですか？');
    expect(card).toHaveTextContent('まとめると「田中」になります。');
    expect(card).toHaveTextContent('別の人をまとめてしまうと、あとから 2 人に戻せません。');
    // Neither side can be heard, so the words must load before the user can judge.
    const merge = within(card).getByRole('button', { name: '同じ人としてまとめる' });
    expect(merge).toBeDisabled();
    expect(card).toHaveTextContent('この話者が話したことを読み込んでいます…');
    expect(props.onNeedTranscript).toHaveBeenLastCalledWith(true);

    view.rerender(
      <SpeakerNamingPanel
        {...props}
        transcript={'SPEAKER_01: 田中です、よろしくお願いします。\nSPEAKER_00: はい'}
      />,
    );
    expect(card).toHaveTextContent('田中が話したこと「田中です、よろしくお願いします。」');
    expect(card).toHaveTextContent('この話者が話したこと「はい」');
    fireEvent.click(merge);

    expect(props.onUpdate).toHaveBeenCalledExactlyOnceWith('SPEAKER_00', '田中');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(invoked('log_naming_event')).toEqual([
      {
        kind: 'named',
        detail:
          '{"source":"typed","wasSuggested":true,"acceptedSuggestion":false,"listened":false,"candidate":-1}',
      },
    ]);
  });

  it('goes back to the list from the check, and Escape then closes the popover', async () => {
    const { props } = renderPanel({ canRediarize: true });
    fireEvent.click(chip('SPEAKER_00'));
    fireEvent.change(filterField(), { target: { value: '田中様' } });
    fireEvent.keyDown(filterField(), { key: 'Enter' });
    const card = await screen.findByRole('alertdialog');
    expect(card).toHaveTextContent('戻すには「話者を分け直す」が要ります');
    fireEvent.keyDown(card, { key: 'Escape' });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(filterField()).toHaveValue('田中様');
    fireEvent.keyDown(filterField(), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(props.onUpdate).not.toHaveBeenCalled();
  });

  it('drops a pending check when the participants change', async () => {
    const { props, view } = renderPanel();
    fireEvent.click(chip('SPEAKER_00'));
    fireEvent.change(filterField(), { target: { value: '田中' } });
    fireEvent.keyDown(filterField(), { key: 'Enter' });
    expect(await screen.findByRole('alertdialog')).toHaveTextContent(
      '「田中」はほかの話者にも付いています。同じ人ですか？',
    );
    const renamed = [speaker('SPEAKER_00'), speaker('SPEAKER_01', '鈴木')];
    view.rerender(<SpeakerNamingPanel {...props} participants={renamed} />);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(filterField()).toHaveValue('田中');
  });

  it('lists profiles newest first, then past names that are not already listed', async () => {
    const { props, invoked } = renderPanel(
      {},
      {
        list_speaker_profiles: {
          value: [
            { name: '佐藤', count: 2, updatedAt: '2026-10-01' },
            { name: 'タナカ', count: 5, updatedAt: '2026-12-01' },
          ],
        },
        list_named_participants: {
          value: [
            { name: 'たなかさん', count: 3 },
            { name: '鈴木', count: 1 },
          ],
        },
        load_settings: { value: { default_participants: ' 山田 、佐藤' } },
      },
    );
    fireEvent.click(chip('SPEAKER_00'));
    const popover = screen.getByRole('dialog');
    await within(popover).findByText('タナカ');
    const rows = within(popover)
      .getAllByRole('button')
      .map((b) => b.textContent);
    expect(rows).toEqual(['山田自分', 'タナカ5回', '佐藤2回', '鈴木1回']);

    fireEvent.change(filterField(), { target: { value: '高橋' } });
    expect(popover).toHaveTextContent('一致する登録済みの話者がいません');
    // 「たなか」 is the registered 「タナカ」 written differently: offer the registered spelling.
    fireEvent.change(filterField(), { target: { value: 'たなか' } });
    expect(
      within(popover)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual([
      'タナカ5回',
      '「タナカ」として登録済みです — この名前を使う',
      '＋「たなか」を新しい話者として登録',
    ]);
    fireEvent.click(within(popover).getByText('「タナカ」として登録済みです — この名前を使う'));
    expect(props.onUpdate).toHaveBeenCalledExactlyOnceWith('SPEAKER_00', 'タナカ');
    expect(JSON.parse(String(invoked('log_naming_event')[0].detail)).source).toBe('loose');
  });

  it('still names a speaker when the suggestion sources fail', async () => {
    const { props } = renderPanel(
      {},
      {
        list_speaker_profiles: { error: 'boom' },
        list_named_participants: { error: 'boom' },
        load_settings: { error: 'データの読み込みに失敗しました。' },
      },
    );
    fireEvent.click(chip('SPEAKER_00'));
    expect(await screen.findByText('登録済みの話者はまだいません')).toBeInTheDocument();
    fireEvent.change(filterField(), { target: { value: ' 高橋 ' } });
    fireEvent.click(screen.getByRole('button', { name: '＋「高橋」を新しい話者として登録' }));
    expect(props.onUpdate).toHaveBeenCalledExactlyOnceWith('SPEAKER_00', '高橋');
  });
});

describe('listening', () => {
  const samples = {
    SPEAKER_00: [
      { start: 10, end: 14, text: '最初の発言' },
      { start: 30, end: 70, text: '長すぎる発言' },
    ],
  };
  let play: ReturnType<typeof vi.spyOn>;
  let pause: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
    pause = vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  /** `preview_clip` answers only when the test says so. */
  function heldClip() {
    const pending: { args: Record<string, unknown>; settle: (ok: boolean) => void }[] = [];
    const answer: ScriptedAnswer = {
      run: (args) =>
        new Promise((resolve, reject) =>
          pending.push({
            args,
            settle: (ok) => (ok ? resolve(CLIP) : reject('試聴の区間が正しくありません')),
          }),
        ),
    };
    return { pending, answer };
  }

  const listenProps = { audioUrl: '/local-file/rec', audioPath: AUDIO, speakerSamples: samples };

  it('plays the clip from its start and pauses the other audio of the page', async () => {
    const clip = heldClip();
    const other = document.body.appendChild(document.createElement('audio'));
    const { invoked } = renderPanel(listenProps, { preview_clip: clip.answer });
    fireEvent.click(chip('SPEAKER_00'));
    expect(screen.getByText('1/2')).toBeInTheDocument();
    expect(screen.getByText('「最初の発言」')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'この人の声を聞く' }));
    expect(screen.getByRole('button', { name: '停止' })).toBeInTheDocument();
    await vi.waitFor(() => expect(clip.pending).toHaveLength(1));
    expect(clip.pending[0].args).toEqual({ audioPath: AUDIO, start: 10, end: 14 });
    await act(async () => clip.pending[0].settle(true));

    expect(play).toHaveBeenCalledOnce();
    const audio = play.mock.contexts[0] as HTMLAudioElement;
    expect(audio.src).toContain(encodeURIComponent(CLIP));
    expect(pause.mock.contexts).toContain(other);
    // Past the sample's length the clip ends: the listen button comes back.
    Object.defineProperty(audio, 'currentTime', { value: 4, configurable: true });
    act(() => void audio.dispatchEvent(new Event('timeupdate')));
    expect(screen.getByRole('button', { name: 'この人の声を聞く' })).toBeInTheDocument();

    // The next sample is too long to cut: the preview error shows under the participant.
    fireEvent.click(screen.getByRole('button', { name: '別の部分を聞く' }));
    expect(screen.getByText('2/2')).toBeInTheDocument();
    await vi.waitFor(() => expect(clip.pending).toHaveLength(2));
    await act(async () => clip.pending[1].settle(false));
    expect(screen.getByText('試聴できませんでした。もう一度お試しください。')).toBeInTheDocument();
    expect(play).toHaveBeenCalledOnce();
    expect(invoked('preview_clip')).toHaveLength(2);
    other.remove();
  });

  it('plays nothing when stopped before the clip arrives', async () => {
    const clip = heldClip();
    const { props, invoked } = renderPanel(listenProps, { preview_clip: clip.answer });
    fireEvent.click(chip('SPEAKER_00'));
    fireEvent.click(screen.getByRole('button', { name: 'この人の声を聞く' }));
    fireEvent.click(screen.getByRole('button', { name: '停止' }));
    await vi.waitFor(() => expect(clip.pending).toHaveLength(1));
    await act(async () => clip.pending[0].settle(true));
    expect(play).not.toHaveBeenCalled();
    // A speaker that can be heard needs no transcript.
    expect(props.onNeedTranscript).not.toHaveBeenCalledWith(true);

    // The name given afterwards records that the user listened.
    fireEvent.change(filterField(), { target: { value: '山田' } });
    fireEvent.keyDown(filterField(), { key: 'Enter' });
    expect(props.onUpdate).toHaveBeenCalledExactlyOnceWith('SPEAKER_00', '山田');
    expect(JSON.parse(String(invoked('log_naming_event')[0].detail))).toMatchObject({
      source: 'typed',
      listened: true,
    });
  });
});

it('opens the requested participant once per request', () => {
  const { props, view } = renderPanel({ openRequest: { id: 'SPEAKER_01', nonce: 1 } });
  expect(screen.getByRole('dialog', { name: '田中 の名前' })).toBeInTheDocument();
  fireEvent.mouseDown(document.body);
  expect(screen.queryByRole('dialog')).toBeNull();
  view.rerender(<SpeakerNamingPanel {...props} openRequest={{ id: 'SPEAKER_01', nonce: 1 }} />);
  expect(screen.queryByRole('dialog')).toBeNull();
  view.rerender(<SpeakerNamingPanel {...props} openRequest={{ id: 'SPEAKER_00', nonce: 2 }} />);
  expect(screen.getByRole('dialog', { name: 'SPEAKER_00 の名前' })).toBeInTheDocument();
});
