// The invitation to register an address, for users of a server that keeps minutes but who have
// not signed in. Shown once: either answer stores that it was seen.
import { type ReactNode, useState } from 'react';
import { Icon, type IconName } from '../components/IconSet';
import { STORAGE_KEYS, readKey, writeKey } from '../kit/storage';
import type { IdentityUser } from '../identity';
import { SignInScreen } from './SignInScreen';

export const INVITATION_TEXTS = {
  title: '議事録を、この端末の外にも残しませんか',
  text: 'いまお使いの議事録は、この端末にだけ保存されています。メールアドレスを登録すると、これまでの分もまとめて保存され、端末が使えなくなっても残ります。',
  points: [
    {
      icon: 'upload',
      heading: 'これまでの議事録も保存されます',
      line: '過去の分もまとめて保存します。新しく作るものだけではありません。',
    },
    {
      icon: 'folder',
      heading: '他の端末でも同じ内容が見られます',
      line: '議事録・プロジェクト・カスタム辞書が共有されます。',
    },
  ] satisfies { icon: IconName; heading: string; line: string }[],
  note: 'パスワードは必要ありません。メールに届くリンクを開くだけです。録音した音声はサーバーには保存されません。',
  register: 'メールアドレスを登録',
  later: 'あとで',
} as const;

export interface SignInInvitationProps {
  onClose: () => void;
  onSigningIn?: (active: boolean) => void;
}

export function SignInInvitation({ onClose, onSigningIn }: SignInInvitationProps) {
  const [registering, setRegistering] = useState(false);
  const close = () => {
    writeKey(STORAGE_KEYS.signInInviteSeen, '1');
    onClose();
  };
  if (registering) return <SignInScreen dismissible onDone={close} onSigningIn={onSigningIn} />;
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50"
      role="dialog"
      aria-modal="true"
      aria-labelledby="sign-in-invitation-title"
      data-testid="sign-in-invitation"
    >
      <div className="w-[30rem] max-w-[90vw] rounded-xl bg-white p-6 text-neutral-900 shadow-xl dark:bg-neutral-800 dark:text-neutral-100">
        <h2 id="sign-in-invitation-title" className="text-lg font-semibold">
          {INVITATION_TEXTS.title}
        </h2>
        <p className="mt-2 text-sm text-neutral-700 dark:text-neutral-300">
          {INVITATION_TEXTS.text}
        </p>
        <ul className="mt-4 space-y-3">
          {INVITATION_TEXTS.points.map((point) => (
            <li key={point.heading} className="flex gap-3">
              <span className="mt-0.5 text-blue-600 dark:text-blue-400">
                <Icon name={point.icon} size={18} />
              </span>
              <div>
                <p className="text-sm font-medium">{point.heading}</p>
                <p className="mt-0.5 text-xs text-neutral-600 dark:text-neutral-300">
                  {point.line}
                </p>
              </div>
            </li>
          ))}
        </ul>
        <p className="mt-4 text-xs text-neutral-500 dark:text-neutral-400">
          {INVITATION_TEXTS.note}
        </p>
        <div className="mt-6 flex justify-end gap-2">
          <button type="button" onClick={close} className="rounded-md px-4 py-2 text-sm">
            {INVITATION_TEXTS.later}
          </button>
          <button
            type="button"
            onClick={() => setRegistering(true)}
            className="rounded-md bg-blue-600 px-4 py-2 text-sm font-medium text-white"
          >
            {INVITATION_TEXTS.register}
          </button>
        </div>
      </div>
    </div>
  );
}

export interface InvitationConditions {
  user: IdentityUser | { uid: string } | null;
  /** The sign-in state is known. */
  ready: boolean;
  syncEnabled: boolean;
  whatsNewOpen: boolean;
}

/** Whether the main window should open the invitation now. */
export function invitationDue(c: InvitationConditions): boolean {
  return (
    c.ready &&
    c.user === null &&
    c.syncEnabled &&
    !c.whatsNewOpen &&
    readKey(STORAGE_KEYS.signInInviteSeen) === null
  );
}

/**
 * The main window's invitation: opens when due, closes when somebody signs in unless that
 * sign-in was begun from the invitation itself (its screen then stays until "はじめる").
 */
export function useSignInInvitation(c: InvitationConditions): ReactNode {
  const [open, setOpen] = useState(false);
  const [ownSignIn, setOwnSignIn] = useState(false);
  const due = invitationDue(c);
  const signedIn = c.user !== null;
  // Follows the conditions while rendering, so the dialog appears in the same pass.
  if (!open && due) setOpen(true);
  else if (open && signedIn && !ownSignIn) setOpen(false);
  if (!open) return null;
  return (
    <SignInInvitation
      onClose={() => {
        setOpen(false);
        setOwnSignIn(false);
      }}
      onSigningIn={setOwnSignIn}
    />
  );
}
