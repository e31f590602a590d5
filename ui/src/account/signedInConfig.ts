// After a sign-in the server may switch features on for this user: the configuration is asked
// for again with the user's token, retried a few times when no token-backed answer comes.
import type { ServerConfiguration } from '../backend/authConfig';

/** Waits before the second, third and fourth try. */
export const CONFIG_RETRY_DELAYS_MS = [30_000, 120_000, 300_000] as const;

export interface SignedInConfigDeps {
  refresh(): Promise<ServerConfiguration | null>;
  /** False once the cached configuration was fetched with a token. */
  needsRefresh(): boolean;
  fetch(): Promise<ServerConfiguration>;
  apply(config: ServerConfiguration): void;
}

/**
 * Runs the tries for the user who just signed in; the answer cancels whatever is pending (for
 * sign-out). The window's "online" event starts again from the first try until one succeeds.
 */
export function startSignedInConfig(deps: SignedInConfigDeps): () => void {
  let run = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let done = false;
  let stopped = false;

  const attempt = async (own: number, tries: number) => {
    timer = undefined;
    const config = await deps.refresh().catch(() => null);
    if (stopped || own !== run) return;
    if (config) {
      done = true;
      deps.apply(config);
      return;
    }
    if (!deps.needsRefresh()) {
      done = true;
      const cached = await deps.fetch().catch(() => null);
      if (cached && !stopped) deps.apply(cached);
      return;
    }
    const wait = CONFIG_RETRY_DELAYS_MS[tries];
    if (wait !== undefined) timer = setTimeout(() => void attempt(own, tries + 1), wait);
  };

  const restart = () => {
    if (done || stopped) return;
    clearTimeout(timer);
    run += 1;
    void attempt(run, 0);
  };
  window.addEventListener('online', restart);
  void attempt(run, 0);

  return () => {
    stopped = true;
    clearTimeout(timer);
    window.removeEventListener('online', restart);
  };
}
