// The server configuration that switches account features on, cached for the page's lifetime.
// A failed fetch is never remembered: callers get the default and the next call asks again.
import { appVersion, platform } from '../bridge';
import { BACKEND_BASE_URL } from '../config/services';
import { identityKit } from '../identity';
import { currentIdToken } from './idToken';
import { TIMEOUTS, timedRequest, withTimeout } from './timeouts';

export interface ServerConfiguration {
  auth_required: boolean;
  sync_enabled: boolean;
  sync_primary: boolean;
  share_links: boolean;
  flags: Record<string, unknown>;
}

export interface FetchedConfiguration {
  config: ServerConfiguration;
  /** Whether the request carried the user's ID token. */
  authed: boolean;
}

export const DEFAULT_SERVER_CONFIGURATION: ServerConfiguration = Object.freeze({
  auth_required: false,
  sync_enabled: false,
  sync_primary: false,
  share_links: false,
  flags: Object.freeze({}) as Record<string, unknown>,
});

const STATE_WAIT_MS = 3_000;

let versionAsk: Promise<string | undefined> | undefined;

/** The application version, asked of the shell once per page load; undefined when it fails. */
function versionOnce(): Promise<string | undefined> {
  versionAsk ??= (async () => {
    try {
      const version = await appVersion();
      return typeof version === 'string' && version !== '' ? version : undefined;
    } catch {
      return undefined;
    }
  })();
  return versionAsk;
}

function readConfiguration(body: unknown): ServerConfiguration {
  const obj =
    typeof body === 'object' && body !== null && !Array.isArray(body)
      ? (body as Record<string, unknown>)
      : {};
  return {
    auth_required: obj.auth_required === true,
    sync_enabled: obj.sync_enabled === true,
    sync_primary: obj.sync_primary === true,
    share_links: obj.share_links === true,
    flags: obj,
  };
}

export async function fetchServerConfiguration(): Promise<FetchedConfiguration> {
  const headers: Record<string, string> = {
    'X-Tesmera-Platform': platform() === 'mac' ? 'mac' : 'windows',
    'X-Tesmera-Gate-Capable': '1',
  };
  const version = await versionOnce();
  if (version !== undefined) headers['X-Tesmera-Version'] = version;
  let authed = false;
  try {
    await withTimeout(
      Promise.resolve().then(() => identityKit().stateReady()),
      STATE_WAIT_MS,
      'auth-state',
    ).catch(() => {});
    const token = await currentIdToken();
    if (token) {
      headers['Authorization'] = `Bearer ${token}`;
      authed = true;
    }
  } catch {
    // Without a token the request goes out unauthed.
  }
  const base = BACKEND_BASE_URL;
  if (!base) throw new TypeError('backend address not set');
  const answer = await timedRequest(
    `${base}/api/auth-config`,
    { method: 'GET', headers },
    TIMEOUTS.authConfig,
  );
  if (!answer.ok || answer.text.trim() === '') throw new Error(`auth-config:${answer.status}`);
  return { config: readConfiguration(JSON.parse(answer.text)), authed };
}

interface CacheEntry {
  running: Promise<FetchedConfiguration>;
  done?: FetchedConfiguration;
}

let cache: CacheEntry | undefined;
let refreshing: Promise<ServerConfiguration | null> | undefined;

function settled(result: FetchedConfiguration): CacheEntry {
  return { running: Promise.resolve(result), done: result };
}

export function fetchAuthConfig(): Promise<ServerConfiguration> {
  if (!cache) {
    const entry: CacheEntry = { running: fetchServerConfiguration() };
    cache = entry;
    entry.running.then(
      (result) => {
        entry.done = result;
      },
      () => {
        if (cache === entry) cache = undefined;
      },
    );
  }
  return cache.running.then(
    (result) => result.config,
    () => DEFAULT_SERVER_CONFIGURATION,
  );
}

/**
 * After a sign-in: fetches the configuration with the user's token and keeps it. Answers none
 * when the cache is already authed, when the fetch fails or when no token could be had.
 */
export function refreshAuthConfigForSignedInUser(): Promise<ServerConfiguration | null> {
  if (refreshing) return refreshing;
  const run = (async () => {
    if (cache?.done?.authed) return null;
    try {
      const result = await fetchServerConfiguration();
      if (!result.authed) return null;
      cache = settled(result);
      return result.config;
    } catch {
      return null;
    }
  })();
  refreshing = run;
  void run.finally(() => {
    if (refreshing === run) refreshing = undefined;
  });
  return run;
}

export function authConfigNeedsRefresh(): boolean {
  return !cache?.done?.authed;
}

export function resetAuthConfigCache(): void {
  cache = undefined;
}

/** A fresh look that leaves the cache alone: false when sign-in is no longer required. */
export async function probeGateLifted(): Promise<false | null> {
  try {
    const result = await fetchServerConfiguration();
    return result.config.auth_required === false ? false : null;
  } catch {
    return null;
  }
}

export async function fetchShareLinksEnabled(): Promise<boolean> {
  try {
    return (await fetchAuthConfig()).share_links;
  } catch {
    return false;
  }
}

export async function fetchServerFlag(name: string): Promise<boolean> {
  try {
    return (await fetchAuthConfig()).flags[name] === true;
  } catch {
    return false;
  }
}

/** Forgets the version asked of the shell; for tests that change the shell. */
export function resetAuthConfigStateForTests(): void {
  cache = undefined;
  refreshing = undefined;
  versionAsk = undefined;
}
