// The question shown when an outside AI service asks to read the user's minutes: the shell keeps
// the request id of the deep link; the dialog takes it, asks the backend who is asking, and sends
// the user's answer.
import { useCallback, useEffect, useRef, useState } from 'react';
import { decideOAuthRequest, getOAuthRequestInfo } from '../backend/client';
import { invoke, listen } from '../bridge';

export const AI_CONNECTIONS_UPDATED_EVENT = 'tesmera-ai-connections-updated';

export const APPROVAL_TEXTS = {
  loading: '確認しています…',
  expired:
    '時間が経ちすぎたか、すでに使われた求めです。元のサービスの画面から、もう一度つなぎ直してください。',
  signedOut: 'Tesmera にログインしてから、元のサービスの画面でもう一度つなぎ直してください。',
  failed: '確認できませんでした。時間をおいて、元のサービスの画面からもう一度お試しください。',
  title: '議事録の読み取りを許可しますか？',
  lineOpen: '（',
  lineClose: '）が、 あなたの Tesmera の議事録を読み取ろうとしています。',
  note: '議事録のタイトル・日時・参加者名・要約・文字起こし・タスクなどがこのサービスに渡ります。音声と声の特徴は渡しません。 自分で接続しようとしていない場合は、許可しないでください。',
  refuse: '許可しない',
  approve: '許可する',
  approved: (name: string) => `許可しました。ブラウザに戻ると、${name} との接続が完了しています。`,
  refused: '許可しませんでした。',
  sendFailed: '送れませんでした。元のサービスの画面から、もう一度お試しください。',
  close: '閉じる',
} as const;

interface RequestInfo {
  client_name: string;
  host: string;
}

type ApprovalState =
  | { kind: 'none' }
  | { kind: 'loading' }
  | { kind: 'ask'; id: string; info: RequestInfo }
  | { kind: 'done'; ok: boolean; text: string };

function infoOf(body: unknown): RequestInfo {
  const b = (typeof body === 'object' && body !== null ? body : {}) as Record<string, unknown>;
  return {
    client_name: typeof b.client_name === 'string' ? b.client_name : '',
    host: typeof b.host === 'string' ? b.host : '',
  };
}

export function OAuthApprovalDialog({ onOpenChange }: { onOpenChange?: (open: boolean) => void }) {
  const [state, setState] = useState<ApprovalState>({ kind: 'none' });
  const [sending, setSending] = useState(false);
  const live = useRef(true);

  const look = useCallback(async () => {
    let id: unknown;
    try {
      id = await invoke('take_pending_oauth_request');
    } catch {
      return;
    }
    if (typeof id !== 'string' || id === '' || !live.current) return;
    setState({ kind: 'loading' });
    let next: ApprovalState;
    try {
      const info = await getOAuthRequestInfo(id);
      next =
        info === null || info === undefined
          ? { kind: 'done', ok: false, text: APPROVAL_TEXTS.expired }
          : { kind: 'ask', id, info: infoOf(info) };
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      next = {
        kind: 'done',
        ok: false,
        text: text.includes('not-signed-in') ? APPROVAL_TEXTS.signedOut : APPROVAL_TEXTS.failed,
      };
    }
    if (live.current) setState(next);
  }, []);

  useEffect(() => {
    live.current = true;
    void look();
    const stop = listen('oauth-approve-request', () => void look());
    return () => {
      live.current = false;
      stop();
    };
  }, [look]);

  const open = state.kind !== 'none';
  const reported = useRef(false);
  useEffect(() => {
    if (reported.current === open) return;
    reported.current = open;
    onOpenChange?.(open);
  }, [open, onOpenChange]);

  const decide = async (approve: boolean) => {
    if (state.kind !== 'ask' || sending) return;
    setSending(true);
    let next: ApprovalState;
    try {
      await decideOAuthRequest(state.id, approve);
      next = approve
        ? { kind: 'done', ok: true, text: APPROVAL_TEXTS.approved(state.info.client_name) }
        : { kind: 'done', ok: false, text: APPROVAL_TEXTS.refused };
      if (approve) window.dispatchEvent(new Event(AI_CONNECTIONS_UPDATED_EVENT));
    } catch {
      next = { kind: 'done', ok: false, text: APPROVAL_TEXTS.sendFailed };
    }
    setSending(false);
    if (live.current) setState(next);
  };

  if (!open) return null;
  return (
    <div
      data-testid="oauth-approval"
      className="fixed inset-0 z-[90] flex items-center justify-center bg-black/50 p-6"
    >
      <div
        role="dialog"
        aria-modal="true"
        className="w-full max-w-md space-y-4 rounded-xl bg-white p-5 text-sm shadow-xl dark:bg-neutral-900"
      >
        {state.kind === 'loading' && <p>{APPROVAL_TEXTS.loading}</p>}
        {state.kind === 'ask' && (
          <>
            <h2 className="text-base font-semibold">{APPROVAL_TEXTS.title}</h2>
            <p>
              <strong data-testid="oauth-client-name">{state.info.client_name}</strong>
              {APPROVAL_TEXTS.lineOpen}
              {state.info.host}
              {APPROVAL_TEXTS.lineClose}
            </p>
            <p className="rounded-md bg-neutral-100 p-3 text-xs text-neutral-600 dark:bg-neutral-800 dark:text-neutral-300">
              {APPROVAL_TEXTS.note}
            </p>
            <div className="flex justify-end gap-2">
              <button
                type="button"
                disabled={sending}
                onClick={() => void decide(false)}
                className="rounded-md border border-neutral-300 px-4 py-2 disabled:opacity-50 dark:border-neutral-600"
              >
                {APPROVAL_TEXTS.refuse}
              </button>
              <button
                type="button"
                disabled={sending}
                onClick={() => void decide(true)}
                className="rounded-md bg-blue-600 px-4 py-2 text-white disabled:opacity-50"
              >
                {APPROVAL_TEXTS.approve}
              </button>
            </div>
          </>
        )}
        {state.kind === 'done' && (
          <>
            <p role="status" data-ok={state.ok}>
              {state.text}
            </p>
            <div className="flex justify-end">
              <button
                type="button"
                onClick={() => setState({ kind: 'none' })}
                className="rounded-md border border-neutral-300 px-4 py-2 dark:border-neutral-600"
              >
                {APPROVAL_TEXTS.close}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
