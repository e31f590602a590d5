import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  scriptedShell,
  type SupportScript,
  useScriptedShell,
} from '../../tests/support/scriptedShell';
import { setShellAdapter } from '../bridge';
import type { ScriptedAnswer } from '../bridge/scripted';
import { loadServices } from '../config/services';
import { newerEntries } from '../kit/versions';
import { UpdateInstaller } from '../kit/updateInstaller';
import { WHATS_NEW } from '../kit/whatsNew';
import { saveAdoptedTerm } from './dictionaryTerms';
import { SettingsScreen, type SettingsScreenProps } from './SettingsScreen';
import { badgeOf, commonDimension, sizeText, type SpeakerProfileEntry } from './settingsModel';

const SWITCHES: Record<string, ScriptedAnswer> = {
  get_launch_at_login: { value: false },
  set_launch_at_login: { value: null },
  meeting_detection_supported: { value: true },
  get_meeting_detection: { value: true },
  set_meeting_detection: { value: null },
  get_finish_notification: { value: true },
  set_finish_notification: { value: null },
  get_auto_title: { value: true },
  set_auto_title: { value: null },
  get_audio_storage_info: { value: { total_bytes: 1_572_864, file_count: 3 } },
  check_dictionary_term: { value: '' },
};

type Shell = ReturnType<typeof scriptedShell>;

function openScreen(script: SupportScript = {}, props: SettingsScreenProps = {}): Shell {
  const shell = scriptedShell({
    ...script,
    answers: { ...SWITCHES, ...script.answers },
  });
  setShellAdapter(shell);
  render(<SettingsScreen onBack={() => {}} {...props} />);
  return shell;
}

const calls = (shell: Shell, name: string) =>
  shell.calls.filter((c) => c.op === 'invoke' && c.args[0] === name).map((c) => c.args[1]);

async function settle() {
  for (let i = 0; i < 20; i++) await act(async () => {});
}

async function openSection(label: string) {
  fireEvent.click(screen.getByRole('button', { name: label }));
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('what the screen computes', () => {
  it.each([
    [null, ['0.4.87', '0.4.85', '0.4.85', '0.4.83']],
    ['0.4.85', ['0.4.87']],
  ])('what is new after %s', (seen, since) => {
    expect(newerEntries(WHATS_NEW, seen).map((e) => e.since)).toEqual(since);
  });

  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1_572_864, '1.5 MB'],
    [2 ** 30, '1.00 GB'],
  ])('size %i reads %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  const profile = (name: string, dim: number, minInternalSimilarity?: number) =>
    ({ name, count: 1, updatedAt: '', dim, minInternalSimilarity }) as SpeakerProfileEntry;
  it.each([
    ['the odd one out', [profile('a', 256), profile('b', 256), profile('c', 192)], 'c', 'reenrol'],
    ['a tie, the larger dimension', [profile('a', 256), profile('b', 192)], 'a', 'reenrol'],
    ['a tie, the smaller dimension', [profile('a', 256), profile('b', 192)], 'b', null],
    ['a mixed voice', [profile('a', 256, 0.4), profile('b', 256, 0.9)], 'a', 'check'],
    ['no dimension yet', [profile('a', 0, 0.9), profile('b', 256)], 'a', null],
  ])('voiceprint badge: %s', (_, profiles, name, badge) => {
    const common = commonDimension(profiles);
    expect(
      badgeOf(
        profiles.find((p) => p.name === name)!,
        common,
      ),
    ).toBe(badge);
  });
});

