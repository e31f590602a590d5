// Sign-in by e-mail link: the user asks for a mail, then comes back through the mail's link
// (a deep link the shell hands over, or a pasted address). No passwords.
import { type KeyboardEvent, useCallback, useEffect, useId, useRef, useState } from 'react';
import { invoke, listen } from '../bridge';
import { withTimeout } from '../backend/timeouts';
import { NoticeCard } from '../components/NoticeCard';
import { Wordmark } from '../components/Wordmark';
import { SIGN_IN_CONTINUE_URL, SUPPORT_EMAIL } from '../config/services';
import { identityKit } from '../identity';
import { isImeComposing } from '../kit/platformFlags';
import { STORAGE_KEYS, readKey, removeKey, writeKey } from '../kit/storage';
import { unwrapSignInLink } from './signInLink';

export type SignInStep = 'email' | 'working' | 'sent' | 'done';

/** How long a sign-in with a link may take before the screen gives up on it. */
export const SIGN_IN_TIMEOUT_MS = 20_000;

export const SIGN_IN_TEXTS = {
  intro: 'メールアドレスにログイン用のリンクをお送りします。パスワードは必要ありません。',
  send: 'ログイン用リンクを送る',
  working: '処理中…',
  resend: 'リンクを再送する',
  sendFailed: 'メールを送信できませんでした。アドレスとネットワークをご確認ください。',
  needAddress:
    'ログインに使うメールアドレスを入力して、下の「このリンクでログイン」を押してください。',
  linkFailed:
    'リンクを確認できませんでした。有効期限が切れている場合は、もう一度メールを送ってください。',
  sent: 'メールを送りました。メール内のボタンをクリックしてください。',
  pasteRemembered:
    '受け取ったリンクはこちらで保持しています。別のリンクを使う場合だけ、URL を貼り付けてください',
  pastePlain: 'メールのリンクが開かない場合は、リンクの URL をここに貼り付けてください',
  useLink: 'このリンクでログイン →',
  done: 'ログインしました。',
  start: 'はじめる',
  later: 'あとで',
} as const;

const EMAIL_EVENT = 'auth-link-received';
const TAKE_PENDING = 'take_pending_auth_link';

export interface SignInScreenProps {
  onDone: () => void;
  /** Offers "あとで" and dims the view behind instead of hiding it. */
  dismissible?: boolean;
  note?: string;
  /** True when a sign-in with a link starts, false when it fails. */
  onSigningIn?: (active: boolean) => void;
}

/** The link the shell kept from a deep link, taken (and so forgotten), or null. */
async function takePendingLink(): Promise<string | null> {
  try {
    const answer = await invoke<unknown>(TAKE_PENDING);
    return typeof answer === 'string' && answer.trim() !== '' ? answer : null;
  } catch {
    return null;
  }
}

