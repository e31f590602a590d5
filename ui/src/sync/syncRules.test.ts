// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { MeetingData } from '../types/records';
import { memoryStorage } from '../../tests/support/memoryStorage';
import { migrateLegacyKey, readTextMap } from './accountScopedStorage';
import { diffFolders, pruneFolderMap } from './folderPush';
import { syncBackoffMs } from './meetingPush';
import { pendingDeleteRetryAt } from './pendingDeletes';
import { hashString, meetingSignature } from './signatures';
import { durationSecondsOf, recordedAtOf } from './syncRecordMapper';
import { belongsToAccount, pushedCounts, syncOwnerFor } from './syncOwner';

const MIN = 60_000;

it('hashString', () => {
  expect(hashString('')).toBe('45h');
  expect(hashString('abc')).toBe('3772q3');
});

describe('meetingSignature', () => {
  const base: MeetingData = {
    id: 'm1',
    title: '定例',
    date: '2025-01-02',
    duration: '30:00',
    audioPath: '/a.wav',
    status: 'done',
    participants: [{ id: 'SPEAKER_00', name: '佐藤' }],
    summaryMarkdown: '## 要約',
    folderId: 'f1',
    notes: 'メモ',
    transcriptPath: '/t.txt',
    transcriptUpdatedAt: 1,
    numSpeakers: 2,
  };
  const sig = meetingSignature(base);
  it.each<[string, Partial<MeetingData>]>([
    ['status', { status: 'error' }],
    ['title', { title: '別' }],
    ['summary', { summaryMarkdown: '## 別' }],
    ['participant name', { participants: [{ id: 'SPEAKER_00', name: '鈴木' }] }],
    ['noName', { participants: [{ id: 'SPEAKER_00', name: '佐藤', noName: true }] }],
    ['folder', { folderId: 'f2' }],
    ['duration', { duration: '31:00' }],
    ['notes', { notes: '' }],
    ['transcript path', { transcriptPath: '/u.txt' }],
    ['transcriptUpdatedAt', { transcriptUpdatedAt: 2 }],
    ['numSpeakers', { numSpeakers: 3 }],
  ])('changes with %s', (_, change) => {
    expect(meetingSignature({ ...base, ...change })).not.toBe(sig);
  });
  it('does not change with what it leaves out', () => {
    expect(meetingSignature({ ...base, syncedUpdatedAt: 99, audioPath: '/b.wav' })).toBe(sig);
  });
});

describe('records', () => {
  const now = Date.parse('2030-05-06T07:08:09.000Z');
  it.each<[Pick<MeetingData, 'id' | 'date'>, string]>([
    [{ id: '20250102_030405', date: '' }, '2025-01-01T18:04:05.000Z'],
    [{ id: '1735787045123', date: '' }, '2025-01-02T03:04:05.123Z'],
    [{ id: 'abc', date: '2025-03-04T05:06:07Z' }, '2025-03-04T05:06:07.000Z'],
    [{ id: 'abc', date: 'きのう' }, '2030-05-06T07:08:09.000Z'],
  ])('recordedAtOf %o', (meeting, want) => {
    expect(recordedAtOf(meeting, now)).toBe(want);
  });
  it.each([
    ['1:02:03', 3723],
    ['2:03', 123],
    ['45', 45],
    ['a:1', 0],
    ['', 0],
  ])('durationSecondsOf %s', (text, want) => {
    expect(durationSecondsOf(text)).toBe(want);
  });
});

it('back-off of the pushes and of the pending-delete queue', () => {
  expect([1, 2, 3, 4, 5, 6, 7].map((n) => syncBackoffMs(n) / MIN)).toEqual([
    5, 10, 20, 40, 60, 60, 60,
  ]);
  expect([0, 1, 2, 3, 4, 5].map((n) => pendingDeleteRetryAt(1000, n))).toEqual([
    0,
    1000 + MIN,
    1000 + 5 * MIN,
    1000 + 15 * MIN,
    1000 + 60 * MIN,
    1000 + 60 * MIN,
  ]);
});

