// @vitest-environment node
// The pull's pure parts: received records as meetings, the plan of one page, its application,
// and the cursor.
import { describe, expect, it } from 'vitest';
import { memoryStorage } from '../../tests/support/memoryStorage';
import type { FolderData, MeetingData } from '../types/records';
import { safeRecordId } from './pull';
import { createPullCursorStore } from './pullCursor';
import { type ReceivedRecord, applyPullPlan, fromSyncRecord, planPull } from './syncRecordMapper';

const T1 = '2026-03-01T10:00:00.000Z';
const T2 = '2026-03-02T10:00:00.000Z';

const local = (id: string, extra: Partial<MeetingData> = {}): MeetingData => ({
  id,
  title: `会議 ${id}`,
  date: '2026-02-01T00:00:00Z',
  duration: '10:00',
  audioPath: `/a/${id}.wav`,
  status: 'done',
  participants: [],
  ...extra,
});
const rec = (client_id: string, extra: ReceivedRecord = {}): ReceivedRecord => ({
  client_id,
  title: `遠隔 ${client_id}`,
  status: 'done',
  updated_at: T2,
  ...extra,
});

describe('fromSyncRecord', () => {
  it.each<[number, string]>([
    [3723.4, '1:02:03'],
    [59.5, '01:00'],
    [-5, '00:00'],
  ])('a phone record of %s s', (seconds, duration) => {
    const m = fromSyncRecord(
      { client_id: 'p1', title: '  ', source_device: 'iphone', duration_sec: seconds },
      { audioPath: '' },
    );
    expect(m).toMatchObject({
      id: 'cloud-p1',
      title: 'iPhone 録音',
      source: 'iphone',
      cloudRecordingId: 'p1',
      recordingType: 'mobile',
      duration,
      audioPath: '',
      status: 'done',
    });
  });

  it('a desktop record: its fields trimmed, unknown values defaulted, no cloud id', () => {
    const now = Date.parse('2026-04-01T00:00:00Z');
    const m = fromSyncRecord(
      {
        client_id: 'd1',
        title: '',
        source_device: 'windows',
        status: 'weird',
        summary_md: ' ## 要約 ',
        folder_id: ' ',
        notes: ' メモ ',
        recording_type: 'online',
        num_speakers: 3,
        updated_at: T1,
      },
      { audioPath: '', transcriptPath: '/o/t.txt' },
      now,
    );
    expect(m).toEqual({
      id: 'd1',
      title: 'タイトル未設定',
      date: '2026-04-01T00:00:00.000Z',
      duration: '00:00',
      audioPath: '',
      status: 'done',
      participants: [],
      source: 'windows',
      transcriptPath: '/o/t.txt',
      summaryMarkdown: '## 要約',
      notes: 'メモ',
      recordingType: 'online',
      numSpeakers: 3,
      syncedUpdatedAt: Date.parse(T1),
    });
    expect(
      fromSyncRecord({ client_id: 'x', source_device: 'linux' }, { audioPath: '' }).source,
    ).toBe('mac');
  });

  it('participants from names and objects', () => {
    const m = fromSyncRecord(
      {
        client_id: 'x',
        participants: ['A', { id: 'x' }, { name: ' ' }, { name: 'B', noName: 'yes' }, 3, null],
      },
      { audioPath: '' },
    );
    expect(m.participants).toEqual([
      { id: 'A', name: 'A', originalName: 'A' },
      { id: 'x', name: 'x', originalName: 'x' },
      { id: 'B', name: 'B', originalName: 'B' },
    ]);
    expect(
      fromSyncRecord(
        { client_id: 'y', participants: [{ id: 'S1', name: '佐藤', noName: true }] },
        { audioPath: '' },
      ).participants,
    ).toEqual([{ id: 'S1', name: '佐藤', originalName: '佐藤', noName: true }]);
  });

  it('safe file ids: plain ids as they are, others marked with a hash of the whole id', () => {
    expect(safeRecordId('20260301_120000')).toBe('20260301_120000');
    expect(safeRecordId('a/b\\c:d é-_9')).toMatch(/^a_b_c_d__-_9-[0-9a-z]+$/);
    expect(safeRecordId('x'.repeat(100))).toMatch(/^x{80}-[0-9a-z]+$/);
  });

  // Two devices' ids that the old names mapped to one file.
  it.each([
    ['a.b', 'a_b'],
    ['a.b', 'a:b'],
    ['x'.repeat(80) + '1', 'x'.repeat(80) + '2'],
  ])('%s and %s get different file names', (one, two) => {
    expect(safeRecordId(one)).not.toBe(safeRecordId(two));
  });
});

