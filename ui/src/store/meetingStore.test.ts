import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeDataFolder, scriptedShell, useScriptedShell } from '../../tests/support/scriptedShell';
import { setShellAdapter } from '../bridge';
import type { MeetingData } from '../types/records';
import { makeFolderStore } from './folderStore';
import { type Cell, makeReentrantUpdater, MeetingStore } from './meetingStore';

const meeting = (id: string, extra: Partial<MeetingData> = {}): MeetingData => ({
  id,
  title: id,
  date: '2026-12-17T09:00:00+09:00',
  duration: '10:00',
  audioPath: `/out/meeting_${id}.wav`,
  status: 'done',
  participants: [],
  ...extra,
});

const settle = () => vi.runAllTimersAsync();

beforeEach(() => {
  vi.useFakeTimers({ now: 1_800_000_000_000 });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('makeReentrantUpdater', () => {
  it('applies an update issued inside another after it, skips a failing queued one', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const cell: Cell<string[]> = { current: [] };
    const notify = vi.fn();
    const update = makeReentrantUpdater(cell, notify);
    const result = update((list) => {
      expect(update((l) => [...l, 'inner'])).toEqual([]); // queued: the old list comes back
      update(() => {
        throw new Error('bad');
      });
      update((l) => [...l, 'last']);
      return [...list, 'outer'];
    });
    expect(result).toEqual(['outer', 'inner', 'last']);
    expect(notify).toHaveBeenCalledTimes(1);
    expect(notify).toHaveBeenCalledWith(['outer', 'inner', 'last']);
    expect(error).toHaveBeenCalledWith('queued meeting update failed', expect.any(Error));
  });

  it('a failing own update still notifies what its queue changed, then throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const cell: Cell<number[]> = { current: [1] };
    const notify = vi.fn();
    const update = makeReentrantUpdater(cell, notify);
    expect(() =>
      update(() => {
        update((l) => [...l, 2]);
        throw new Error('own');
      }),
    ).toThrow('own');
    expect(cell.current).toEqual([1, 2]);
    expect(notify).toHaveBeenCalledWith([1, 2]);
    // Nothing changed: no notification.
    notify.mockClear();
    expect(() =>
      update(() => {
        throw new Error('again');
      }),
    ).toThrow('again');
    expect(notify).not.toHaveBeenCalled();
  });
});

describe('saves wait for the stored list', () => {
  it.each([
    ['before load_meetings answers', 0],
    ['after load_meetings failed once', 1],
  ])('%s: nothing is saved until a load succeeds; file = new + loaded', async (_name, fails) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const folder = fakeDataFolder({
      meetings: [meeting('a'), meeting('b')],
      folders: [{ id: 'f1', name: 'stored' }],
    });
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let failures = fails;
    const shell = useScriptedShell({
      answers: {
        ...folder.answers,
        load_meetings: {
          run: async () => {
            if (failures-- > 0) throw 'データの読み込みに失敗しました。';
            await gate;
            return folder.meetings;
          },
        },
      },
    });
    const store = new MeetingStore();
    void store.loadMeetings();
    void store.loadFolders();
    if (fails) await settle();
    store.setAndSaveMeetings([meeting('new'), ...store.meetingsCell.current]);
    store.updateAndSave((list) => list.map((m) => ({ ...m, status: 'transcribing' })));
    await settle();
    expect(
      shell.calls.filter((c) => /^save_meeting(s|_changes)$/.test(String(c.args[0]))),
    ).toHaveLength(0);
    release();
    await settle();
    const saves = shell.calls.filter((c) => /^save_meeting(s|_changes)$/.test(String(c.args[0])));
    expect(saves).toHaveLength(1);
    expect(folder.meetings.map((m) => [m.id, m.status])).toEqual([
      ['new', 'transcribing'],
      ['a', 'done'],
      ['b', 'done'],
    ]);
    expect(store.getMeetings().map((m) => m.id)).toEqual(['new', 'a', 'b']);
    expect(store.meetingsLoaded).toBe(true);
  });

  it('folders made before the load go behind the stored ones', async () => {
    const folder = fakeDataFolder({ folders: [{ id: 'f1', name: 'stored' }] });
    useScriptedShell({ answers: folder.answers });
    const store = new MeetingStore();
    const loading = store.loadFolders();
    store.saveFolders([{ id: 'f2', name: 'new' }]);
    await loading;
    await settle();
    expect(folder.folders.map((f) => f.id)).toEqual(['f1', 'f2']);
  });

  it('a normalised load is saved once only when it changed a status', async () => {
    const folder = fakeDataFolder({ meetings: [meeting('a', { status: 'transcribing' })] });
    const shell = useScriptedShell({ answers: folder.answers });
    const store = new MeetingStore({
      normaliseLoadedMeetings: (list) => list.map((m) => ({ ...m, status: 'error' })),
    });
    await store.loadMeetings();
    await settle();
    expect(
      shell.calls.filter((c) => /^save_meeting(s|_changes)$/.test(String(c.args[0]))),
    ).toHaveLength(1);
    expect(folder.meetings[0].status).toBe('error');
  });
});

