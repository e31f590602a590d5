import { useEffect, useRef, useState } from 'react';
import { closeWindow, emit, invoke } from '../bridge';
import { isWindows } from '../kit/platformFlags';
import type { PendingMeetingPrompt } from '../types/records';
import { dragFromBackground, quietly, useTransparentPage } from './windowKit';

const TICK_MS = 100;
const MIN_HOLD_SECS = 5;

const DEFAULT_PROMPT: PendingMeetingPrompt = { service: '会議', attempt: 1, holdSecs: 30 };

type CloseReason = 'timeout' | 'close' | 'started';

/** The default prompt with the valid members of the watcher's answer put over it. */
function overlaid(answer: unknown): PendingMeetingPrompt {
  if (typeof answer !== 'object' || answer === null) return DEFAULT_PROMPT;
  const a = answer as Partial<Record<keyof PendingMeetingPrompt, unknown>>;
  const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
  return {
    service: typeof a.service === 'string' && a.service !== '' ? a.service : DEFAULT_PROMPT.service,
    attempt: finite(a.attempt) ? a.attempt : DEFAULT_PROMPT.attempt,
    holdSecs: finite(a.holdSecs) ? a.holdSecs : DEFAULT_PROMPT.holdSecs,
  };
}

/** The question's first line. */
export function promptHeadline({ service, attempt }: PendingMeetingPrompt): string {
  return attempt === 1
    ? `${service} で会議が始まったようです`
    : `${service} の会議がまだ録音されていません`;
}

/** The meeting prompt: the root of the always-on-top window "meeting-prompt". */
export function MeetingStartPrompt() {
  useTransparentPage();
  const [prompt, setPrompt] = useState(DEFAULT_PROMPT);
  const [remaining, setRemaining] = useState(1);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const closedRef = useRef(false);
  const [shownAt] = useState(() => Date.now());

  useEffect(() => {
    let live = true;
    invoke('get_meeting_prompt').then(
      (answer) => {
        if (live) setPrompt(overlaid(answer));
      },
      (error) => console.warn('get_meeting_prompt failed', error),
    );
    return () => {
      live = false;
    };
  }, []);

  const close = async (reason: CloseReason) => {
    // Once "録音する" is pressed the prompt can only close as started.
    if (closedRef.current || (busyRef.current && reason !== 'started')) return;
    closedRef.current = true;
    if (reason !== 'started') {
      const kind = reason === 'timeout' ? 'prompt_timeout' : 'prompt_close';
      await quietly(() => invoke('log_meeting_prompt_event', { kind, detail: '' }));
    }
    await quietly(closeWindow);
  };
  // The countdown's timer reaches the latest `close` through this.
  const closeRef = useRef(close);
  useEffect(() => {
    closeRef.current = close;
  });

  const holdMs = Math.max(MIN_HOLD_SECS, prompt.holdSecs) * 1000;
  useEffect(() => {
    const tick = () => {
      if (busyRef.current || closedRef.current) return;
      const left = Math.max(0, 1 - (Date.now() - shownAt) / holdMs);
      setRemaining(left);
      if (left === 0) void closeRef.current('timeout');
    };
    const timer = setInterval(tick, TICK_MS);
    return () => clearInterval(timer);
  }, [holdMs, shownAt]);

  const record = async () => {
    if (busyRef.current || closedRef.current) return;
    busyRef.current = true;
    setBusy(true);
    const detail = `${prompt.service}#${prompt.attempt}`;
    await quietly(() => invoke('log_meeting_prompt_event', { kind: 'prompt_click', detail }));
    try {
      await emit('tray-action', 'start_system');
    } catch (error) {
      console.warn('tray-action failed', error);
    }
    await close('started');
  };

  const flush = isWindows();
  return (
    <div className={`h-full w-full ${flush ? '' : 'p-6'}`}>
      <div
        data-testid="meeting-start-prompt"
        onMouseDown={dragFromBackground}
        className={`relative flex h-full w-full items-center gap-3 overflow-hidden rounded-xl bg-white px-3 text-neutral-900 select-none dark:bg-neutral-800 dark:text-white ${flush ? '' : 'shadow-lg'}`}
      >
        <span
          aria-hidden
          className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-red-500/15 text-red-600"
        >
          <svg width="16" height="16" viewBox="0 0 24 24" fill="currentColor">
            <circle cx="12" cy="12" r="6" />
          </svg>
        </span>
        <div className="min-w-0 flex-1 leading-tight">
          <p data-testid="prompt-headline" className="truncate text-sm font-semibold">
            {promptHeadline(prompt)}
          </p>
          <p className="text-xs text-neutral-500 dark:text-neutral-400">録音しますか？</p>
        </div>
        <button
          type="button"
          disabled={busy}
          onClick={() => void record()}
          className="shrink-0 rounded-lg bg-red-600 px-3 py-1.5 text-sm font-semibold text-white hover:bg-red-500 disabled:opacity-60"
        >
          {busy ? '…' : '録音する'}
        </button>
        <button
          type="button"
          title="閉じる"
          onClick={() => void close('close')}
          className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full text-neutral-500 hover:bg-neutral-200 dark:hover:bg-neutral-700"
        >
          <svg
            width="14"
            height="14"
            viewBox="0 0 24 24"
            fill="none"
            stroke="currentColor"
            strokeWidth="2.5"
            strokeLinecap="round"
            aria-hidden
          >
            <path d="M6 6l12 12M18 6L6 18" />
          </svg>
        </button>
        <div
          data-testid="prompt-countdown"
          aria-hidden
          className="absolute bottom-0 left-0 h-[3px] bg-red-500"
          style={{ width: `${remaining * 100}%` }}
        />
      </div>
    </div>
  );
}
