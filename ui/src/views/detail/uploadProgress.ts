// How far the chunked upload of a meeting's recording has come, and how long the rest should
// take. The native side sends "upload-progress" after every stored chunk.
import { useEffect, useState } from 'react';
import { listen } from '../../bridge';

export interface UploadProgressPayload {
  meetingId?: string | null;
  sent: number;
  total: number;
}

export interface UploadProgress {
  sent: number;
  total: number;
  /** When the estimate is measured from, and how many chunks were stored then. */
  baseline: { at: number; sent: number } | null;
  /** Seconds left, or null until enough has been measured. */
  estimate: number | null;
}

export const NO_UPLOAD_PROGRESS: UploadProgress = {
  sent: 0,
  total: 0,
  baseline: null,
  estimate: null,
};

const MIN_CHUNKS = 2;
const MIN_MS = 10_000;

/**
 * The progress after one event at `now` (ms). The estimate is measured from a baseline taken at
 * the first event and again whenever `sent` goes back (a restarted upload), so a resumed upload
 * does not inherit the speed of the one before.
 */
export function nextUploadProgress(
  state: UploadProgress,
  payload: { sent: number; total: number },
  now: number,
): UploadProgress {
  const { sent, total } = payload;
  if (state.baseline === null || sent < state.sent) {
    return { sent, total, baseline: { at: now, sent }, estimate: null };
  }
  const chunks = sent - state.baseline.sent;
  const elapsed = now - state.baseline.at;
  const estimate =
    chunks >= MIN_CHUNKS && elapsed >= MIN_MS && total > sent
      ? Math.round(((total - sent) * elapsed) / 1000 / chunks)
      : state.estimate;
  return { ...state, sent, total, estimate: total > sent ? estimate : null };
}

/** "あと約 {n} 秒" under 90 s, else "あと約 {n} 分" (halves round up). */
export function estimateText(seconds: number): string {
  if (seconds < 90) return `あと約 ${Math.max(1, Math.round(seconds))} 秒`;
  return `あと約 ${Math.round(seconds / 60)} 分`;
}

/** The bar's width in percent: rounded, at most 100, 0 when nothing is known. */
export function progressPercent(sent: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.round((sent / total) * 100));
}

const isCount = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

/**
 * The upload progress of `meetingId` while `active` (the meeting is "transcribing"); events
 * for other meetings are ignored, and leaving the state forgets everything.
 */
export function useUploadProgress(meetingId: string, active: boolean): UploadProgress {
  const [progress, setProgress] = useState<UploadProgress>(NO_UPLOAD_PROGRESS);
  useEffect(() => {
    if (!active) return;
    const stop = listen<UploadProgressPayload>('upload-progress', (payload) => {
      if (!payload || !isCount(payload.sent) || !isCount(payload.total)) return;
      if (payload.meetingId != null && payload.meetingId !== meetingId) return;
      setProgress((state) => nextUploadProgress(state, payload, Date.now()));
    });
    return () => {
      stop();
      setProgress(NO_UPLOAD_PROGRESS);
    };
  }, [meetingId, active]);
  return progress;
}
