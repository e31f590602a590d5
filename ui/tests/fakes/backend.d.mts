import type { IncomingHttpHeaders } from 'node:http';

export interface RecordedRequest {
  method: string;
  url: string;
  path: string;
  headers: IncomingHttpHeaders;
  body: string;
}

export interface ScriptedRoute {
  status?: number;
  body?: unknown;
  delayMs?: number;
  hang?: boolean;
  drop?: boolean;
}

export interface SignInMail {
  email: string;
  link: string;
  continueUrl: string;
  canHandleCodeInApp: boolean;
}

export interface FakeUserState {
  meetings: Map<
    string,
    { id: number; changed_at: string; updated_at: string; record: Record<string, unknown> }
  >;
  folders: Map<string, Record<string, unknown>>;
  dictionary: { people: Record<string, string>; terms: Record<string, string> };
  shares: Map<string, { client_id: string; kind: string }>;
  notion: { connected: boolean; auto_export: boolean };
  connections: { client_id: string; name: string }[];
}

export interface FakeBackend {
  readonly apiKey: string;
  readonly authDomain: string;
  readonly origin: string;
  tokenLifetimeSec: number;
  requests: RecordedRequest[];
  mailbox: SignInMail[];
  authConfig: unknown;
  routes: Map<string, ScriptedRoute>;
  oauthRequests: Map<string, Record<string, unknown>>;
  users: Map<string, FakeUserState>;
  route(key: string, scripted: ScriptedRoute): void;
  /** Forgets the requests, scripted routes and accounts of earlier tests; the default
   * auth-config answer again. */
  reset(): void;
  issueToken(uid: string, email?: string, lifetimeSec?: number): string;
  waitForRequest(match: (r: RecordedRequest) => boolean): Promise<RecordedRequest>;
  seedMeetings(uid: string, records: Record<string, unknown>[]): void;
  state(uid: string): FakeUserState;
  /** Answers one backend request in process (no identity calls, no scripted routes). */
  handle(request: {
    method: string;
    url: string;
    headers?: Record<string, string>;
    body?: string;
  }): { status: number; text: string };
  /** Told of every change of an account's meetings, projects or dictionary. */
  onChange?: (uid: string, kind: 'meeting' | 'folder' | 'dictionary', id: string) => void;
  close(): Promise<void>;
}

export interface FakeBackendOptions {
  apiKey?: string;
  authDomain?: string;
  siteUrl?: string;
  projectId?: string;
  tokenLifetimeSec?: number;
  /** The server's clock (milliseconds since 1970). */
  now?: () => number;
}

export function createFakeBackend(options?: FakeBackendOptions): FakeBackend;

export function startFakeBackend(options?: FakeBackendOptions): Promise<FakeBackend>;