describe('opening and switches', () => {
  it('shows the first answers only once they come, and the first section', async () => {
    const hang: ScriptedAnswer = { run: () => new Promise(() => {}) };
    openScreen({
      answers: {
        get_launch_at_login: hang,
        get_meeting_detection: hang,
        get_finish_notification: hang,
        get_auto_title: hang,
        meeting_detection_supported: hang,
      },
    });
    await settle();
    expect(screen.getByRole('button', { name: 'アカウント' })).toHaveAttribute(
      'aria-current',
      'page',
    );
    expect(screen.getByTestId('account-card')).toBeInTheDocument();
    await openSection('アプリ情報');
    expect(screen.getByRole('switch', { name: 'ログイン時に起動' })).toHaveAttribute(
      'aria-checked',
      'false',
    );
    expect(screen.getByRole('switch', { name: '議事録ができたら知らせる' })).toHaveAttribute(
      'aria-checked',
      'true',
    );
    expect(screen.queryByRole('switch', { name: '会議が始まったら知らせる' })).toBeNull();
    await openSection('議事録の精度');
    expect(screen.getByRole('switch', { name: '題名を自動で付ける' })).toHaveAttribute(
      'aria-checked',
      'true',
    );
  });

  it('keeps a change made before the stored value arrived', async () => {
    let answer: (v: boolean) => void = () => {};
    const shell = openScreen({
      answers: {
        get_launch_at_login: { run: () => new Promise<boolean>((r) => (answer = r)) },
      },
    });
    await openSection('アプリ情報');
    const row = () => screen.getByRole('switch', { name: 'ログイン時に起動' });
    fireEvent.click(row());
    await settle();
    expect(calls(shell, 'set_launch_at_login')).toEqual([{ enabled: true }]);
    await act(async () => answer(false));
    await settle();
    expect(row()).toHaveAttribute('aria-checked', 'true');
  });

  it('sends the opposite of the shown value, and after a failure shows what is stored', async () => {
    let stored = false;
    const shell = openScreen({
      answers: {
        get_launch_at_login: { run: () => stored },
        set_launch_at_login: {
          run: () => {
            stored = true; // half done: the setter fails but the value changed
            throw 'autostart file not writable';
          },
        },
        set_finish_notification: { value: null },
      },
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await openSection('アプリ情報');
    fireEvent.click(screen.getByRole('switch', { name: 'ログイン時に起動' }));
    await settle();
    expect(calls(shell, 'set_launch_at_login')).toEqual([{ enabled: true }]);
    expect(calls(shell, 'get_launch_at_login')).toHaveLength(2);
    expect(screen.getByRole('switch', { name: 'ログイン時に起動' })).toHaveAttribute(
      'aria-checked',
      'true',
    );
    fireEvent.click(screen.getByRole('switch', { name: '議事録ができたら知らせる' }));
    await settle();
    expect(calls(shell, 'set_finish_notification')).toEqual([{ enabled: false }]);
    expect(screen.getByRole('switch', { name: '議事録ができたら知らせる' })).toHaveAttribute(
      'aria-checked',
      'false',
    );
    expect(screen.getByRole('switch', { name: '会議が始まったら知らせる' })).toBeInTheDocument();
  });
});

describe('default participants and the save bar', () => {
  it('adds by Enter, "、" and leaving the field, removes by Backspace, ignores a repeat', async () => {
    openScreen({ dataFolder: { settings: { default_participants: '田中, 佐藤' } } });
    await openSection('議事録の精度');
    const field = screen.getByRole('textbox', { name: 'デフォルト参加者を追加' });
    const chips = () =>
      screen.getAllByTestId('participant-chip').map((c) => c.firstChild?.textContent);
    expect(chips()).toEqual(['田中', '佐藤']);

    fireEvent.change(field, { target: { value: ' 佐藤 ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(chips()).toEqual(['田中', '佐藤']);
    expect(field).toHaveValue(' 佐藤 ');

    fireEvent.change(field, { target: { value: '鈴木' } });
    fireEvent.keyDown(field, { key: 'Enter', isComposing: true });
    expect(chips()).toEqual(['田中', '佐藤']);
    fireEvent.keyDown(field, { key: '、' });
    fireEvent.change(field, { target: { value: '高橋' } });
    fireEvent.blur(field);
    expect(chips()).toEqual(['田中', '佐藤', '鈴木', '高橋']);
    expect(field).toHaveValue('');

    // A composition that committed a "、" with the name.
    fireEvent.change(field, { target: { value: '伊藤、田中' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(chips()).toEqual(['田中', '佐藤', '鈴木', '高橋', '伊藤']);

    fireEvent.keyDown(field, { key: 'Backspace' });
    fireEvent.keyDown(field, { key: 'Backspace' });
    expect(chips()).toEqual(['田中', '佐藤', '鈴木']);
  });

  it('saves the four form values, says so for 2 s, and keeps the bar after a failure', async () => {
    let fail = true;
    const shell = openScreen({
      dataFolder: {
        settings: { slack_webhook_url: 'https://hooks.example/x', audio_retention_days: 30 },
      },
      answers: {
        save_settings: {
          run: () => {
            if (fail) throw 'disk full';
            return null;
          },
        },
      },
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await openSection('議事録の精度');
    expect(screen.queryByTestId('save-bar')).toBeNull();
    const field = screen.getByRole('textbox', { name: 'デフォルト参加者を追加' });
    fireEvent.change(field, { target: { value: '山田' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByTestId('save-bar')).toHaveTextContent('未保存の変更があります');

    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await settle();
    expect(console.error).toHaveBeenCalledWith('Settings save error:', 'disk full');
    expect(screen.getByTestId('save-bar')).toHaveTextContent('未保存の変更があります');

    fail = false;
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await settle();
    expect(calls(shell, 'save_settings').at(-1)).toEqual({
      settings: {
        slack_webhook_url: 'https://hooks.example/x',
        default_participants: '山田',
        audio_source: 'system',
        audio_retention_days: 30,
      },
    });
    expect(screen.getByTestId('save-bar')).toHaveTextContent('保存しました');
    expect(screen.getByRole('button', { name: '保存' })).toBeDisabled();
    await act(async () => vi.advanceTimersByTime(1_999));
    expect(screen.getByTestId('save-bar')).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId('save-bar')).toBeNull();
  });
});

describe('dictionary terms', () => {
  const termRows = () =>
    screen.getAllByTestId('term-row').map((row) => {
      const [wrong, correct] = within(row).getAllByRole('textbox') as HTMLInputElement[];
      return `${wrong.value}→${correct.value}`;
    });

  it('drops an incomplete row, keeps a term added elsewhere meanwhile, confirms for 2 s', async () => {
    const shell = openScreen({
      dataFolder: { dictionary: { people: { たなか: '田中' }, terms: { テシメラ: 'テスメラ' } } },
    });
    await openSection('議事録の精度');
    fireEvent.click(screen.getByRole('button', { name: '+ 追加' }));
    const wrongs = screen.getAllByPlaceholderText('誤認識');
    fireEvent.change(wrongs[1], { target: { value: 'ぎじろく' } });
    // Another part of the page registers a term while the screen is open.
    await shell.invoke('update_dictionary_term', { wrong: 'テスマラ', correct: 'テスメラ' });

    fireEvent.click(screen.getByRole('button', { name: '辞書を保存' }));
    await settle();
    expect(calls(shell, 'save_dictionary_with_deletions')).toEqual([
      {
        dictionary: {
          people: { たなか: '田中' },
          terms: { テシメラ: 'テスメラ', テスマラ: 'テスメラ' },
        },
        uid: '',
        people: [],
        terms: [],
      },
    ]);
    expect(termRows()).toEqual(['テシメラ→テスメラ', 'テスマラ→テスメラ']);
    expect(screen.getByRole('button', { name: '辞書を保存しました' })).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(2_000));
    expect(screen.getByRole('button', { name: '辞書を保存' })).toBeInTheDocument();
  });

  // The last signed-in account takes the deletion; a wrong text named like an object property
  // is a term like any other.
  it.each([
    { removed: 'テシメラ', lastUid: 'u1' },
    { removed: 'constructor', lastUid: null },
  ])('records the removed term $removed as deleted', async ({ removed, lastUid }) => {
    if (lastUid !== null) localStorage.setItem('tesmera_last_auth_uid', lastUid);
    const shell = openScreen({
      dataFolder: {
        dictionary: { people: {}, terms: { [removed]: '正', ぎじろく: '議事録' } },
      },
    });
    await openSection('議事録の精度');
    fireEvent.click(screen.getAllByRole('button', { name: 'この用語を削除' })[0]);
    fireEvent.click(screen.getByRole('button', { name: '辞書を保存' }));
    await settle();
    expect(calls(shell, 'save_dictionary_with_deletions')).toEqual([
      {
        dictionary: { people: {}, terms: { ぎじろく: '議事録' } },
        uid: lastUid ?? '',
        people: [],
        terms: [removed],
      },
    ]);
    expect(termRows()).toEqual(['ぎじろく→議事録']);
  });

  // The file changes while the screen is open (a pull, a register prompt): the save writes only
  // what the user changed.
  it.each([
    { edited: 'ぎじろく', to: '議事録2', after: { テシメラ: '遠隔', ぎじろく: '議事録2' } },
    { edited: 'テシメラ', to: '手元', after: { テシメラ: '手元', ぎじろく: '議事録' } },
  ])('a term changed elsewhere meanwhile survives an edit of $edited', async (row) => {
    const shell = openScreen({
      dataFolder: {
        dictionary: { people: {}, terms: { テシメラ: 'テスメラ', ぎじろく: '議事録' } },
      },
    });
    await openSection('議事録の精度');
    await shell.invoke('update_dictionary_term', { wrong: 'テシメラ', correct: '遠隔' });
    const index = termRows().findIndex((r) => r.startsWith(`${row.edited}→`));
    fireEvent.change(screen.getAllByPlaceholderText('正しい用語')[index]!, {
      target: { value: row.to },
    });
    fireEvent.click(screen.getByRole('button', { name: '辞書を保存' }));
    await settle();
    expect(calls(shell, 'save_dictionary_with_deletions')).toEqual([
      { dictionary: { people: {}, terms: row.after }, uid: '', people: [], terms: [] },
    ]);
  });

  it("a refused term stops the save with the check answer in the screen's own dialog", async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const shell = openScreen({
      answers: {
        check_dictionary_term: {
          run: ({ wrong }) => (wrong === 'あ' ? '誤認識の語が短すぎます' : ''),
        },
      },
    });
    await openSection('議事録の精度');
    fireEvent.click(screen.getByRole('button', { name: '+ 追加' }));
    fireEvent.change(screen.getByPlaceholderText('誤認識'), { target: { value: 'あ' } });
    fireEvent.change(screen.getByPlaceholderText('正しい用語'), { target: { value: '亜' } });
    fireEvent.click(screen.getByRole('button', { name: '辞書を保存' }));
    await settle();
    const dialog = screen.getByRole('dialog', { name: '「あ → 亜」は登録できません。' });
    expect(within(dialog).getByText('誤認識の語が短すぎます')).toBeInTheDocument();
    expect(alert).not.toHaveBeenCalled();
    expect(calls(shell, 'save_dictionary_with_deletions')).toEqual([]);
    expect(termRows()).toEqual(['あ→亜']);
    fireEvent.click(within(dialog).getByRole('button', { name: '閉じる' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('adopted suggestions', () => {
  it('are written one after the other, so the second keeps the first', async () => {
    const shell = scriptedShell({ dataFolder: { dictionary: { people: {}, terms: {} } } });
    setShellAdapter(shell);
    await Promise.all([
      saveAdoptedTerm('テスマラ', 'テスメラ'),
      saveAdoptedTerm('ぎじろく', '議事録'),
    ]);
    expect(
      calls(shell, 'save_dictionary_with_deletions').map(
        (a) => (a as { dictionary: unknown }).dictionary,
      ),
    ).toEqual([
      { people: {}, terms: { テスマラ: 'テスメラ' } },
      { people: {}, terms: { テスマラ: 'テスメラ', ぎじろく: '議事録' } },
    ]);
  });
});

describe('voiceprints', () => {
  it('badges, renames with Enter, deletes after the confirmation', async () => {
    let profiles: SpeakerProfileEntry[] = [
      { name: '田中', count: 4, updatedAt: '2026-12-01', dim: 256, minInternalSimilarity: 0.9 },
      { name: '佐藤', count: 2, updatedAt: '2026-12-02', dim: 256, minInternalSimilarity: 0.3 },
      { name: '鈴木', count: 1, updatedAt: '2026-11-02', dim: 192 },
    ];
    const shell = openScreen({
      answers: {
        list_speaker_profiles: { run: () => profiles },
        rename_speaker_profile: {
          run: ({ oldName, newName }) => {
            profiles = profiles.map((p) =>
              p.name === oldName ? { ...p, name: String(newName) } : p,
            );
            return null;
          },
        },
        delete_speaker_profile: {
          run: ({ name }) => {
            profiles = profiles.filter((p) => p.name !== name);
            return null;
          },
        },
      },
    });
    await openSection('議事録の精度');
    expect(screen.getByText('3人')).toBeInTheDocument();
    const badges = screen.getAllByTestId('voiceprint-badge');
    expect(badges.map((b) => b.textContent)).toEqual(['要確認', '要再登録']);
    expect(badges[1]).toHaveAttribute('title', expect.stringContaining('旧バージョン'));

    fireEvent.click(screen.getByRole('button', { name: '佐藤' }));
    const input = screen.getByRole('textbox', { name: '新しい名前' });
    fireEvent.change(input, { target: { value: '佐藤花子' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await settle();
    expect(calls(shell, 'rename_speaker_profile')).toEqual([
      { oldName: '佐藤', newName: '佐藤花子' },
    ]);
    expect(screen.getByRole('button', { name: '佐藤花子' })).toBeInTheDocument();

    fireEvent.click(screen.getAllByRole('button', { name: 'この話者を削除' })[2]);
    const dialog = screen.getByRole('dialog', { name: '話者「鈴木」を削除' });
    fireEvent.click(within(dialog).getByRole('button', { name: '削除する' }));
    await settle();
    expect(calls(shell, 'delete_speaker_profile')).toEqual([{ name: '鈴木' }]);
    expect(screen.getByText('2人')).toBeInTheDocument();
  });
});

describe('data', () => {
  it.each([
    [{ deleted_count: 0, freed_bytes: 0 }, '削除対象の録音はありませんでした'],
    [{ deleted_count: 3, freed_bytes: 1_572_864 }, '3件の録音を削除しました（1.5 MB 解放）'],
  ])('a clean-up answering %o reads %s and asks the storage again', async (answer, text) => {
    const shell = openScreen({ answers: { cleanup_old_audio: { value: answer } } });
    await openSection('データの管理');
    expect(screen.getByTestId('audio-usage')).toHaveTextContent('現在の使用量: 1.5 MB (3ファイル)');
    fireEvent.click(screen.getByRole('button', { name: '古い録音を削除...' }));
    fireEvent.click(screen.getByRole('button', { name: '90日以上前の録音' }));
    await settle();
    expect(calls(shell, 'cleanup_old_audio')).toEqual([{ olderThanDays: 90 }]);
    expect(screen.getByTestId('cleanup-result')).toHaveTextContent(text);
    expect(calls(shell, 'get_audio_storage_info')).toHaveLength(2);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('offers the tasks clean-up only with the completion, and reports its count', async () => {
    openScreen({}, { onCompleteAllTasks: () => 4 });
    await openSection('データの管理');
    fireEvent.click(screen.getByRole('button', { name: '未完了タスクをすべて完了にする' }));
    fireEvent.click(screen.getByRole('button', { name: '完了にする' }));
    await settle();
    expect(screen.getByText('4件のタスクを完了にしました')).toBeInTheDocument();
  });
});

describe('updates', () => {
  it('"更新を確認" while the installer waits shows that, and does not ask the updater', async () => {
    const shell = openScreen({ update: { version: '9.9.9' } });
    await openSection('アプリ情報');
    expect(screen.getByTestId('app-version')).toHaveTextContent('Tesmera 0.4.100');

    // An update from the start-up check waits for a recording to end.
    let recording = true;
    const noop = () => Promise.resolve();
    const installing = UpdateInstaller.run(
      { version: '9.9.9', download: noop, install: noop, downloadAndInstall: noop },
      {
        windows: true,
        isRecording: () => recording,
        isProcessing: () => false,
        footprint: () => {},
        source: 'startup',
      },
      { restart: noop, relaunch: noop },
    );
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '更新を確認' }));
    await settle();
    expect(screen.getByTestId('app-version')).toHaveTextContent(
      'Tesmera 0.4.100 · 録音・処理が終わってから更新します',
    );
    expect(screen.getByRole('button', { name: '更新を確認' })).toBeDisabled();
    expect(shell.calls.some((c) => c.op === 'updater.check')).toBe(false);

    recording = false;
    await act(async () => vi.advanceTimersByTime(3_000));
    await expect(installing).resolves.toBe('restarted');
  });

  // Nothing checked is not "最新です": no update address, or a development build.
  it('a check the updater cannot make shows " · 確認できませんでした" and logs why', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const reason = 'updates are not configured (TESMERA_UPDATE_URL, TESMERA_UPDATE_PUBKEY)';
    openScreen({ updaterErrors: { check: reason } });
    await openSection('アプリ情報');
    fireEvent.click(screen.getByRole('button', { name: '更新を確認' }));
    await vi.waitFor(() =>
      expect(screen.getByTestId('app-version')).toHaveTextContent(
        'Tesmera 0.4.100 · 確認できませんでした',
      ),
    );
    expect(error).toHaveBeenCalledWith('Update check failed:', reason);
  });

  it.each([
    { siteUrl: undefined, opens: null },
    { siteUrl: 'https://tesmera.example', opens: 'https://tesmera.example/changelog.html' },
  ])(
    '"更新履歴「開く」" with the site address $siteUrl opens $opens',
    async ({ siteUrl, opens }) => {
      const error = vi.spyOn(console, 'error').mockImplementation(() => {});
      const shell = openScreen({ config: siteUrl ? { siteUrl } : {} });
      loadServices();
      await openSection('アプリ情報');
      const open = screen.getByRole('button', { name: '開く' });
      expect(open).toHaveProperty('disabled', opens === null);
      fireEvent.click(open);
      await settle();
      expect(shell.calls.filter((c) => c.op === 'openUrl').map((c) => c.args[0])).toEqual(
        opens === null ? [] : [opens],
      );
      expect(error).not.toHaveBeenCalled();
      useScriptedShell();
      loadServices();
    },
  );

  it('asks before installing a found update and names the source "settings"', async () => {
    const install = vi.fn().mockResolvedValue('restarted');
    const shell = openScreen(
      { update: { version: '9.9.9' }, dialogAnswers: { ask: [true] } },
      { installUpdate: install },
    );
    await openSection('アプリ情報');
    fireEvent.click(screen.getByRole('button', { name: '更新を確認' }));
    // The updater binding loads on first use.
    await vi.waitFor(() => expect(install).toHaveBeenCalled());
    const asked = shell.calls.find((c) => c.op === 'dialog.ask');
    expect(asked?.args[0]).toBe('Tesmera v9.9.9 が利用可能です。\n今すぐアップデートしますか？');
    expect(install).toHaveBeenCalledWith(
      expect.objectContaining({ version: '9.9.9' }),
      'settings',
      expect.any(Function),
    );
  });
});