describe('account scoping and ownership', () => {
  it('tolerates unreadable values and moves the legacy key once', () => {
    const s = memoryStorage({
      tesmera_server_synced: '{"a":"1"}',
      'tesmera_server_synced::u2': '[1,2]',
      bad: 'not json',
    });
    expect(readTextMap(s, 'bad').size).toBe(0);
    expect(readTextMap(s, 'tesmera_server_synced::u2').size).toBe(0);
    expect(migrateLegacyKey(s, 'tesmera_server_synced', '')).toBe(false);
    expect(migrateLegacyKey(s, 'tesmera_server_synced', 'u1')).toBe(true);
    expect(s.data.get('tesmera_server_synced::u1')).toBe('{"a":"1"}');
    expect(s.data.has('tesmera_server_synced')).toBe(false);
    expect(migrateLegacyKey(s, 'tesmera_server_synced', 'u1')).toBe(false);
  });

  it('syncOwnerFor: the stored owner wins, else the account that pushed most, decided once', () => {
    const s = memoryStorage({
      'tesmera_server_synced::a': '{"1":"x"}',
      'tesmera_server_synced::b': '{"1":"x","2":"y"}',
      'tesmera_server_synced::c': 'garbage',
    });
    expect(pushedCounts(s)).toEqual([
      ['a', 1],
      ['b', 2],
    ]);
    expect(syncOwnerFor(s, '', 'a', pushedCounts(s))).toBeUndefined();
    expect(syncOwnerFor(s, '/d1', 'a', pushedCounts(s))).toBe('b');
    expect(syncOwnerFor(s, '/d1', 'a', [['a', 9]])).toBe('b');
    expect(syncOwnerFor(s, '/d2', 'z', [])).toBe('z');
    s.data.set('tesmera_sync_owner::/d3', 'stored');
    expect(syncOwnerFor(s, '/d3', 'a', pushedCounts(s))).toBe('stored');
    expect(belongsToAccount({ accountUid: 'a' }, 'a', 'b')).toBe(true);
    expect(belongsToAccount({ accountUid: 'x' }, 'a', 'a')).toBe(false);
    expect(belongsToAccount({}, 'a', 'a')).toBe(true);
    expect(belongsToAccount({}, 'a', undefined)).toBe(false);
  });
});

describe('diffFolders', () => {
  const folder = (id: string, name = id) => ({ id, name });
  const mapOf = (ids: string[]) => new Map(ids.map((id) => [id, hashString(id)]));
  const confirmedOf = (ids: string[]) => new Map(ids.map((id) => [id, 1]));
  const gone = ['g1', 'g2', 'g3', 'g4', 'g5', 'g6'];

  it.each<[string, string[], string[], string[], boolean, string[]]>([
    ['5 vanished, none confirmed', ['keep'], gone.slice(0, 5), [], true, []],
    ['5 vanished, 2 confirmed', ['keep'], gone.slice(0, 5), ['g2', 'g4'], true, ['g2', 'g4']],
    ['6 vanished, 6 confirmed', ['keep'], gone, gone, false, ['g1', 'g2', 'g3', 'g4']],
    ['no local folder, 2 unconfirmed', [], gone.slice(0, 2), [], true, []],
    ['1 vanished, unconfirmed', ['keep'], ['g1'], [], false, ['g1']],
    ['deleted here, its push never answered', ['keep'], [], ['g1'], false, ['g1']],
  ])('%s', (_, local, vanished, confirmed, suppressed, removed) => {
    const diff = diffFolders(
      local.map((id) => folder(id)),
      mapOf([...local, ...vanished]),
      confirmedOf(confirmed),
    );
    expect(diff.removed.map((r) => r.client_id)).toEqual(removed);
    expect(diff.suppressed).toBe(suppressed);
    expect(diff.changed).toEqual([]);
  });

  it('changed names and new folders; prune keeps local and confirmed entries', () => {
    const map = mapOf(['a', 'b', 'old', 'confirmed']);
    const diff = diffFolders([folder('a'), folder('b', '改名'), folder('new')], map, new Map());
    expect(diff.changed).toEqual([
      { client_id: 'b', name: '改名' },
      { client_id: 'new', name: 'new' },
    ]);
    expect([...pruneFolderMap(map, [folder('a')], confirmedOf(['confirmed'])).keys()]).toEqual([
      'a',
      'confirmed',
    ]);
  });
});
