// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend } from '../../tests/fakes/backend.mjs';
import { scriptedShell } from '../../tests/support/scriptedShell';
import { setShellAdapter } from '../bridge';
import { loadServices } from '../config/services';
import { setIdentityKit } from '../identity';
import { scriptedIdentity, type ScriptedIdentity } from '../identity/scriptedIdentity';
import {
  authConfigNeedsRefresh,
  fetchAuthConfig,
  fetchServerFlag,
  probeGateLifted,
  refreshAuthConfigForSignedInUser,
  resetAuthConfigCache,
  resetAuthConfigStateForTests,
} from './authConfig';
import * as client from './client';
import { currentIdToken } from './idToken';

let fake: FakeBackend;
let kit: ScriptedIdentity;
let token: string;

const USER = { uid: 'u1', email: 'u1@example.com' };

function signedIn(extra: Parameters<typeof scriptedIdentity>[0] = {}): ScriptedIdentity {
  const k = scriptedIdentity({ user: USER, token: { token }, ...extra });
  k.initialise();
  setIdentityKit(k);
  return k;
}

function shell(label = 'main') {
  setShellAdapter(scriptedShell({ label, config: { backendUrl: fake.origin } }));
  loadServices();
}

const requestsTo = (path: string) => fake.requests.filter((r) => r.path === path);

beforeAll(async () => {
  fake = await startFakeBackend();
});
afterAll(() => fake.close());

beforeEach(() => {
  shell();
  token = fake.issueToken(USER.uid, USER.email);
  kit = signedIn();
  resetAuthConfigStateForTests();
  fake.reset();
});

afterEach(() => {
  vi.useRealTimers();
  setIdentityKit(undefined);
});

