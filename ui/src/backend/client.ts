// The page's backend client: every call the page makes to the product's backend with the signed-in
// user's ID token. The token is sent only to the configured base address and never put into an
// error text or a log line.
import { BACKEND_BASE_URL } from '../config/services';
import { currentIdToken } from './idToken';
import { type PushOutcome, pushOutcome } from './pushOutcome';
import { type ReadResponse, TIMEOUTS, timedRequest } from './timeouts';

export { pushOutcome, type PushOutcome } from './pushOutcome';

export const SYNC_MEETINGS_MAX_PER_REQUEST = 200;
export const SYNC_FOLDERS_MAX_PER_REQUEST = 500;

type Json = Record<string, unknown>;

export interface AuthorisedRequest {
  method?: string;
  body?: string;
  headers?: Record<string, string>;
  signal?: AbortSignal;
}

/**
 * Base address + `path`. An unset base address or a path that would leave the base origin fails
 * like a network failure, so the token cannot go anywhere else.
 */
function backendUrl(path: string): string {
  const base = BACKEND_BASE_URL;
  if (!base) throw new TypeError('backend address not set');
  if (!path.startsWith('/') || path.startsWith('//')) throw new TypeError('bad backend path');
  const url = base + path;
  if (new URL(url).origin !== base) throw new TypeError('bad backend path');
  return url;
}

function parsed(text: string): unknown {
  return text === '' ? undefined : JSON.parse(text);
}

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Sends one request with the user's token; answers it whatever its status. */
export async function authorisedFetch(
  path: string,
  request: AuthorisedRequest = {},
): Promise<ReadResponse> {
  const token = await currentIdToken();
  if (!token) throw new Error('not-signed-in');
  const headers: Record<string, string> = {};
  for (const [name, value] of Object.entries(request.headers ?? {})) {
    const lower = name.toLowerCase();
    if (lower !== 'content-type' && lower !== 'authorization') headers[name] = value;
  }
  headers['Content-Type'] = 'application/json';
  headers['Authorization'] = `Bearer ${token}`;
  return timedRequest(
    backendUrl(path),
    { method: request.method ?? 'GET', body: request.body, headers, signal: request.signal },
    TIMEOUTS.api,
  );
}

