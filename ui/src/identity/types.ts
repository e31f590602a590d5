// What the page needs of the identity service's web sign-in kit. The real kit lives behind
// `sdkIdentity`; tests use `scriptedIdentity`.

export interface IdentityUser {
  uid: string;
  email: string | null;
}

export interface IdentityKit {
  /** Sets the kit up once; later calls reuse the same instance. */
  initialise(): void;
  /** Calls `handler` with every report of the signed-in user; the answer stops the reports. */
  onUserChanged(handler: (user: IdentityUser | null) => void): () => void;
  /** Settles once the kit knows whether somebody is signed in. */
  stateReady(): Promise<void>;
  /** The current user's ID token, or null when nobody is signed in (or, with `uid`, when the
   * signed-in user is another). */
  idToken(uid?: string): Promise<string | null>;
  /** Mails a sign-in link that leads to `continueUrl` and is handled inside the app. */
  sendSignInLink(email: string, continueUrl: string): Promise<void>;
  signInWithLink(email: string, link: string): Promise<IdentityUser>;
  signOut(): Promise<void>;
}