describe('planPull', () => {
  const done = { transcriptPath: '/o/t.txt', transcriptUpdatedAt: Date.parse(T1) };

  it.each<[string, MeetingData[], ReceivedRecord, Partial<ReturnType<typeof planPull>>]>([
    [
      'a deleted copy of a local meeting',
      [local('m1')],
      rec('m1', { deleted_at: T2 }),
      { toRemoveIds: ['m1'] },
    ],
    [
      'a deleted copy of a phone meeting',
      [local('cloud-p1', { cloudRecordingId: 'p1' })],
      rec('p1', { deleted_at: T2 }),
      { toRemoveIds: ['cloud-p1'] },
    ],
    ['a deleted record never seen here', [], rec('zz', { deleted_at: T2 }), {}],
    [
      'a deleted copy of a meeting recording here',
      [local('m1', { status: 'recording' })],
      rec('m1', { deleted_at: T2 }),
      { toRemoveLater: ['m1'] },
    ],
    [
      'a local meeting still transcribing',
      [local('m1', { status: 'transcribing' })],
      rec('m1', { transcript: 't' }),
      {},
    ],
    ['a remote error without local copy', [], rec('e1', { status: 'error' }), {}],
    [
      'a remote record without status',
      [],
      rec('n1', { status: undefined }),
      { toAdd: [rec('n1', { status: undefined })] },
    ],
    [
      'no local minutes, the server has a transcript',
      [local('m1')],
      rec('m1', { transcript: 't' }),
      { toFill: [{ id: 'm1', record: rec('m1', { transcript: 't' }) }] },
    ],
    [
      'both have minutes, the server newer',
      [local('m1', done)],
      rec('m1', { summary_md: 's' }),
      { toUpdate: [{ id: 'm1', record: rec('m1', { summary_md: 's' }) }] },
    ],
    [
      'both have minutes, the server older',
      [local('m1', done)],
      rec('m1', { summary_md: 's', updated_at: '2026-01-01T00:00:00Z' }),
      {},
    ],
    [
      'both have minutes, never synced here',
      [local('m1', { summaryMarkdown: 'x' })],
      rec('m1', { summary_md: 's' }),
      {},
    ],
    ['the server has no minutes either', [local('m1')], rec('m1', { transcript: '  ' }), {}],
    ['a blank client id', [], rec(' '), {}],
  ])('%s', (_, meetings, record, expected) => {
    const plan = planPull(meetings, [], [record], null);
    expect(plan).toEqual({
      toAdd: [],
      toRemoveIds: [],
      toRemoveLater: [],
      toFill: [],
      toUpdate: [],
      folderAdds: [],
      folderRemoveIds: [],
      folderRenames: [],
      foldersGone: [],
      ...expected,
    });
  });

  it('folders: received ones and those of added records, once each; deletions of listed ones', () => {
    const folders: FolderData[] = [
      { id: 'f1', name: '既存' },
      { id: 'gone', name: '消' },
    ];
    const plan = planPull(
      [local('m1')],
      folders,
      [
        rec('new1', { folder_id: ' f9 ', folder_name: ' 新案件 ' }),
        rec('new2', { folder_id: 'f9', folder_name: '新案件' }),
        rec('new3', { folder_id: 'f1', folder_name: '既存' }),
        rec('m1', { folder_id: 'f8', folder_name: '無視' }),
      ],
      [
        { client_id: 'f2', name: ' 受信 ' },
        { client_id: 'f3', name: '' },
        { client_id: 'gone', deleted_at: T2 },
        { client_id: 'never', deleted_at: T2 },
      ],
    );
    expect(plan.folderAdds).toEqual([
      { id: 'f2', name: '受信' },
      { id: 'f9', name: '新案件' },
    ]);
    expect(plan.folderRemoveIds).toEqual(['gone']);
    expect(plan.toAdd.map((r) => r.client_id)).toEqual(['new1', 'new2', 'new3']);
  });
});

