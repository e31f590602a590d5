export type PushOutcome = 'ok' | 'transient' | 'server_error' | 'rejected';

/** The class of a push answer's HTTP status. */
export function pushOutcome(status: number): PushOutcome {
  if (status >= 200 && status <= 299) return 'ok';
  if (status === 401 || status === 403 || status === 408 || status === 429) return 'transient';
  if (status >= 500) return 'server_error';
  return 'rejected';
}
