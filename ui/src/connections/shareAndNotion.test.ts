// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeBackend, startFakeBackend } from '../../tests/fakes/backend.mjs';
import { scriptedShell } from '../../tests/support/scriptedShell';
import { resetAuthConfigStateForTests } from '../backend/authConfig';
import { setShellAdapter } from '../bridge';
import { loadServices } from '../config/services';
import { setIdentityKit } from '../identity';
import { scriptedIdentity } from '../identity/scriptedIdentity';
import type { MeetingData } from '../types/records';
import {
  buildNotionPayload,
  clearNotionState,
  durationSeconds,
  getNotionState,
  meetingStartIso,
  NOTION_STATE_TTL_MS,
} from './notion';
import { SHARE_TEXTS, shareMeeting, shareProject } from './shareLinks';

const meeting = (over: Partial<MeetingData> = {}): MeetingData => ({
  id: 'm1',
  title: '定例',
  date: '',
  duration: '',
  audioPath: '/a.wav',
  status: 'done',
  participants: [],
  summaryMarkdown: '## 要約',
  ...over,
});

describe('Notion payload', () => {
  it('keeps each real participant once, trimmed, in first-seen order', () => {
    const participants = ['SPEAKER_01', '田中', ' 田中 ', '', 'SPEAKER_x', '佐藤'].map(
      (name, i) => ({
        id: `p${i}`,
        name,
      }),
    );
    const payload = buildNotionPayload(meeting({ participants, folderId: 'f1' }), [
      { id: 'f1', name: '案件A' },
    ]);
    expect(payload.participants).toEqual(['田中', 'SPEAKER_x', '佐藤']);
    expect(payload.project).toBe('案件A');
    expect(payload.client_id).toBe('m1');
    expect(buildNotionPayload(meeting({ folderId: 'gone' }), []).project).toBeNull();
  });

  it.each([
    ['1:02:03', 3723],
    [' 12:30 ', 750],
    ['45', null],
    ['1:x', null],
    ['1:2:3:4', null],
    ['-1:00', null],
    ['', null],
  ])('duration %j gives %j seconds', (duration, seconds) => {
    expect(durationSeconds(duration)).toBe(seconds);
  });

  it.each([
    [{ id: '1700000000000', date: '2025-03-04T10:00:00Z' }, new Date(1700000000000).toISOString()],
    [{ id: 'x', date: '2025-03-04T10:00:00Z' }, '2025-03-04T10:00:00.000Z'],
    [{ id: 'x', date: '2025-03-04' }, new Date(2025, 2, 4).toISOString()],
    [{ id: 'x', date: 'T-nonsense' }, null],
    [{ id: 'x', date: '' }, null],
  ])('start of %j', (m, expected) => {
    expect(meetingStartIso(m)).toBe(expected);
  });
});

