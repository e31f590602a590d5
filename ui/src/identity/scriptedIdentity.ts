// An identity kit for tests that answers as scripted and records every call.
import type { IdentityKit, IdentityUser } from './types';

export type ScriptedToken = { token: string } | 'none' | 'error' | 'hang';
export type ScriptedOutcome = 'ok' | 'error' | 'hang';

export interface IdentityScript {
  user?: IdentityUser | null;
  /** When the first sign-in report comes: after this many ms, or never. Default 0 (at once). */
  reportAfterMs?: number | 'never';
  token?: ScriptedToken;
  send?: ScriptedOutcome;
  signIn?: ScriptedOutcome;
  signOut?: ScriptedOutcome;
}

export interface ScriptedIdentity extends IdentityKit {
  readonly calls: { op: string; args: unknown[] }[];
  script: IdentityScript;
  /** Reports a new signed-in user (or none) to every observer. */
  setUser(user: IdentityUser | null): void;
}

const never = <T>(): Promise<T> => new Promise<T>(() => {});

function outcome<T>(kind: ScriptedOutcome | undefined, value: () => T, what: string): Promise<T> {
  if (kind === 'hang') return never();
  if (kind === 'error') return Promise.reject(new Error(`${what} failed`));
  return Promise.resolve(value());
}

export function scriptedIdentity(initial: IdentityScript = {}): ScriptedIdentity {
  const observers = new Set<(user: IdentityUser | null) => void>();
  let reported = false;
  let readyWaiters: (() => void)[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;

  const markReported = () => {
    if (reported) return;
    reported = true;
    for (const resolve of readyWaiters) resolve();
    readyWaiters = [];
    for (const o of observers) o(kit.script.user ?? null);
  };

  const kit: ScriptedIdentity = {
    calls: [],
    script: { ...initial },
    initialise() {
      kit.calls.push({ op: 'initialise', args: [] });
      if (timer !== undefined || reported) return;
      const after = kit.script.reportAfterMs ?? 0;
      if (after === 'never') return;
      timer = setTimeout(markReported, after);
    },
    onUserChanged(handler) {
      kit.calls.push({ op: 'onUserChanged', args: [] });
      observers.add(handler);
      if (reported) handler(kit.script.user ?? null);
      return () => observers.delete(handler);
    },
    stateReady() {
      kit.calls.push({ op: 'stateReady', args: [] });
      if (reported) return Promise.resolve();
      return new Promise<void>((resolve) => readyWaiters.push(resolve));
    },
    idToken(uid) {
      kit.calls.push({ op: 'idToken', args: uid === undefined ? [] : [uid] });
      const t = kit.script.token ?? 'none';
      if (t === 'hang') return never();
      if (t === 'error') return Promise.reject(new Error('token refresh failed'));
      if (t === 'none' || !kit.script.user) return Promise.resolve(null);
      if (uid !== undefined && kit.script.user.uid !== uid) return Promise.resolve(null);
      return Promise.resolve(t.token);
    },
    sendSignInLink(email, continueUrl) {
      kit.calls.push({ op: 'sendSignInLink', args: [email, continueUrl] });
      return outcome(kit.script.send, () => undefined, 'send');
    },
    signInWithLink(email, link) {
      kit.calls.push({ op: 'signInWithLink', args: [email, link] });
      return outcome(
        kit.script.signIn,
        () => {
          const user = { uid: `uid-${email}`, email };
          kit.setUser(user);
          return user;
        },
        'sign-in',
      );
    },
    signOut() {
      kit.calls.push({ op: 'signOut', args: [] });
      return outcome(kit.script.signOut, () => kit.setUser(null), 'sign-out');
    },
    setUser(user) {
      kit.script.user = user;
      if (!reported) return markReported();
      for (const o of observers) o(user);
    },
  };
  return kit;
}