async function loadedStore(meetings: MeetingData[], options = {}) {
  const folder = fakeDataFolder({
    meetings,
    folders: [
      { id: 'f-sales', name: 'sales' },
      { id: 'f-other', name: 'other' },
    ],
  });
  const shell = scriptedShell({ answers: folder.answers });
  setShellAdapter(shell);
  const store = new MeetingStore(options);
  await store.loadMeetings();
  await store.loadFolders();
  return { folder, shell, store };
}

describe('meeting edits', () => {
  const stored = meeting('m', {
    participants: [{ id: 'SPEAKER_00', name: '佐藤' }],
    audioLayout: 'stereo',
  });
  it.each([
    ['same fields', { notes: undefined }, false],
    ['new participants', { participants: [{ id: 'SPEAKER_00', name: '鈴木' }] }, true],
    ['another audioPath', { audioPath: '/elsewhere.wav', audioLayout: undefined }, false],
  ])('onUpdate with %s', async (_name, change, stamped) => {
    const exported = vi.fn();
    const { folder, store } = await loadedStore([stored], { scheduleAutoExport: exported });
    store.onUpdate({ ...stored, ...change } as MeetingData);
    await settle();
    const saved = folder.meetings[0];
    expect(saved.audioPath).toBe(stored.audioPath);
    expect(saved.audioLayout).toBe('stereo');
    expect(saved.transcriptUpdatedAt).toBe(stamped ? Date.now() : undefined);
    expect(exported).toHaveBeenCalledTimes(stamped ? 1 : 0);
    expect(store.getMeetings()[0]).toEqual(saved);
  });

  it('onCompleteAllTasks ticks open items and writes the summaries it can', async () => {
    const minutes = '## アクションアイテム\n- [ ] **佐藤** 見積もりを送る\n';
    const { shell, store, folder } = await loadedStore([
      meeting('a', { summaryMarkdown: minutes, summaryPath: '/out/summary_1.md' }),
      meeting('b', { summaryMarkdown: minutes }),
      meeting('c', { summaryMarkdown: '## 概要\n' }),
    ]);
    expect(store.onCompleteAllTasks()).toBe(2);
    await settle();
    const summaries = shell.calls.filter((c) => c.args[0] === 'save_summary');
    expect(summaries).toHaveLength(1);
    expect(folder.files.get('/out/summary_1.md')).toContain('- [x] **佐藤**');
    expect(folder.meetings[1].summaryMarkdown).toContain('- [x]');
  });
});

describe('folders', () => {
  it('find-or-create matches a trimmed name ignoring case', async () => {
    const { store } = await loadedStore([]);
    const folders = makeFolderStore(store, { accountUid: () => 'u1', confirmFolderDeletion() {} });
    expect(folders.findOrCreateFolder(' Sales ')?.id).toBe('f-sales');
    const made = folders.findOrCreateFolder(' 新規 ');
    expect(made).toEqual({ id: `folder-${Date.now()}`, name: '新規', accountUid: 'u1' });
  });

  it.each([
    ['yes', [true], true],
    ['the dialog throws', [{ error: 'no window' }], false],
  ])('delete with 3 meetings, %s', async (_name, asks, deleted) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const folder = fakeDataFolder({
      meetings: [1, 2, 3].map((n) => meeting(`m${n}`, { folderId: 'f-sales' })),
      folders: [{ id: 'f-sales', name: 'sales' }],
    });
    const shell = useScriptedShell({ answers: folder.answers, dialogAnswers: { ask: asks } });
    const store = new MeetingStore();
    await store.loadMeetings();
    await store.loadFolders();
    const confirmed = vi.fn();
    const folders = makeFolderStore(store, {
      accountUid: () => undefined,
      confirmFolderDeletion: confirmed,
    });
    expect(await folders.deleteFolder('f-sales')).toBe(deleted);
    await settle();
    expect(shell.calls.find((c) => c.op === 'dialog.ask')?.args).toEqual([
      '議事録 3 件はそのまま残りますが、このプロジェクトへの振り分けは外れます。\n元に戻せません。',
      {
        title: '「sales」を削除しますか？',
        kind: 'warning',
        okLabel: '削除する',
        cancelLabel: 'やめる',
      },
    ]);
    expect(folder.meetings).toHaveLength(3);
    expect(folder.meetings.every((m) => !('folderId' in m))).toBe(deleted);
    expect(folder.folders).toHaveLength(deleted ? 0 : 1);
    expect(confirmed).toHaveBeenCalledTimes(deleted ? 1 : 0);
  });
});