describe('applyPullPlan', () => {
  const F = (extra: Partial<MeetingData>): MeetingData => ({
    ...local('f'),
    title: '遠隔題',
    participants: [{ id: 'R', name: '遠隔' }],
    transcriptPath: '/o/transcript_sync_x.txt',
    summaryPath: '/o/summary_sync_x.txt',
    summaryMarkdown: '## 遠隔',
    notes: '遠隔メモ',
    folderId: 'f9',
    ...extra,
  });

  it('removes, fills, updates and appends, keeping what each step keeps', () => {
    const meetings = [
      local('gone', { transcriptPath: '/o/keep.txt' }),
      local('fill', { title: '', participants: [{ id: 'L', name: '本人' }], notes: '手元' }),
      local('upd', { title: '手元題', notes: '手元', status: 'done', summaryMarkdown: '## 手元' }),
      local('cloud-p1', { cloudRecordingId: 'p1' }),
    ];
    const out = applyPullPlan(
      meetings,
      ['gone'],
      [{ id: 'fill', meeting: F({}), stamp: 5 }],
      [{ id: 'upd', meeting: F({ title: '', participants: [] }) }],
      [
        { meeting: F({ id: 'new' }), clientId: 'new' },
        { meeting: F({ id: 'new' }), clientId: 'new' },
        { meeting: F({ id: 'cloud-p1' }), clientId: 'p1' },
      ],
    );
    expect(out.map((m) => m.id)).toEqual(['fill', 'upd', 'cloud-p1', 'new']);
    expect(out[0]).toMatchObject({
      title: '遠隔題',
      participants: [{ id: 'L', name: '本人' }],
      notes: '手元',
      summaryMarkdown: '## 遠隔',
      transcriptPath: '/o/transcript_sync_x.txt',
      syncedUpdatedAt: 5,
    });
    expect(out[0]!.folderId).toBeUndefined();
    expect(out[1]).toMatchObject({
      title: '手元題',
      notes: '遠隔メモ',
      folderId: 'f9',
      summaryMarkdown: '## 遠隔',
      audioPath: '/a/upd.wav',
    });
    expect(out[1]!.syncedUpdatedAt).toBeUndefined();
  });
});

describe('pull cursor', () => {
  const UID = 'u1';
  const stored = JSON.stringify({ since: T2, afterId: 42, uid: UID });
  const setUp = (file: string | Error, storage: Record<string, string> = {}) => {
    const calls: [string, unknown][] = [];
    const store = memoryStorage(storage);
    const cursor = createPullCursorStore({
      storage: () => store,
      invoke: <T>(name: string, args?: Record<string, unknown>) => {
        calls.push([name, args]);
        if (name === 'load_sync_cursor')
          return file instanceof Error ? Promise.reject(file) : Promise.resolve(file as T);
        return Promise.reject(new Error('disk full'));
      },
    });
    return { cursor, calls, store };
  };

  it('first use rewinds a day with after id 0; later uses take it as stored', async () => {
    const { cursor } = setUp(stored);
    expect(await cursor.read(UID)).toEqual({ since: '2026-03-01T10:00:00.000Z', afterId: 0 });
    expect(await cursor.read(UID)).toEqual({ since: T2, afterId: 42 });
  });

  it.each<[string, string | Error, Record<string, string>, { since: string; afterId: number }]>([
    [
      'a file of another uid',
      JSON.stringify({ since: T2, afterId: 1, uid: 'u2' }),
      {},
      { since: '', afterId: 0 },
    ],
    ['nothing stored', '{}', {}, { since: '', afterId: 0 }],
    [
      'an unreadable file: the storage key',
      'not json',
      { [`tesmera_server_pull_cursor::${UID}`]: stored },
      { since: T2, afterId: 42 },
    ],
    [
      'a failing read: the storage key',
      new Error('x'),
      { [`tesmera_server_pull_cursor::${UID}`]: stored },
      { since: T2, afterId: 42 },
    ],
    ['a file without since', JSON.stringify({ uid: UID }), {}, { since: '', afterId: 0 }],
  ])('%s', async (_, file, storage, expected) => {
    const { cursor } = setUp(file, storage);
    await cursor.read(UID); // spends the rewind
    expect(await cursor.read(UID)).toEqual(expected);
  });

  it('writes both copies in the order since, afterId, uid; a failed file write is ignored', async () => {
    const { cursor, calls, store } = setUp('{}');
    await cursor.write(UID, { since: T1, afterId: 7 });
    const content = `{"since":"${T1}","afterId":7,"uid":"u1"}`;
    expect(calls.at(-1)).toEqual(['save_sync_cursor', { content }]);
    expect(store.getItem(`tesmera_server_pull_cursor::${UID}`)).toBe(content);
  });
});