describe('backend operations against the fake', () => {
  it('answers each call from the account state, with the token and compact JSON', async () => {
    const record = { client_id: 'm1', updated_at: '2026-01-01T00:00:00Z', title: '会議' };
    expect(await client.syncMeetingsOutcome([record])).toBe('ok');
    const push = requestsTo('/api/sync/meetings')[0];
    expect(push.body).toBe(JSON.stringify({ meetings: [record] }));
    expect(push.headers.authorization).toBe(`Bearer ${token}`);
    expect(push.headers['content-type']).toBe('application/json');

    const page = await client.fetchSyncMeetingsPage({ limit: 10 });
    expect(page).toEqual({
      meetings: [record],
      count: 1,
      // The server's own cursor text, passed on as it came.
      next_since: fake.state('u1').meetings.get('m1')!.changed_at,
      next_id: 1,
      has_more: false,
    });

    const link = await client.createShareLink('m1');
    expect(await client.getShareLink('m1')).toEqual(link);
    expect(await client.revokeShareLink(link.token)).toBe(true);
    expect(await client.getShareLink('m1')).toBeNull();

    expect(await client.syncFolders([{ client_id: 'f1', name: 'A', deleted_at: null }])).toBe(true);
    expect(await client.fetchSyncFolders()).toEqual([
      { client_id: 'f1', name: 'A', deleted_at: null },
    ]);

    await client.syncDictionary({ people: { たなか: '田中' }, terms: { x: 'X', y: 'Y' } });
    await client.syncDictionary({ people: {}, terms: {} }, { people: [], terms: ['y'] });
    expect(JSON.parse(requestsTo('/api/sync/dictionary')[0].body)).not.toHaveProperty('deleted');
    expect(await client.fetchSyncDictionary()).toEqual({
      people: { たなか: '田中' },
      terms: { x: 'X' },
    });

    expect(await client.deleteSyncMeeting('m1')).toBe(true);
    // Deleted already (404): nothing is left to delete.
    expect(await client.deleteSyncMeeting('m1')).toBe(true);

    expect(await client.startNotionConnect()).toMatch(/^https:/);
    await client.setNotionAutoExport(true);
    expect(await client.getNotionStatus()).toEqual({ connected: false, auto_export: true });
    await expect(client.exportToNotion({ title: 't' })).rejects.toThrow(/^notion:400$/);
    await client.disconnectNotion();

    expect(await client.getOAuthRequestInfo('req-1')).toMatchObject({ id: 'req-1' });
    await client.decideOAuthRequest('req-1', true);
    await expect(client.decideOAuthRequest('req-1', true)).rejects.toThrow(/^oauth:404$/);
    expect(await client.listAiConnections()).toHaveLength(1);
    await client.revokeAiConnection('ai-client-1');
    expect(await client.listAiConnections()).toEqual([]);
  });

  it.each([
    ['createShareLink 409', () => client.createShareLink('unknown'), undefined, 'not-synced'],
    [
      'createShareLink 500',
      () => client.createShareLink('m1'),
      ['POST /api/shares', { status: 500 }],
      'share:500',
    ],
    [
      'getShareLink without url',
      () => client.getShareLink('m1'),
      ['GET /api/shares', { status: 200, body: { token: 't' } }],
      { value: null },
    ],
    ['revokeShareLink 404', () => client.revokeShareLink('nope'), undefined, { value: false }],
    [
      'getOAuthRequestInfo 404',
      () => client.getOAuthRequestInfo('nope'),
      undefined,
      { value: null },
    ],
    [
      'listAiConnections 503',
      () => client.listAiConnections(),
      ['GET /api/oauth/connections', { status: 503 }],
      'oauth:503',
    ],
  ] as const)('%s', async (_name, call, route, expected) => {
    if (route) fake.route(route[0], route[1]);
    if (typeof expected === 'string')
      await expect(call()).rejects.toThrow(new RegExp(`^${expected}$`));
    else expect(await call()).toEqual(expected.value);
  });

  it('encodes data in paths and queries', async () => {
    await client.deleteSyncMeeting('a/b c');
    await client.getShareLink('a/b c', 'meeting&x');
    const urls = fake.requests.map((r) => r.url);
    expect(urls).toEqual([
      '/api/sync/meetings/a%2Fb%20c',
      '/api/shares?client_id=a%2Fb%20c&kind=meeting%26x',
    ]);
  });

  it('fails every authorised call without a token, and sends nothing', async () => {
    kit.script.token = 'none';
    await expect(client.getNotionStatus()).rejects.toThrow(/^not-signed-in$/);
    expect(await client.deleteSyncMeeting('m1')).toBe(false);
    expect(await client.syncMeetingsOutcome([{ client_id: 'm1' }])).toBe('transient');
    expect(await client.fetchSyncFolders()).toBeNull();
    expect(fake.requests).toEqual([]);
  });

  it('sends nothing when the base address is not a checked origin', async () => {
    for (const backendUrl of [`${fake.origin}/`, 'http://example.com', 'https://x.test/api']) {
      setShellAdapter(scriptedShell({ config: { backendUrl } }));
      loadServices();
      await expect(client.getNotionStatus()).rejects.toThrow(TypeError);
      expect(await client.fetchSyncFolders()).toBeNull();
    }
    expect(fake.requests).toEqual([]);
  });
});

