// The account section of the settings: who is signed in, a way to sign in, and sign-out.
import { useState } from 'react';
import { NoticeCard } from '../components/NoticeCard';
import { useAuthUser } from './authUser';
import { useSignInPrompt } from './signInPrompt';
import { signOut as signOutOfKit } from './signOut';

export const ACCOUNT_TEXTS = {
  title: 'アカウント',
  checking: '確認中…',
  email: 'メールアドレス',
  noEmail: '—',
  signedOut:
    'ログインすると、議事録・プロジェクト・カスタム辞書がすべての端末で共有され、 この端末が使えなくなっても残ります。',
  noAudio: '録音した音声はサーバーには保存されません。',
  signIn: 'ログイン',
  signOut: 'ログアウト',
  confirm: 'ログアウトしますか？',
  keeps: 'この端末の録音・議事録は削除されません。',
  cancel: 'キャンセル',
} as const;

export function AccountCard() {
  const { user, ready } = useAuthUser();
  const { openSignIn, signInPrompt } = useSignInPrompt();
  let body;
  if (!ready) {
    body = <p className="text-sm text-neutral-500">{ACCOUNT_TEXTS.checking}</p>;
  } else if (user) {
    body = (
      <dl className="flex gap-4 text-sm">
        <dt className="text-neutral-500">{ACCOUNT_TEXTS.email}</dt>
        <dd data-testid="account-email">{user.email || ACCOUNT_TEXTS.noEmail}</dd>
      </dl>
    );
  } else {
    body = (
      <div className="space-y-3">
        <NoticeCard text={`${ACCOUNT_TEXTS.signedOut}\n${ACCOUNT_TEXTS.noAudio}`} />
        <button
          type="button"
          onClick={() => openSignIn()}
          className="rounded-md bg-blue-600 px-4 py-2 text-sm font-medium text-white"
        >
          {ACCOUNT_TEXTS.signIn}
        </button>
      </div>
    );
  }
  return (
    <section
      data-testid="account-card"
      className="rounded-xl border border-neutral-200 p-4 dark:border-neutral-700"
    >
      <h3 className="mb-3 text-sm font-semibold">{ACCOUNT_TEXTS.title}</h3>
      {body}
      {signInPrompt}
    </section>
  );
}

export interface SignOutControlProps {
  /** The sign-out itself; tests may put their own. */
  signOut?: () => Promise<void>;
}

/** "ログアウト" with its confirmation; shown only while somebody is signed in. */
export function SignOutControl({ signOut = signOutOfKit }: SignOutControlProps) {
  const { user, ready } = useAuthUser();
  const [confirming, setConfirming] = useState(false);
  if (!ready || !user) return null;
  return (
    <div data-testid="sign-out">
      <button
        type="button"
        onClick={() => setConfirming(true)}
        className="text-sm text-red-600 hover:underline dark:text-red-400"
      >
        {ACCOUNT_TEXTS.signOut}
      </button>
      {confirming && (
        <div
          role="dialog"
          aria-modal="true"
          aria-labelledby="sign-out-title"
          className="fixed inset-0 z-50 flex items-center justify-center bg-black/50"
        >
          <div className="w-[22rem] max-w-[90vw] rounded-xl bg-white p-6 text-neutral-900 shadow-xl dark:bg-neutral-800 dark:text-neutral-100">
            <h2 id="sign-out-title" className="text-base font-semibold">
              {ACCOUNT_TEXTS.confirm}
            </h2>
            <p className="mt-2 text-sm text-neutral-600 dark:text-neutral-300">
              {ACCOUNT_TEXTS.keeps}
            </p>
            <div className="mt-6 flex justify-end gap-2">
              <button
                type="button"
                onClick={() => setConfirming(false)}
                className="rounded-md px-4 py-2 text-sm"
              >
                {ACCOUNT_TEXTS.cancel}
              </button>
              <button
                type="button"
                onClick={() => {
                  setConfirming(false);
                  void signOut();
                }}
                className="rounded-md bg-red-600 px-4 py-2 text-sm font-medium text-white"
              >
                {ACCOUNT_TEXTS.signOut}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