export function SignInScreen({
  onDone,
  dismissible = false,
  note,
  onSigningIn,
}: SignInScreenProps) {
  const [step, setStep] = useState<SignInStep>('email');
  const [email, setEmail] = useState(() => readKey(STORAGE_KEYS.pendingAuthEmail) ?? '');
  const [message, setMessage] = useState('');
  const [remembered, setRemembered] = useState('');
  const [pasted, setPasted] = useState('');
  const ids = useId();

  // Asynchronous steps read the newest field and callback, not those of their render.
  const emailNow = useRef(email);
  const signingInNow = useRef(onSigningIn);
  useEffect(() => {
    signingInNow.current = onSigningIn;
  }, [onSigningIn]);
  const completing = useRef(false);
  const live = useRef(true);

  const complete = useCallback(async (text: string) => {
    if (completing.current) return;
    const link = unwrapSignInLink(text);
    if (link === '') return;
    const address = (readKey(STORAGE_KEYS.pendingAuthEmail) || emailNow.current).trim();
    if (address === '') {
      setRemembered(link);
      setStep('sent');
      setMessage(SIGN_IN_TEXTS.needAddress);
      return;
    }
    completing.current = true;
    setMessage('');
    setStep('working');
    signingInNow.current?.(true);
    try {
      const work = Promise.resolve().then(() => identityKit().signInWithLink(address, link));
      await withTimeout(work, SIGN_IN_TIMEOUT_MS, 'sign-in');
      removeKey(STORAGE_KEYS.pendingAuthEmail);
      if (live.current) setStep('done');
    } catch {
      completing.current = false;
      signingInNow.current?.(false);
      if (!live.current) return;
      setMessage(SIGN_IN_TEXTS.linkFailed);
      setStep('sent');
    }
  }, []);

  // Links from outside: those the shell announces while the screen is shown, and the one it
  // kept from before the page listened. The shell also keeps each announced link; taking it
  // here uses it up, so a later screen does not find it again.
  const tookAtStart = useRef(false);
  useEffect(() => {
    live.current = true;
    const stop = listen<unknown>(EMAIL_EVENT, (payload) => {
      if (typeof payload !== 'string' || payload.trim() === '') return;
      void takePendingLink().then((kept) => {
        if (live.current) void complete(kept ?? payload);
      });
    });
    if (!tookAtStart.current) {
      tookAtStart.current = true;
      void takePendingLink().then((kept) => {
        if (kept !== null && live.current) void complete(kept);
      });
    }
    return () => {
      live.current = false;
      stop();
    };
  }, [complete]);

  const send = async () => {
    const address = emailNow.current.trim();
    if (address === '' || step === 'working') return;
    setMessage('');
    setStep('working');
    try {
      await Promise.resolve().then(() =>
        identityKit().sendSignInLink(address, SIGN_IN_CONTINUE_URL),
      );
      writeKey(STORAGE_KEYS.pendingAuthEmail, address);
      if (live.current) setStep('sent');
    } catch {
      if (!live.current) return;
      setMessage(SIGN_IN_TEXTS.sendFailed);
      setStep('email');
    }
  };

  const onEmailKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || isImeComposing(event)) return;
    event.preventDefault();
    void send();
  };

  const working = step === 'working';
  const sendLabel = working
    ? SIGN_IN_TEXTS.working
    : step === 'sent'
      ? SIGN_IN_TEXTS.resend
      : SIGN_IN_TEXTS.send;
  const pasteLink = pasted.trim() || remembered;

  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label="ログイン"
      data-testid="sign-in-screen"
      data-step={step}
      className={`fixed inset-0 z-[100] flex items-center justify-center overflow-y-auto p-6 ${
        dismissible ? 'bg-black/50' : 'bg-neutral-100 dark:bg-neutral-950'
      }`}
    >
      <div className="w-[26rem] max-w-full rounded-xl bg-white p-8 text-neutral-900 shadow-xl dark:bg-neutral-800 dark:text-neutral-100">
        <div className="mb-4 flex justify-center">
          <Wordmark height={30} />
        </div>
        {step === 'done' ? (
          <div className="text-center">
            <p className="mb-6 text-sm">{SIGN_IN_TEXTS.done}</p>
            <button
              type="button"
              className="w-full rounded-md bg-blue-600 px-4 py-2 text-sm font-medium text-white"
              onClick={onDone}
            >
              {SIGN_IN_TEXTS.start}
            </button>
          </div>
        ) : (
          <>
            <p className="text-sm text-neutral-700 dark:text-neutral-300">{SIGN_IN_TEXTS.intro}</p>
            {note && <p className="mt-2 text-sm text-neutral-700 dark:text-neutral-300">{note}</p>}
            <div className="mt-5 space-y-3">
              <input
                type="email"
                aria-label="メールアドレス"
                placeholder="name@example.com"
                autoComplete="email"
                value={email}
                disabled={working}
                onChange={(e) => {
                  emailNow.current = e.target.value;
                  setEmail(e.target.value);
                }}
                onKeyDown={onEmailKey}
                className="w-full rounded-md border border-neutral-300 bg-white px-3 py-2 text-sm dark:border-neutral-600 dark:bg-neutral-900"
              />
              <button
                type="button"
                disabled={working || email.trim() === ''}
                onClick={() => void send()}
                className="w-full rounded-md bg-blue-600 px-4 py-2 text-sm font-medium text-white disabled:opacity-50"
              >
                {sendLabel}
              </button>
            </div>
            {step === 'sent' && (
              <div className="mt-5 space-y-2">
                <p className="text-sm">{SIGN_IN_TEXTS.sent}</p>
                <label htmlFor={`${ids}-paste`} className="block text-xs text-neutral-600">
                  {remembered ? SIGN_IN_TEXTS.pasteRemembered : SIGN_IN_TEXTS.pastePlain}
                </label>
                <input
                  id={`${ids}-paste`}
                  type="url"
                  placeholder="https://…"
                  value={pasted}
                  onChange={(e) => setPasted(e.target.value)}
                  className="w-full rounded-md border border-neutral-300 bg-white px-3 py-2 text-sm dark:border-neutral-600 dark:bg-neutral-900"
                />
                <button
                  type="button"
                  disabled={pasteLink === ''}
                  onClick={() => void complete(pasteLink)}
                  className="w-full rounded-md border border-blue-600 px-4 py-2 text-sm font-medium text-blue-700 disabled:opacity-50 dark:text-blue-300"
                >
                  {SIGN_IN_TEXTS.useLink}
                </button>
              </div>
            )}
            {message && <NoticeCard text={message} className="mt-4" />}
            {dismissible ? (
              <button
                type="button"
                onClick={onDone}
                className="mt-4 w-full text-sm text-neutral-600 hover:underline dark:text-neutral-300"
              >
                {SIGN_IN_TEXTS.later}
              </button>
            ) : (
              SUPPORT_EMAIL && (
                <p className="mt-4 text-xs text-neutral-500 dark:text-neutral-400">
                  メールが届かないときは {SUPPORT_EMAIL} までお問い合わせください。
                </p>
              )
            )}
          </>
        )}
      </div>
    </div>
  );
}
