// Who is signed in, as the views see it: the identity kit's reports, with "ready" once the kit
// has reported for the first time or, should it stay silent, 5 s after the view appeared.
import { useEffect, useState } from 'react';
import { identityKit, type IdentityUser } from '../identity';

export const AUTH_READY_FALLBACK_MS = 5_000;

export interface AuthUserState {
  /** The signed-in user, or null for nobody. */
  user: IdentityUser | null;
  /** True once the sign-in state is known. */
  ready: boolean;
}

/**
 * Calls `listener` with the state now and on every change; the answer stops it. The kit is set
 * up on first use (an instance that exists is reused).
 */
export function watchAuthUser(listener: (state: AuthUserState) => void): () => void {
  let state: AuthUserState = { user: null, ready: false };
  let active = true;
  const report = (next: AuthUserState) => {
    if (!active) return;
    state = next;
    listener(state);
  };
  listener(state);
  const timer = setTimeout(() => {
    if (!state.ready) report({ ...state, ready: true });
  }, AUTH_READY_FALLBACK_MS);
  let stop: () => void = () => {};
  try {
    const kit = identityKit();
    kit.initialise();
    stop = kit.onUserChanged((user) => report({ user, ready: true }));
  } catch (error) {
    console.error('identity kit unavailable', error);
  }
  return () => {
    active = false;
    clearTimeout(timer);
    stop();
  };
}

/** The signed-in user and whether the sign-in state is known, for a view. */
export function useAuthUser(): AuthUserState {
  const [state, setState] = useState<AuthUserState>({ user: null, ready: false });
  useEffect(() => watchAuthUser(setState), []);
  return state;
}
