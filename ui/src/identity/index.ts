// The page's identity kit: the real one, loaded on first use, unless a test put another in place.
import type { IdentityKit, IdentityUser } from './types';

export type { IdentityKit, IdentityUser } from './types';

let current: IdentityKit | undefined;

export function setIdentityKit(kit: IdentityKit | undefined): void {
  current = kit;
}

export function identityKit(): IdentityKit {
  current ??= lazySdkKit();
  return current;
}

// Loads the kit's code only when the page first needs it, so windows without sign-in stay small.
function lazySdkKit(): IdentityKit {
  let loaded: Promise<IdentityKit> | undefined;
  const kit = (): Promise<IdentityKit> => {
    loaded ??= import('./sdkIdentity').then((m) => {
      const real = m.createSdkIdentity();
      real.initialise();
      return real;
    });
    return loaded;
  };
  return {
    initialise: () => void kit().catch(() => {}),
    onUserChanged(handler: (user: IdentityUser | null) => void) {
      let stop: (() => void) | undefined;
      let active = true;
      kit().then(
        (k) => {
          if (active) stop = k.onUserChanged(handler);
        },
        () => {},
      );
      return () => {
        active = false;
        stop?.();
      };
    },
    stateReady: () => kit().then((k) => k.stateReady()),
    idToken: (uid) => kit().then((k) => k.idToken(uid)),
    sendSignInLink: (email, continueUrl) => kit().then((k) => k.sendSignInLink(email, continueUrl)),
    signInWithLink: (email, link) => kit().then((k) => k.signInWithLink(email, link)),
    signOut: () => kit().then((k) => k.signOut()),
  };
}