function send(path: string, method: string, body?: unknown): Promise<ReadResponse> {
  return authorisedFetch(path, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
}

const enc = encodeURIComponent;

// ---- synchronisation transport ----
//
// A synchronisation call made for an account (`account`, its uid) goes only under that account's
// token: when another account signed in meanwhile, it is not sent and answers as without a token.
// A long push or pull thus never carries one account's records into another's.

async function syncRead(path: string, account?: string): Promise<unknown> {
  try {
    const token = await currentIdToken(account);
    if (!token) return null;
    const answer = await timedRequest(
      backendUrl(path),
      { method: 'GET', headers: { Authorization: `Bearer ${token}` } },
      TIMEOUTS.syncGet,
    );
    return answer.ok ? (parsed(answer.text) ?? null) : null;
  } catch {
    return null;
  }
}

/** The status the server answered; 0 when nothing was sent (no token), null when no answer came. */
async function syncSend(
  path: string,
  method: string,
  body: unknown,
  account?: string,
): Promise<number | null> {
  const token = await currentIdToken(account);
  if (!token) return 0;
  try {
    const answer = await timedRequest(
      backendUrl(path),
      {
        method,
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify(body),
      },
      TIMEOUTS.syncPut,
    );
    return answer.status;
  } catch {
    return null;
  }
}

async function syncPush(
  path: string,
  method: string,
  body: unknown,
  account?: string,
): Promise<PushOutcome> {
  const status = await syncSend(path, method, body, account);
  return status === null || status === 0 ? 'transient' : pushOutcome(status);
}

export async function syncMeetingsOutcome(
  records: unknown[],
  account?: string,
): Promise<PushOutcome> {
  if (records.length === 0) return 'ok';
  if (records.length > SYNC_MEETINGS_MAX_PER_REQUEST) return 'rejected';
  return syncPush('/api/sync/meetings', 'POST', { meetings: records }, account);
}

export async function syncMeetings(records: unknown[]): Promise<boolean> {
  return (await syncMeetingsOutcome(records)) === 'ok';
}

export interface PullPage {
  meetings: unknown[];
  count: number;
  next_since: string | null;
  next_id: number;
  has_more: boolean;
}

export interface PullRequest {
  since?: string;
  afterId?: number;
  limit?: number;
}

export async function fetchSyncMeetingsPage(
  request: PullRequest = {},
  account?: string,
): Promise<PullPage | null> {
  const query: string[] = [];
  if (request.since) query.push(`since=${enc(request.since)}`);
  if (request.afterId !== undefined && request.afterId > 0)
    query.push(`after_id=${request.afterId}`);
  if (request.limit !== undefined) query.push(`limit=${request.limit}`);
  const body = await syncRead(
    `/api/sync/meetings${query.length ? `?${query.join('&')}` : ''}`,
    account,
  );
  if (!isObject(body) || !Array.isArray(body.meetings)) return null;
  return {
    meetings: body.meetings,
    count: typeof body.count === 'number' ? body.count : body.meetings.length,
    next_since: typeof body.next_since === 'string' ? body.next_since : null,
    next_id: typeof body.next_id === 'number' ? body.next_id : 0,
    has_more: body.has_more === true,
  };
}

/**
 * How a folder push ended: taken, refused (an answer other than 2xx, or nothing sent), or
 * unanswered (the server may have taken it).
 */
export type FolderPushAnswer = 'ok' | 'refused' | 'unanswered';

export async function syncFoldersAnswer(
  entries: unknown[],
  account?: string,
): Promise<FolderPushAnswer> {
  if (entries.length === 0) return 'ok';
  if (entries.length > SYNC_FOLDERS_MAX_PER_REQUEST) return 'refused';
  const status = await syncSend('/api/sync/folders', 'PUT', { folders: entries }, account);
  if (status === null) return 'unanswered';
  return status >= 200 && status <= 299 ? 'ok' : 'refused';
}

export async function syncFolders(entries: unknown[], account?: string): Promise<boolean> {
  return (await syncFoldersAnswer(entries, account)) === 'ok';
}

export async function fetchSyncFolders(account?: string): Promise<unknown[] | null> {
  const body = await syncRead('/api/sync/folders', account);
  return isObject(body) && Array.isArray(body.folders) ? body.folders : null;
}

export interface DictionaryMaps {
  people: Record<string, string>;
  terms: Record<string, string>;
}

export interface DeletedKeys {
  people: string[];
  terms: string[];
}

export async function syncDictionary(
  dictionary: DictionaryMaps,
  deleted?: DeletedKeys,
  account?: string,
): Promise<boolean> {
  const body: Json = { entries: dictionary };
  if (deleted && (deleted.people.length > 0 || deleted.terms.length > 0)) body.deleted = deleted;
  return (await syncPush('/api/sync/dictionary', 'PUT', body, account)) === 'ok';
}

/**
 * The server's dictionary entries; null when it could not be read. A server that holds no
 * dictionary for the account yet (404, or an answer whose `entries` is null or missing) answers
 * empty entries, so that the account's first dictionary is pushed.
 */
export async function fetchSyncDictionary(account?: string): Promise<Json | null> {
  try {
    const token = await currentIdToken(account);
    if (!token) return null;
    const answer = await timedRequest(
      backendUrl('/api/sync/dictionary'),
      { method: 'GET', headers: { Authorization: `Bearer ${token}` } },
      TIMEOUTS.syncGet,
    );
    if (answer.status === 404) return { people: {}, terms: {} };
    if (!answer.ok) return null;
    const body = parsed(answer.text);
    if (!isObject(body)) return null;
    if (body.entries === null || body.entries === undefined) return { people: {}, terms: {} };
    return isObject(body.entries) ? body.entries : null;
  } catch {
    return null;
  }
}

/**
 * What a DELETE of a meeting's server copy answered: "deleted", "absent" (404 or 410: deleted
 * elsewhere before, or not there, which no retry would change) or "failed" (anything else).
 */
export type DeleteOutcome = 'deleted' | 'absent' | 'failed';

export async function deleteSyncMeetingOutcome(clientId: string): Promise<DeleteOutcome> {
  try {
    const answer = await send(`/api/sync/meetings/${enc(clientId)}`, 'DELETE');
    if (answer.ok) return 'deleted';
    return answer.status === 404 || answer.status === 410 ? 'absent' : 'failed';
  } catch {
    return 'failed';
  }
}

/** True once the server holds no live copy: deleted now, or answered 404 or 410. */
export async function deleteSyncMeeting(clientId: string): Promise<boolean> {
  return (await deleteSyncMeetingOutcome(clientId)) !== 'failed';
}

// ---- share links ----

export interface ShareLink {
  token: string;
  url: string;
}

async function shareCall(path: string, method: string, body?: unknown): Promise<unknown> {
  const answer = await send(path, method, body);
  if (answer.status === 409) throw new Error('not-synced');
  if (!answer.ok) throw new Error(`share:${answer.status}`);
  return parsed(answer.text);
}

export async function getShareLink(clientId: string, kind = 'meeting'): Promise<ShareLink | null> {
  try {
    const body = await shareCall(`/api/shares?client_id=${enc(clientId)}&kind=${enc(kind)}`, 'GET');
    if (isObject(body) && typeof body.token === 'string' && typeof body.url === 'string') {
      return { token: body.token, url: body.url };
    }
    return null;
  } catch {
    return null;
  }
}

export async function createShareLink(clientId: string, kind = 'meeting'): Promise<ShareLink> {
  return (await shareCall('/api/shares', 'POST', { client_id: clientId, kind })) as ShareLink;
}

export async function revokeShareLink(token: string): Promise<boolean> {
  try {
    await shareCall(`/api/shares/${enc(token)}`, 'DELETE');
    return true;
  } catch {
    return false;
  }
}

// ---- Notion ----

async function notionCall(path: string, method: string, body?: unknown): Promise<unknown> {
  const answer = await send(path, method, body);
  if (!answer.ok) throw new Error(`notion:${answer.status}`);
  return parsed(answer.text);
}

export function getNotionStatus(): Promise<unknown> {
  return notionCall('/api/notion/status', 'GET');
}

export async function startNotionConnect(): Promise<string> {
  const body = await notionCall('/api/notion/connect', 'POST');
  return (isObject(body) ? body.url : undefined) as string;
}

export async function setNotionAutoExport(on: boolean): Promise<void> {
  await notionCall('/api/notion/settings', 'POST', { auto_export: on });
}

export async function disconnectNotion(): Promise<void> {
  await notionCall('/api/notion/connection', 'DELETE');
}

export function exportToNotion(payload: unknown): Promise<unknown> {
  return notionCall('/api/notion/export', 'POST', payload);
}

// ---- outside AI connections ----

async function oauthCall(path: string, method: string, body?: unknown): Promise<ReadResponse> {
  const answer = await send(path, method, body);
  if (!answer.ok && answer.status !== 404) throw new Error(`oauth:${answer.status}`);
  return answer;
}

function oauthOk(answer: ReadResponse): unknown {
  if (!answer.ok) throw new Error(`oauth:${answer.status}`);
  return parsed(answer.text);
}

export async function getOAuthRequestInfo(id: string): Promise<unknown> {
  const answer = await oauthCall('/api/oauth/requests/info', 'POST', { id });
  return answer.status === 404 ? null : oauthOk(answer);
}

export async function decideOAuthRequest(id: string, approve: boolean): Promise<void> {
  oauthOk(await oauthCall('/api/oauth/requests/decide', 'POST', { id, approve }));
}

export async function listAiConnections(): Promise<unknown[]> {
  const body = oauthOk(await oauthCall('/api/oauth/connections', 'GET'));
  return (isObject(body) ? body.connections : undefined) as unknown[];
}

export async function revokeAiConnection(clientId?: string): Promise<void> {
  const query = clientId !== undefined ? `?client_id=${enc(clientId)}` : '';
  oauthOk(await oauthCall(`/api/oauth/connections${query}`, 'DELETE'));
}
