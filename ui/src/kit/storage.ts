// The page's browser storage. Every key begins with "tesmera_"; a storage that refuses (private
// mode, quota, a sandboxed frame) never breaks the page: reads answer unset, writes are dropped.

export const STORAGE_KEYS = {
  lastAuthUid: 'tesmera_last_auth_uid',
  onboarded: 'tesmera_onboarded',
  seenVersion: 'tesmera_seen_version',
  phoneGaveUp: 'tesmera_cloudkit_gaveup',
  phoneDeleted: 'tesmera_cloudkit_deleted',
  pendingAuthEmail: 'tesmera_pending_auth_email',
  signInInviteSeen: 'tesmera_signin_invite_seen',
  redoSplitPending: 'tesmera_redo_split_pending',
} as const;

/** A per-account key: the key, "::" and the user's uid. */
export function accountKey(key: string, uid: string): string {
  return `${key}::${uid}`;
}

function store(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

/** The stored text, or null when unset or unreadable. */
export function readKey(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // A full or refused storage only loses this hint.
  }
}

export function removeKey(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // As above.
  }
}
