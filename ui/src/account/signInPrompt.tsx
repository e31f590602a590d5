// The dismissible sign-in screen, opened on demand by views that need an account (the account
// card, the share buttons). `after` learns whether somebody is signed in once it closes.
import { type ReactNode, useCallback, useEffect, useRef, useState } from 'react';
import type { IdentityUser } from '../identity';
import { useAuthUser } from './authUser';
import { SignInScreen } from './SignInScreen';

export interface SignInPromptOptions {
  note?: string;
  /** Called when the screen closes, with the user signed in by then (or null). */
  after?: (user: IdentityUser | null) => void;
}

export interface SignInPrompt {
  openSignIn: (options?: SignInPromptOptions) => void;
  /** Render this where the view renders; it is empty while the screen is closed. */
  signInPrompt: ReactNode;
}

export function useSignInPrompt(): SignInPrompt {
  const { user } = useAuthUser();
  const userNow = useRef(user);
  useEffect(() => {
    userNow.current = user;
  }, [user]);
  const [open, setOpen] = useState<SignInPromptOptions | null>(null);
  const openSignIn = useCallback((options: SignInPromptOptions = {}) => setOpen(options), []);
  const signInPrompt = open ? (
    <SignInScreen
      dismissible
      note={open.note}
      onDone={() => {
        setOpen(null);
        open.after?.(userNow.current);
      }}
    />
  ) : null;
  return { openSignIn, signInPrompt };
}
