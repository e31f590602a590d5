// The identity kit on top of the identity service's own web SDK (app and auth modules only).
// Users stay signed in through the page's IndexedDB, else its local storage. No popup or
// redirect resolver is installed: sign-in is by e-mail link only and the page loads no frames.
import { type FirebaseApp, getApp, getApps, initializeApp } from 'firebase/app';
import {
  type Auth,
  browserLocalPersistence,
  connectAuthEmulator,
  getAuth,
  getIdToken,
  indexedDBLocalPersistence,
  initializeAuth,
  onAuthStateChanged,
  sendSignInLinkToEmail,
  signInWithEmailLink,
  signOut,
} from 'firebase/auth';
import { IDENTITY_SETTINGS } from '../config/services';
import type { IdentityKit, IdentityUser } from './types';

const APP_NAME = 'tesmera';

function userOf(user: { uid: string; email: string | null } | null): IdentityUser | null {
  return user ? { uid: user.uid, email: user.email } : null;
}

function unset(): Error {
  return new Error('identity service not configured');
}

export function createSdkIdentity(): IdentityKit {
  let auth: Auth | undefined;

  const start = (): Auth => {
    if (auth) return auth;
    const settings = IDENTITY_SETTINGS;
    if (!settings.apiKey) throw unset();
    const existing = getApps().find((a) => a.name === APP_NAME);
    const app: FirebaseApp =
      existing ??
      initializeApp(
        {
          apiKey: settings.apiKey,
          authDomain: settings.authDomain,
          projectId: settings.projectId,
          appId: settings.appId,
        },
        APP_NAME,
      );
    try {
      auth = initializeAuth(app, {
        persistence: [indexedDBLocalPersistence, browserLocalPersistence],
      });
    } catch {
      // Already initialised on this app (a second kit in the same page): reuse it.
      auth = getAuth(getApp(APP_NAME));
    }
    if (settings.emulatorUrl && !auth.emulatorConfig) {
      connectAuthEmulator(auth, settings.emulatorUrl, { disableWarnings: true });
    }
    return auth;
  };

  const withAuth = <T>(work: (a: Auth) => Promise<T>): Promise<T> => {
    let a: Auth;
    try {
      a = start();
    } catch (error) {
      return Promise.reject(error);
    }
    return work(a);
  };

  return {
    initialise() {
      try {
        start();
      } catch {
        // Unset settings: every later call fails, the page runs signed out.
      }
    },
    onUserChanged(handler) {
      try {
        return onAuthStateChanged(start(), (user) => handler(userOf(user)));
      } catch {
        return () => {};
      }
    },
    stateReady: () => withAuth((a) => a.authStateReady()),
    idToken: (uid) =>
      withAuth(async (a) => {
        const user = a.currentUser;
        return user && (uid === undefined || user.uid === uid) ? getIdToken(user) : null;
      }),
    sendSignInLink: (email, continueUrl) =>
      withAuth((a) => sendSignInLinkToEmail(a, email, { url: continueUrl, handleCodeInApp: true })),
    signInWithLink: (email, link) =>
      withAuth(async (a) => {
        const credential = await signInWithEmailLink(a, email, link);
        return userOf(credential.user) as IdentityUser;
      }),
    signOut: () => withAuth((a) => signOut(a)),
  };
}