describe('against the backend', () => {
  let fake: FakeBackend;
  const USER = { uid: 'u1', email: 'u1@example.com' };

  beforeAll(async () => {
    fake = await startFakeBackend();
  });
  afterAll(() => fake.close());

  beforeEach(() => {
    setShellAdapter(scriptedShell({ config: { backendUrl: fake.origin } }));
    loadServices();
    const kit = scriptedIdentity({ user: USER, token: { token: fake.issueToken(USER.uid) } });
    kit.initialise();
    setIdentityKit(kit);
    resetAuthConfigStateForTests();
    clearNotionState();
    fake.reset();
  });
  afterEach(() => {
    vi.useRealTimers();
    setIdentityKit(undefined);
  });

  const calls = () =>
    fake.requests.filter((r) => r.path !== '/api/auth-config').map((r) => `${r.method} ${r.path}`);

  it('a meeting never pushed is pushed (one record), then linked; the link is found next time', async () => {
    const first = await shareMeeting(meeting(), []);
    expect(calls()).toEqual(['GET /api/shares', 'POST /api/sync/meetings', 'POST /api/shares']);
    const pushed = JSON.parse(fake.requests.find((r) => r.path === '/api/sync/meetings')!.body);
    expect(pushed.meetings).toHaveLength(1);
    expect(pushed.meetings[0]).toMatchObject({
      client_id: 'm1',
      title: '定例',
      summary_md: '## 要約',
    });
    expect('link' in first && first.link.url).toMatch(/\/s\//);
    fake.requests.length = 0;
    expect(await shareMeeting(meeting(), [])).toEqual(first);
    expect(calls()).toEqual(['GET /api/shares']);
  });

  it.each([
    ['the push fails', 'POST /api/sync/meetings', 500, SHARE_TEXTS.syncFailed],
    ['the server does not have it', 'POST /api/shares', 409, SHARE_TEXTS.notSynced],
    ['making the link fails', 'POST /api/shares', 500, SHARE_TEXTS.createFailed],
  ])('when %s the popover says so', async (_, route, status, text) => {
    fake.route(route, { status, body: {} });
    expect(await shareMeeting(meeting(), [])).toEqual({ error: text });
    if (route.includes('sync')) expect(calls()).not.toContain('POST /api/shares');
  });

  it.each([
    ['read', { value: '田中: 予算' }, { value: true }, '田中: 予算'],
    ['gone for good', { error: 'ファイルがありません' }, { value: false }, undefined],
    ['there but unreadable', { error: '読み込みに失敗しました' }, { value: true }, 'no push'],
  ])(
    'a transcript %s: pushed with it, without it, or not at all',
    async (_, read, exists, sent) => {
      setShellAdapter(
        scriptedShell({
          config: { backendUrl: fake.origin },
          answers: { read_transcript: read, file_exists: exists },
        }),
      );
      const outcome = await shareMeeting(meeting({ transcriptPath: '/t.txt' }), []);
      const push = fake.requests.find((r) => r.path === '/api/sync/meetings');
      if (sent === 'no push') {
        expect(outcome).toEqual({ error: SHARE_TEXTS.syncFailed });
        expect(push).toBeUndefined();
        return;
      }
      expect('link' in outcome).toBe(true);
      expect(JSON.parse(push!.body).meetings[0].transcript).toBe(sent);
    },
  );

  it('a project is pushed as its id and name, then linked as a folder', async () => {
    const outcome = await shareProject({ id: 'f1', name: '案件A', accountUid: 'u1' });
    expect(calls()).toEqual(['GET /api/shares', 'PUT /api/sync/folders', 'POST /api/shares']);
    const folders = JSON.parse(fake.requests.find((r) => r.path === '/api/sync/folders')!.body);
    expect(folders).toEqual({ folders: [{ client_id: 'f1', name: '案件A' }] });
    const made = JSON.parse(
      fake.requests.find((r) => r.method === 'POST' && r.path === '/api/shares')!.body,
    );
    expect(made).toEqual({ client_id: 'f1', kind: 'folder' });
    expect('link' in outcome).toBe(true);
  });

  it('the Notion state is cached for 5 minutes, asked again when forced, none while the flag is off', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const statusAsks = () => fake.requests.filter((r) => r.path === '/api/notion/status').length;
    fake.authConfig = { auth_required: false, share_links: true, notion_export: true };
    expect(await getNotionState()).toMatchObject({ connected: false, database_url: '' });
    vi.setSystemTime(Date.now() + NOTION_STATE_TTL_MS - 1);
    await getNotionState();
    expect(statusAsks()).toBe(1);
    await getNotionState(true);
    expect(statusAsks()).toBe(2);

    resetAuthConfigStateForTests();
    clearNotionState();
    fake.authConfig = { auth_required: false };
    expect(await getNotionState()).toBeNull();
    expect(await getNotionState()).toBeNull();
    expect(statusAsks()).toBe(2);
    expect(fake.requests.filter((r) => r.path === '/api/auth-config')).toHaveLength(2);
  });
});