describe('synchronisation transport', () => {
  it.each([
    [201, 'ok'],
    [401, 'transient'],
    [429, 'transient'],
    [500, 'server_error'],
    [400, 'rejected'],
  ] as const)('push answered %i is %s', async (status, outcome) => {
    fake.route('POST /api/sync/meetings', { status });
    expect(await client.syncMeetingsOutcome([{ client_id: 'm1' }])).toBe(outcome);
  });

  it('sends nothing for an empty or oversized push', async () => {
    const many = Array.from({ length: 201 }, (_, i) => ({ client_id: `m${i}` }));
    expect(await client.syncMeetingsOutcome([])).toBe('ok');
    expect(await client.syncMeetingsOutcome(many)).toBe('rejected');
    expect(await client.syncMeetingsOutcome(many.slice(0, 200))).toBe('ok');
    expect(await client.syncFolders([])).toBe(true);
    expect(
      await client.syncFolders(Array.from({ length: 501 }, (_, i) => ({ client_id: `${i}` }))),
    ).toBe(false);
    expect(requestsTo('/api/sync/meetings')).toHaveLength(1);
    expect(requestsTo('/api/sync/folders')).toHaveLength(0);
  });

  it.each([
    [{ since: '', afterId: 0, limit: 100 }, '/api/sync/meetings?limit=100'],
    [{}, '/api/sync/meetings'],
    [
      { since: '2026-01-01T00:00:00+09:00', afterId: 7, limit: 2 },
      '/api/sync/meetings?since=2026-01-01T00%3A00%3A00%2B09%3A00&after_id=7&limit=2',
    ],
  ])('page query of %j is %s', async (request, url) => {
    await client.fetchSyncMeetingsPage(request);
    expect(fake.requests.map((r) => r.url)).toEqual([url]);
    expect(fake.requests[0].headers['content-type']).toBeUndefined();
  });

  it('pages meetings by update time and id', async () => {
    const records = ['c', 'a', 'b'].map((id) => ({ client_id: id, updated_at: '2026-01-02' }));
    await client.syncMeetingsOutcome([{ client_id: 'z', updated_at: '2026-01-01' }, ...records]);
    const first = await client.fetchSyncMeetingsPage({ limit: 2 });
    expect(first?.has_more).toBe(true);
    const second = await client.fetchSyncMeetingsPage({
      since: first!.next_since!,
      afterId: first!.next_id,
      limit: 2,
    });
    expect(
      [...first!.meetings, ...second!.meetings].map((m) => (m as { client_id: string }).client_id),
    ).toEqual(['z', 'c', 'a', 'b']);
    expect(second?.has_more).toBe(false);
  });

  it.each([
    ['a 500', { status: 500 }],
    ['no meetings array', { status: 200, body: { meetings: {} } }],
    ['a dropped connection', { drop: true }],
  ])('a read with %s answers none', async (_name, route) => {
    fake.route('GET /api/sync/meetings', route);
    expect(await client.fetchSyncMeetingsPage({})).toBeNull();
  });
});

describe('server configuration', () => {
  it('counts only exact true, and never keeps a failure', async () => {
    fake.authConfig = {
      auth_required: 'true',
      share_links: true,
      notion_export: 1,
      remote_mcp: true,
    };
    const config = await fetchAuthConfig();
    expect(config.auth_required).toBe(false);
    expect(await fetchServerFlag('notion_export')).toBe(false);
    expect(await fetchServerFlag('remote_mcp')).toBe(true);
    expect(requestsTo('/api/auth-config')).toHaveLength(1);

    resetAuthConfigCache();
    fake.route('GET /api/auth-config', { status: 500 });
    expect(await fetchAuthConfig()).toMatchObject({ share_links: false, flags: {} });
    fake.routes.clear();
    expect((await fetchAuthConfig()).share_links).toBe(true);
    expect(requestsTo('/api/auth-config')).toHaveLength(3);
  });

  it('shares one running fetch and sends the headers', async () => {
    const [a, b] = await Promise.all([fetchAuthConfig(), fetchAuthConfig()]);
    expect(a).toBe(b);
    const sent = requestsTo('/api/auth-config');
    expect(sent).toHaveLength(1);
    expect(sent[0].headers).toMatchObject({
      'x-tesmera-platform': 'windows',
      'x-tesmera-gate-capable': '1',
      'x-tesmera-version': '0.4.100',
      authorization: `Bearer ${token}`,
    });
    expect(authConfigNeedsRefresh()).toBe(false);
  });

  it('waits at most 3 s for the sign-in state, then asks unauthed', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    kit = signedIn({ reportAfterMs: 'never' });
    kit.script.token = 'none';
    const answer = fetchAuthConfig();
    await vi.advanceTimersByTimeAsync(2_999);
    expect(kit.calls.map((c) => c.op)).not.toContain('idToken');
    await vi.advanceTimersByTimeAsync(1);
    const sent = await fake.waitForRequest((r) => r.path === '/api/auth-config');
    expect(sent.headers.authorization).toBeUndefined();
    await answer;
    expect(authConfigNeedsRefresh()).toBe(true);
  });

  it('leaves the version header out when the shell has none', async () => {
    shell('dictation-overlay');
    await fetchAuthConfig();
    expect(requestsTo('/api/auth-config')[0].headers).not.toHaveProperty('x-tesmera-version');
  });

  it('refreshes only with a token, asks anew after a reset, and probes beside the cache', async () => {
    kit.script.token = 'none';
    await fetchAuthConfig();
    expect(await refreshAuthConfigForSignedInUser()).toBeNull();
    expect(authConfigNeedsRefresh()).toBe(true);
    await fetchAuthConfig();
    expect(requestsTo('/api/auth-config')).toHaveLength(2); // the cache was kept

    kit.script.token = { token };
    expect(await refreshAuthConfigForSignedInUser()).toMatchObject({ share_links: true });
    expect(authConfigNeedsRefresh()).toBe(false);
    expect(await refreshAuthConfigForSignedInUser()).toBeNull();
    expect(requestsTo('/api/auth-config')).toHaveLength(3);

    fake.authConfig = { auth_required: true };
    expect(await probeGateLifted()).toBeNull();
    fake.authConfig = { auth_required: false };
    expect(await probeGateLifted()).toBe(false);
    expect(authConfigNeedsRefresh()).toBe(false);
    expect((await fetchAuthConfig()).share_links).toBe(true); // still the cached answer

    kit.setUser(null);
    resetAuthConfigCache();
    await fetchAuthConfig();
    const last = requestsTo('/api/auth-config').at(-1)!;
    expect(last.headers.authorization).toBeUndefined();
    expect(requestsTo('/api/auth-config')).toHaveLength(6);
  });
});

