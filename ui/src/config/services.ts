// Addresses and identity settings of the outside services the page talks to. The desktop shell
// hands them over in its bootstrap `config` (from TESMERA_BACKEND_URL, TESMERA_SITE_URL and
// TESMERA_IDENTITY_*); a page built for the browser falls back to VITE_TESMERA_* of the build.
// A value that fails its shape check counts as unset: calls to that service then fail the way a
// network failure does, and nothing is sent to an address we cannot vouch for.
import { config } from '../bridge';

export interface IdentitySettings {
  apiKey: string;
  authDomain: string;
  projectId: string;
  appId: string;
  /** A loopback http address of an identity emulator (tests only), else "". */
  emulatorUrl: string;
}

/** Backend base address: an https origin without a trailing slash, or "" when unset. */
export let BACKEND_BASE_URL = '';
/** The product's web site (origin, no trailing slash), or "" when unset. */
export let SITE_URL = '';
/** Where the sign-in e-mail's link leads: the site's callback page. */
export let SIGN_IN_CONTINUE_URL = '';
export let IDENTITY_SETTINGS: IdentitySettings = emptyIdentity();
/** Address for mails that never arrive, shown under the sign-in form. */
export let SUPPORT_EMAIL = '';
/** The address outside AI services connect to; shown to the user, never called by the page. */
export let REMOTE_MCP_URL = '';

const DEFAULT_SUPPORT_EMAIL = 'support@tesmera.app';

function emptyIdentity(): IdentitySettings {
  return { apiKey: '', authDomain: '', projectId: '', appId: '', emulatorUrl: '' };
}

function isLoopbackHost(host: string): boolean {
  return host === '127.0.0.1' || host === 'localhost' || host === '[::1]';
}

/**
 * `text` when it is exactly an origin (no path, query, fragment, credentials or trailing slash)
 * over https, or over http on a loopback host; "" otherwise.
 */
export function checkedOrigin(text: string | undefined, allowHttps = true): string {
  if (typeof text !== 'string' || text === '') return '';
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return '';
  }
  const httpsOk = allowHttps && url.protocol === 'https:';
  const loopbackOk = url.protocol === 'http:' && isLoopbackHost(url.hostname);
  if (!httpsOk && !loopbackOk) return '';
  if (url.username || url.password) return '';
  return url.origin === text ? text : '';
}

/** A web API key of the identity service: 39 letters, digits, "-" or "_". */
export function isIdentityApiKey(text: string | undefined): text is string {
  return typeof text === 'string' && /^[A-Za-z0-9_-]{39}$/.test(text);
}

function pick(fromShell: string | undefined, fromBuild: string | undefined): string | undefined {
  return fromShell !== undefined && fromShell !== '' ? fromShell : fromBuild;
}

function buildEnv(name: string): string | undefined {
  // Bundles made outside the page's own build have no build environment.
  const env = (import.meta.env ?? {}) as Record<string, unknown>;
  const value = env[name];
  return typeof value === 'string' ? value : undefined;
}

/** (Re)reads the settings; runs once at load, and again in tests after the shell changes. */
export function loadServices(): void {
  const shell = config();
  const identity = shell.identity ?? {};
  BACKEND_BASE_URL = checkedOrigin(pick(shell.backendUrl, buildEnv('VITE_TESMERA_BACKEND_URL')));
  SITE_URL = checkedOrigin(pick(shell.siteUrl, buildEnv('VITE_TESMERA_SITE_URL')));
  SIGN_IN_CONTINUE_URL = SITE_URL ? `${SITE_URL}/auth/callback.html` : '';
  const apiKey = pick(identity.apiKey, buildEnv('VITE_TESMERA_IDENTITY_API_KEY'));
  IDENTITY_SETTINGS = {
    apiKey: isIdentityApiKey(apiKey) ? apiKey : '',
    authDomain: pick(identity.authDomain, buildEnv('VITE_TESMERA_IDENTITY_AUTH_DOMAIN')) ?? '',
    projectId: pick(identity.projectId, buildEnv('VITE_TESMERA_IDENTITY_PROJECT_ID')) ?? '',
    appId: pick(identity.appId, buildEnv('VITE_TESMERA_IDENTITY_APP_ID')) ?? '',
    emulatorUrl: checkedOrigin(
      pick(identity.emulatorUrl, buildEnv('VITE_TESMERA_IDENTITY_EMULATOR')),
      false,
    ),
  };
  SUPPORT_EMAIL =
    pick(shell.supportEmail, buildEnv('VITE_TESMERA_SUPPORT_EMAIL')) ?? DEFAULT_SUPPORT_EMAIL;
  REMOTE_MCP_URL = BACKEND_BASE_URL ? `${BACKEND_BASE_URL}/api/mcp` : '';
}

loadServices();

/** The download section of the web site, or null without a site address. */
export function downloadPageUrl(): string | null {
  return SITE_URL ? `${SITE_URL}/#download` : null;
}

/** The site's change log, or null without a site address. */
export function changelogUrl(): string | null {
  return SITE_URL ? `${SITE_URL}/changelog.html` : null;
}

/** Outside AI services named in the connection guides: where their settings live. */
export const AI_SERVICE_PAGES = {
  /** The host of Claude's web service, named in its row and guide. */
  claudeWebHost: 'claude.ai',
  /** Grok's page for adding connectors, opened from its guide. */
  grokConnectorsUrl: 'https://grok.com/connectors',
} as const;
