// A stand-in for the product's backend and the identity service, on 127.0.0.1, for the page's
// tests. It speaks the identity service's REST calls as the web kit makes them in emulator mode
// and the backend paths the page calls, over in-memory state. Every request is recorded raw;
// any route can be scripted to answer another status or body, to wait, to hang or to drop.
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';

const ID_PREFIX = '/identitytoolkit.googleapis.com/v1/accounts:';
const TOKEN_PATH = '/securetoken.googleapis.com/v1/token';

const b64url = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');

function jsonAnswer(res, status, body, extraHeaders = {}) {
  const text = body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', ...extraHeaders });
  res.end(text);
}

function corsHeaders(req) {
  return {
    'Access-Control-Allow-Origin': req.headers.origin ?? '*',
    'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*',
    'Access-Control-Max-Age': '600',
    Vary: 'Origin',
  };
}

function userState() {
  return {
    meetings: new Map(), // client_id -> {id, record}
    folders: new Map(), // client_id -> entry
    dictionary: { people: {}, terms: {} },
    shares: new Map(), // token -> {client_id, kind}
    notion: { connected: false, auto_export: false },
    connections: [{ client_id: 'ai-client-1', name: 'Assistant' }],
  };
}

// The fake's state and its answers, shared by the server and the in-process `handle`.
function buildFake(options) {
  const apiKey = options.apiKey ?? 'AIzaFakeKeyForTesmeraTests-0123456789ab'.slice(0, 39);
  const authDomain = options.authDomain ?? 'tesmera-test.example.com';
  const siteUrl = options.siteUrl ?? 'https://tesmera.example.com';

  const fake = {
    apiKey,
    authDomain,
    origin: '',
    tokenLifetimeSec: options.tokenLifetimeSec ?? 3600,
    /** Every request as received: method, url (path and query), headers, body text. */
    requests: [],
    /** Sign-in mails: {email, link, continueUrl, canHandleCodeInApp}. */
    mailbox: [],
    /** What GET /api/auth-config answers. */
    authConfig: { auth_required: false, sync_enabled: true, share_links: true },
    /** Scripted answers keyed "METHOD /path" (no query): {status, body, delayMs, hang, drop}. */
    routes: new Map(),
    /** Known OAuth requests by id. */
    oauthRequests: new Map([
      ['req-1', { id: 'req-1', client_name: 'Assistant', scopes: ['read'] }],
    ]),
    users: new Map(), // uid -> per-account state
    waiters: [],
    route(key, scripted) {
      fake.routes.set(key, scripted);
    },
    /** Forgets the requests, scripted routes and accounts of earlier tests; the default
     * auth-config answer again. */
    reset() {
      fake.requests.length = 0;
      fake.routes.clear();
      fake.users.clear();
      fake.authConfig = { auth_required: false, sync_enabled: true, share_links: true };
    },
    /** Issues an ID token for a user without the mail round trip (tests of the page's calls). */
    issueToken(uid, email = `${uid}@example.com`, lifetimeSec = fake.tokenLifetimeSec) {
      return issueIdToken(uid, email, lifetimeSec);
    },
    /** A promise of the first recorded (or next) request that `match` accepts. */
    waitForRequest(match) {
      const found = fake.requests.find(match);
      if (found) return Promise.resolve(found);
      return new Promise((resolve) => fake.waiters.push({ match, resolve }));
    },
    /**
     * Stores pushed records (a test's stand in for another device's pushes; `deleted_at` kept).
     * A copy older than the one held (by `updated_at`) is not taken, and a deleted meeting stays
     * deleted. Every change takes the next id and the server's time, which order the pull.
     */
    seedMeetings(uid, records) {
      const state = fake.state(uid);
      for (const record of records) {
        const known = state.meetings.get(record.client_id);
        if (known?.record.deleted_at) continue;
        const updated_at = record.updated_at ?? isoNow();
        if (known && Date.parse(known.updated_at) > Date.parse(updated_at)) continue;
        state.meetings.set(record.client_id, {
          id: nextMeetingId++,
          changed_at: isoNow(),
          updated_at,
          record: { ...record, updated_at },
        });
        fake.onChange?.(uid, 'meeting', record.client_id);
      }
    },
    state(uid) {
      if (!fake.users.has(uid)) fake.users.set(uid, userState());
      return fake.users.get(uid);
    },
    close: () => Promise.resolve(),
  };

  const clock = options.now ?? Date.now;
  const isoNow = () => new Date(clock()).toISOString();
  const codes = new Map(); // oobCode -> {email, used}
  const idTokens = new Map(); // token -> {uid, email, exp}
  const refreshTokens = new Map(); // refresh token -> {uid, email}
  const accounts = new Map(); // email -> uid
  let nextMeetingId = 1;

  function issueIdToken(uid, email, lifetimeSec) {
    const iat = Math.floor(Date.now() / 1000);
    const exp = iat + lifetimeSec;
    const payload = {
      iss: `https://securetoken.google.com/${options.projectId ?? 'tesmera-test'}`,
      aud: options.projectId ?? 'tesmera-test',
      sub: uid,
      user_id: uid,
      email,
      email_verified: true,
      iat,
      exp,
      auth_time: iat,
      firebase: { identities: { email: [email] }, sign_in_provider: 'emailLink' },
      jti: randomBytes(6).toString('hex'),
    };
    const token = `${b64url({ alg: 'none', typ: 'JWT' })}.${b64url(payload)}.`;
    idTokens.set(token, { uid, email, exp });
    return token;
  }

  function bearerUser(req) {
    const header = req.headers.authorization ?? '';
    if (!header.startsWith('Bearer ')) return null;
    const known = idTokens.get(header.slice(7));
    if (!known || known.exp * 1000 <= Date.now()) return null;
    return known;
  }

  const identityError = (res, cors, message) =>
    jsonAnswer(res, 400, { error: { code: 400, message, errors: [{ message }] } }, cors);

  function sessionAnswer(uid, email) {
    const refreshToken = randomBytes(24).toString('hex');
    refreshTokens.set(refreshToken, { uid, email });
    return {
      idToken: issueIdToken(uid, email, fake.tokenLifetimeSec),
      refreshToken,
      expiresIn: String(fake.tokenLifetimeSec),
    };
  }

  function identity(req, res, url, body, cors) {
    if (url.searchParams.get('key') !== apiKey) return identityError(res, cors, 'API_KEY_INVALID');
    let input = {};
    if (url.pathname === TOKEN_PATH) {
      input = Object.fromEntries(new URLSearchParams(body));
      if (!input.grant_type && body.startsWith('{')) input = JSON.parse(body);
      const known = refreshTokens.get(input.refresh_token);
      if (input.grant_type !== 'refresh_token' || !known) {
        return identityError(res, cors, 'INVALID_REFRESH_TOKEN');
      }
      const idToken = issueIdToken(known.uid, known.email, fake.tokenLifetimeSec);
      return jsonAnswer(
        res,
        200,
        {
          access_token: idToken,
          expires_in: String(fake.tokenLifetimeSec),
          token_type: 'Bearer',
          refresh_token: input.refresh_token,
          id_token: idToken,
          user_id: known.uid,
          project_id: options.projectId ?? 'tesmera-test',
        },
        cors,
      );
    }
    try {
      input = body ? JSON.parse(body) : {};
    } catch {
      return identityError(res, cors, 'INVALID_JSON');
    }
    const op = url.pathname.slice(ID_PREFIX.length);
    if (op === 'sendOobCode') {
      if (input.requestType !== 'EMAIL_SIGNIN' || !input.email) {
        return identityError(res, cors, 'INVALID_EMAIL');
      }
      const oobCode = randomBytes(12).toString('hex');
      codes.set(oobCode, { email: input.email, used: false });
      const link = new URL(`https://${authDomain}/__/auth/action`);
      link.searchParams.set('apiKey', apiKey);
      link.searchParams.set('mode', 'signIn');
      link.searchParams.set('oobCode', oobCode);
      link.searchParams.set('continueUrl', input.continueUrl ?? '');
      link.searchParams.set('lang', 'ja');
      fake.mailbox.push({
        email: input.email,
        link: link.toString(),
        continueUrl: input.continueUrl,
        canHandleCodeInApp: input.canHandleCodeInApp === true,
      });
      return jsonAnswer(
        res,
        200,
        { kind: 'identitytoolkit#GetOobConfirmationCodeResponse', email: input.email },
        cors,
      );
    }
    if (op === 'signInWithEmailLink') {
      const code = codes.get(input.oobCode);
      if (!code || code.used) return identityError(res, cors, 'INVALID_OOB_CODE');
      if (code.email !== input.email) return identityError(res, cors, 'INVALID_EMAIL');
      code.used = true;
      const isNewUser = !accounts.has(input.email);
      if (isNewUser) accounts.set(input.email, `uid-${randomBytes(8).toString('hex')}`);
      const uid = accounts.get(input.email);
      return jsonAnswer(
        res,
        200,
        {
          kind: 'identitytoolkit#EmailLinkSigninResponse',
          localId: uid,
          email: input.email,
          isNewUser,
          ...sessionAnswer(uid, input.email),
        },
        cors,
      );
    }
    if (op === 'lookup') {
      const known = idTokens.get(input.idToken);
      if (!known || known.exp * 1000 <= Date.now())
        return identityError(res, cors, 'INVALID_ID_TOKEN');
      const now = String(Date.now());
      return jsonAnswer(
        res,
        200,
        {
          kind: 'identitytoolkit#GetAccountInfoResponse',
          users: [
            {
              localId: known.uid,
              email: known.email,
              emailVerified: true,
              providerUserInfo: [],
              lastLoginAt: now,
              createdAt: now,
            },
          ],
        },
        cors,
      );
    }
    return identityError(res, cors, 'OPERATION_NOT_ALLOWED');
  }

  function meetingsPage(state, url) {
    const since = url.searchParams.get('since') ?? '';
    const afterId = Number(url.searchParams.get('after_id') ?? 0);
    const limit = Math.max(1, Math.min(Number(url.searchParams.get('limit') ?? 100) || 100, 500));
    // In the order the server changed them: a copy stamped by a computer whose clock runs behind
    // is still after the cursor of every device that pulled before it arrived.
    const all = [...state.meetings.values()].sort((a, b) =>
      a.changed_at === b.changed_at ? a.id - b.id : a.changed_at < b.changed_at ? -1 : 1,
    );
    const after = all.filter(
      (m) => !since || m.changed_at > since || (m.changed_at === since && m.id > afterId),
    );
    const page = after.slice(0, limit);
    const last = page.at(-1);
    return {
      meetings: page.map((m) => m.record),
      count: page.length,
      next_since: last ? last.changed_at : since || null,
      next_id: last ? last.id : afterId,
      has_more: after.length > page.length,
    };
  }

  // The backend paths; answers [status, body].
  function backend(req, url, body) {
    const method = req.method;
    const path = url.pathname;
    if (path === '/api/auth-config' && method === 'GET') return [200, fake.authConfig];
    const user = bearerUser(req);
    if (!user) return [401, { error: 'unauthorized' }];
    const state = fake.state(user.uid);
    let input = {};
    if (body) {
      try {
        input = JSON.parse(body);
      } catch {
        return [400, { error: 'bad json' }];
      }
    }
    if (path === '/api/sync/meetings' && method === 'POST') {
      if (!Array.isArray(input.meetings)) return [400, { error: 'meetings missing' }];
      fake.seedMeetings(user.uid, input.meetings);
      return [200, { ok: true, count: input.meetings.length }];
    }
    if (path === '/api/sync/meetings' && method === 'GET') return [200, meetingsPage(state, url)];
    if (path.startsWith('/api/sync/meetings/') && method === 'DELETE') {
      const id = decodeURIComponent(path.slice('/api/sync/meetings/'.length));
      const known = state.meetings.get(id);
      if (!known || known.record.deleted_at) return [404, { error: 'not found' }];
      // The deletion stays as a record with `deleted_at`, so other devices pull it.
      const deleted_at = isoNow();
      state.meetings.set(id, {
        id: nextMeetingId++,
        changed_at: deleted_at,
        updated_at: deleted_at,
        record: { client_id: id, updated_at: deleted_at, deleted_at },
      });
      fake.onChange?.(user.uid, 'meeting', id);
      return [200, { ok: true }];
    }
    if (path === '/api/sync/folders') {
      if (method === 'GET') return [200, { folders: [...state.folders.values()] }];
      if (method === 'PUT') {
        if (!Array.isArray(input.folders)) return [400, { error: 'folders missing' }];
        for (const f of input.folders) {
          // A deleted project is answered with `deleted_at` from then on; a name pushed for it
          // later does not bring it back.
          const known = state.folders.get(f.client_id);
          if (known?.deleted_at) continue;
          if (f.deleted === true) {
            state.folders.set(f.client_id, {
              client_id: f.client_id,
              name: known?.name ?? '',
              deleted_at: isoNow(),
            });
          } else state.folders.set(f.client_id, f);
          fake.onChange?.(user.uid, 'folder', f.client_id);
        }
        return [200, { ok: true }];
      }
    }
    if (path === '/api/sync/dictionary') {
      if (method === 'GET') return [200, { entries: state.dictionary }];
      if (method === 'PUT') {
        const entries = input.entries ?? {};
        Object.assign(state.dictionary.people, entries.people ?? {});
        Object.assign(state.dictionary.terms, entries.terms ?? {});
        for (const k of input.deleted?.people ?? []) delete state.dictionary.people[k];
        for (const k of input.deleted?.terms ?? []) delete state.dictionary.terms[k];
        fake.onChange?.(user.uid, 'dictionary', '');
        return [200, { ok: true }];
      }
    }
    if (path === '/api/shares') {
      const clientId = method === 'GET' ? url.searchParams.get('client_id') : input.client_id;
      const kind = (method === 'GET' ? url.searchParams.get('kind') : input.kind) ?? 'meeting';
      const held = kind === 'folder' ? state.folders : state.meetings;
      const entry = held.get(clientId);
      if (!entry || entry.deleted_at || entry.record?.deleted_at)
        return [409, { error: 'not synced' }];
      const existing = [...state.shares.entries()].find(
        ([, s]) => s.client_id === clientId && s.kind === kind,
      );
      if (method === 'GET') {
        return [200, existing ? { token: existing[0], url: `${siteUrl}/s/${existing[0]}` } : {}];
      }
      if (method === 'POST') {
        const token = existing ? existing[0] : randomBytes(9).toString('base64url');
        state.shares.set(token, { client_id: clientId, kind });
        return [200, { token, url: `${siteUrl}/s/${token}` }];
      }
    }
    if (path.startsWith('/api/shares/') && method === 'DELETE') {
      const token = decodeURIComponent(path.slice('/api/shares/'.length));
      return state.shares.delete(token) ? [200, { ok: true }] : [404, { error: 'not found' }];
    }
    if (path === '/api/notion/status' && method === 'GET') return [200, state.notion];
    if (path === '/api/notion/connect' && method === 'POST') {
      return [200, { url: 'https://notion.example.com/oauth?state=fake' }];
    }
    if (path === '/api/notion/settings' && method === 'POST') {
      state.notion.auto_export = input.auto_export === true;
      return [200, { ok: true }];
    }
    if (path === '/api/notion/connection' && method === 'DELETE') {
      state.notion = { connected: false, auto_export: false };
      return [200, { ok: true }];
    }
    if (path === '/api/notion/export' && method === 'POST') {
      if (!state.notion.connected) return [400, { error: 'not connected' }];
      return [200, { page_url: 'https://notion.example.com/page/1' }];
    }
    if (path === '/api/oauth/requests/info' && method === 'POST') {
      const known = fake.oauthRequests.get(input.id);
      return known ? [200, known] : [404, { error: 'unknown request' }];
    }
    if (path === '/api/oauth/requests/decide' && method === 'POST') {
      if (!fake.oauthRequests.has(input.id)) return [404, { error: 'unknown request' }];
      fake.oauthRequests.delete(input.id);
      return [200, { ok: true, approved: input.approve === true }];
    }
    if (path === '/api/oauth/connections') {
      if (method === 'GET') return [200, { connections: state.connections }];
      if (method === 'DELETE') {
        const clientId = url.searchParams.get('client_id');
        state.connections = clientId
          ? state.connections.filter((c) => c.client_id !== clientId)
          : [];
        return [200, { ok: true }];
      }
    }
    return [404, { error: 'no such route' }];
  }

  /** Answers one backend request in process (no identity calls, no scripted routes). */
  fake.handle = ({ method, url, headers = {}, body = '' }) => {
    const parsed = new URL(url, 'http://127.0.0.1');
    fake.requests.push({ method, url, path: parsed.pathname, headers, body });
    const [status, answer] = backend({ method, headers }, parsed, body);
    return { status, text: answer === undefined ? '' : JSON.stringify(answer) };
  };
  return { fake, identity, backend };
}