// Timers the client set and neither cleared nor saw fire (the HTTP stack keeps its own tick).
function trackClientTimers(): Set<unknown> {
  const live = new Set<unknown>();
  const set = globalThis.setTimeout;
  const clear = globalThis.clearTimeout;
  vi.spyOn(globalThis, 'setTimeout').mockImplementation(((
    fn: (...a: unknown[]) => void,
    ms?: number,
    ...args: unknown[]
  ) => {
    const frames = (new Error().stack ?? '').split('\n').slice(2);
    const caller = frames.find((f) => !f.includes('node_modules')) ?? '';
    const own = /[\\/]src[\\/](backend|identity)[\\/]/.test(caller);
    const id = set(() => {
      live.delete(id);
      fn(...args);
    }, ms);
    if (own) live.add(id);
    return id;
  }) as typeof setTimeout);
  vi.spyOn(globalThis, 'clearTimeout').mockImplementation((id) => {
    live.delete(id);
    clear(id);
  });
  return live;
}

describe('time limits', () => {
  it('clears its timers when requests settle in time', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const ownTimers = trackClientTimers();
    await client.syncMeetingsOutcome([{ client_id: 'm1' }]);
    await client.fetchSyncFolders();
    await client.getNotionStatus();
    await fetchAuthConfig();
    expect(ownTimers.size).toBe(0);
  });

  it.each([
    ['token', 10_000, undefined, () => currentIdToken(), { value: null }],
    ['api', 30_000, 'GET /api/notion/status', () => client.getNotionStatus(), 'rejects'],
    ['syncGet', 60_000, 'GET /api/sync/folders', () => client.fetchSyncFolders(), { value: null }],
    [
      'syncPut',
      300_000,
      'POST /api/sync/meetings',
      () => client.syncMeetingsOutcome([{ client_id: 'm1' }]),
      { value: 'transient' },
    ],
  ] as const)('a hanging %s gives up after %i ms', async (_name, ms, route, call, expected) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const ownTimers = trackClientTimers();
    if (route) fake.route(route, { hang: true });
    else kit.script.token = 'hang';
    let settled = false;
    const result = call();
    result.then(
      () => (settled = true),
      () => (settled = true),
    );
    if (route) {
      const path = route.split(' ')[1];
      await fake.waitForRequest((r) => r.path === path);
    }
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    if (expected === 'rejects') await expect(result).rejects.toThrow();
    else expect(await result).toEqual(expected.value);
    expect(ownTimers.size).toBe(0);
  });
});
