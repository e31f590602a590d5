// When the two pushes run: on every change of what they read (the window's effects), when the
// data folder becomes known, and early when the user comes back to a window whose pushes are
// backing off (the focus kick).
import { useEffect } from 'react';

export const FOCUS_KICK_GAP_MS = 30_000;

export interface KickablePush {
  deadline(): number;
  kick(): void;
}

/**
 * The focus kick: when a push is backing off and no kick happened in the last 30 s, each push
 * whose deadline lies ahead runs now. The failure counts stay, so a new failure waits longer.
 */
export function createFocusKick(pushes: readonly KickablePush[], now: () => number = Date.now) {
  let lastKick: number | undefined;
  return () => {
    const t = now();
    const latest = Math.max(...pushes.map((p) => p.deadline()));
    if (latest <= t) return;
    if (lastKick !== undefined && t - lastKick < FOCUS_KICK_GAP_MS) return;
    lastKick = t;
    for (const push of pushes) if (push.deadline() > t) push.kick();
  };
}

export interface MirrorTriggers {
  evaluateMeetings(): void;
  evaluateFolders(): void;
  focusKick(): void;
  startPendingDeleteLoop(): () => void;
  /** The pull of one account; answers the function that stops it. */
  startPull(uid: string): () => void;
  /** The dictionary mirror of one account; answers the function that stops it. */
  startDictionaryMirror(uid: string, syncPrimary: boolean): () => void;
}

export interface MirrorTriggerState {
  meetings: unknown;
  folders: unknown;
  meetingsLoaded: boolean;
  foldersLoaded: boolean;
  uid: string | undefined;
  syncEnabled: boolean;
  syncPrimary: boolean;
}

/** The main window's effects of the mirror. */
export function useMirrorTriggers(mirror: MirrorTriggers, s: MirrorTriggerState): void {
  const { meetings, folders, meetingsLoaded, foldersLoaded, uid, syncEnabled, syncPrimary } = s;
  // The meeting push follows the meeting and folder lists, the flag, the user and the load.
  useEffect(() => {
    mirror.evaluateMeetings();
  }, [mirror, meetings, folders, syncEnabled, uid, meetingsLoaded]);
  // The folder push follows the folder list, the flag, the user and the load.
  useEffect(() => {
    mirror.evaluateFolders();
  }, [mirror, folders, syncEnabled, uid, foldersLoaded]);
  // Server deletions while someone is signed in and either flag is on.
  useEffect(() => {
    if (!uid || !(syncEnabled || syncPrimary)) return;
    return mirror.startPendingDeleteLoop();
  }, [mirror, uid, syncEnabled, syncPrimary]);
  // The pull: while the server's copy is primary, someone is signed in and the list is loaded.
  useEffect(() => {
    if (!syncPrimary || !uid || !meetingsLoaded) return;
    return mirror.startPull(uid);
  }, [mirror, uid, syncPrimary, meetingsLoaded]);
  // The dictionary mirror: while synchronisation is on and someone is signed in.
  useEffect(() => {
    if (!syncEnabled || !uid) return;
    return mirror.startDictionaryMirror(uid, syncPrimary);
  }, [mirror, uid, syncEnabled, syncPrimary]);
  // The focus kick.
  useEffect(() => {
    const onFocus = () => mirror.focusKick();
    const onVisibility = () => {
      if (document.visibilityState === 'visible') mirror.focusKick();
    };
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [mirror]);
}