/** The fake without a server: `handle` answers its backend requests in process. */
export function createFakeBackend(options = {}) {
  return buildFake(options).fake;
}

/**
 * Starts the fake on 127.0.0.1. Options: apiKey (the key the identity calls must carry),
 * authDomain (host of the mailed links), siteUrl (share links), tokenLifetimeSec (ID-token
 * lifetime, default 3600), now (the server's clock).
 */
export async function startFakeBackend(options = {}) {
  const { fake, identity, backend } = buildFake(options);
  const sockets = new Set();
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const url = new URL(req.url, 'http://127.0.0.1');
      const record = {
        method: req.method,
        url: req.url,
        path: url.pathname,
        headers: req.headers,
        body,
      };
      fake.requests.push(record);
      fake.waiters = fake.waiters.filter((w) =>
        w.match(record) ? (w.resolve(record), false) : true,
      );
      const cors = corsHeaders(req);
      if (req.method === 'OPTIONS') {
        res.writeHead(204, cors);
        return res.end();
      }
      const scripted = fake.routes.get(`${req.method} ${url.pathname}`);
      if (scripted) {
        if (scripted.hang) return;
        if (scripted.delayMs) await new Promise((r) => setTimeout(r, scripted.delayMs));
        if (scripted.drop) return req.socket.destroy();
        if (scripted.status !== undefined) {
          return jsonAnswer(res, scripted.status, scripted.body, cors);
        }
      }
      if (url.pathname.startsWith(ID_PREFIX) || url.pathname === TOKEN_PATH) {
        return identity(req, res, url, body, cors);
      }
      const [status, answer] = backend(req, url, body);
      return jsonAnswer(res, status, answer, cors);
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  // Idle connections stay open for the whole suite: with Node's 5 s default, a client reusing a
  // connection just as the server drops it sees a reset, which a busy machine makes likely.
  server.keepAliveTimeout = 10 * 60_000;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.origin = `http://127.0.0.1:${server.address().port}`;
  fake.close = () =>
    new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      server.close(() => resolve());
    });
  return fake;
}
