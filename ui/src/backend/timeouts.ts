// Time limits of the backend client and the one way every request is put under one.

export const TIMEOUTS = {
  idToken: 10_000,
  authConfig: 15_000,
  api: 30_000,
  syncGet: 60_000,
  syncPut: 300_000,
} as const;

export class TimeoutError extends Error {
  constructor(label: string, ms: number) {
    super(`timeout: ${label} (${ms}ms)`);
    this.name = 'TimeoutError';
  }
}

/** `work`, or a `TimeoutError` once `ms` have passed; the timer goes when either settles. */
export function withTimeout<T>(work: Promise<T>, ms: number, label: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new TimeoutError(label, ms)), ms);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

/** A fully read answer: the status and the body as text. */
export interface ReadResponse {
  status: number;
  ok: boolean;
  text: string;
}

/**
 * Sends one request and reads its whole answer under `ms`. The request is aborted when the time
 * passes or the caller's signal fires; an aborted request fails like a network failure. The timer
 * and the listener on the caller's signal are removed when the request settles.
 */
export async function timedRequest(
  url: string,
  init: RequestInit,
  ms: number,
): Promise<ReadResponse> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new TypeError('request timed out')), ms);
  const caller = init.signal ?? undefined;
  const forward = () => controller.abort(new TypeError('request aborted'));
  if (caller?.aborted) forward();
  else caller?.addEventListener('abort', forward, { once: true });
  try {
    const response = await fetch(url, { ...init, signal: controller.signal });
    const text = await response.text();
    return { status: response.status, ok: response.ok, text };
  } finally {
    clearTimeout(timer);
    caller?.removeEventListener('abort', forward);
  }
}
