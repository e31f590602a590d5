// What the main window needs from modules that are built elsewhere (sign-in, synchronisation,
// sharing, processing, recording, dictionary tools). Each seam has a default (sign-in's are the
// real ones, others inert until their module fills them), so the shell runs on its own; tests
// inject what they need.
import { createContext, createElement, type ReactNode, useContext } from 'react';
import { watchAuthUser } from '../account/authUser';
import { SignInScreen, type SignInScreenProps } from '../account/SignInScreen';
import {
  authConfigNeedsRefresh,
  fetchAuthConfig,
  probeGateLifted,
  refreshAuthConfigForSignedInUser,
  type ServerConfiguration,
} from '../backend/authConfig';
import type { CorrectionPair } from '../meetings/TextDiff';
import type { FolderData, MeetingData } from '../types/records';
import type { NormaliseLoaded } from '../store/meetingStore';

export interface SignedInUser {
  uid: string;
  email?: string;
}

export interface AuthState {
  /** The signed-in user, or null for nobody. */
  user: SignedInUser | null;
  /** True once the sign-in state is known. */
  ready: boolean;
  signingIn: boolean;
}

/** The server configuration as the backend answers it. */
export type AuthConfig = ServerConfiguration;

export interface NotionState {
  connected: boolean;
  /** Finished meetings are exported on their own. */
  auto_export?: boolean;
}

export interface MainAppServices {
  // Sign-in.
  /** Calls `listener` with the sign-in state now and on every change; returns a stop function. */
  watchAuth(listener: (state: AuthState) => void): () => void;
  fetchAuthConfig(): Promise<AuthConfig>;
  refreshAuthConfigForSignedInUser(): Promise<AuthConfig | null>;
  authConfigNeedsRefresh(): boolean;
  /** False when the sign-in requirement was lifted. */
  probeGateLifted(): Promise<false | null>;
  /** The sign-in screen of the gate (not dismissible). */
  renderSignInScreen(props: SignInScreenProps): ReactNode;

  // Sharing and AI connections.
  getNotionState(force: boolean): Promise<NotionState | null>;
  exportMeetingToNotion(meeting: MeetingData, folders: FolderData[]): Promise<string>;
  renderSharing(): ReactNode;

  // Synchronisation.
  /** Tells the meeting and folder mirrors to run again. */
  runMirrorsAgain(): void;
  /** Remembers when the user confirmed deleting a folder. */
  confirmFolderDeletion(folderId: string, deletedAt: number): void;
  /** Deletes a meeting (its files and, when synchronised, its server copy). */
  deleteMeeting(meeting: MeetingData): Promise<void>;
  isBeingDeleted(meetingId: string): boolean;
  phoneImportBusy(): boolean;
  renderSyncProgress(): ReactNode;
  /**
   * The server backfill under way ({done, total}), or null. Read on every render of the main
   * window, so a module may supply it as a hook.
   */
  syncProgress(): { done: number; total: number } | null;

  // Processing.
  normaliseLoadedMeetings: NormaliseLoaded;
  scheduleAutoExport(meeting: MeetingData): void;
  onImport(path: string): void;
  onRetry(meeting: MeetingData): void;
  /** Rebuilds the recording from its spools; a failure reaches the caller. */
  onRecoverAudio(meeting: MeetingData): Promise<void>;
  onReprocess(meeting: MeetingData, numSpeakers?: number): void;
  onCancelProcessing(meeting: MeetingData): void;

  /** What the processing sequence has under way, for the update installer's busy test. */
  processingState(): { inFlight: ReadonlySet<string>; pendingLoopRunning: boolean };

  // Dictionary tools.
  /** The offer to register correction pairs in the dictionary; `onDone` when it has finished. */
  renderCorrectionPrompt(pairs: readonly CorrectionPair[], onDone: () => void): ReactNode;
  renderSuggestionBanner(): ReactNode;
}

const nothing = () => null;
const noop = () => {};

export const defaultMainAppServices: MainAppServices = {
  watchAuth: (listener) =>
    watchAuthUser(({ user, ready }) =>
      listener({
        user: user ? { uid: user.uid, email: user.email ?? undefined } : null,
        ready,
        signingIn: false,
      }),
    ),
  fetchAuthConfig,
  refreshAuthConfigForSignedInUser,
  authConfigNeedsRefresh,
  probeGateLifted,
  renderSignInScreen: (props) => createElement(SignInScreen, props),

  getNotionState: () => Promise.resolve(null),
  exportMeetingToNotion: () => Promise.reject(new Error('Notion export is not available')),
  renderSharing: nothing,

  runMirrorsAgain: noop,
  confirmFolderDeletion: noop,
  deleteMeeting: () => Promise.resolve(),
  isBeingDeleted: () => false,
  phoneImportBusy: () => false,
  renderSyncProgress: nothing,
  syncProgress: nothing,

  normaliseLoadedMeetings: (meetings) => meetings,
  scheduleAutoExport: noop,
  onImport: noop,
  onRetry: noop,
  onRecoverAudio: () => Promise.resolve(),
  onReprocess: noop,
  onCancelProcessing: noop,

  processingState: () => ({ inFlight: new Set<string>(), pendingLoopRunning: false }),

  renderCorrectionPrompt: nothing,
  renderSuggestionBanner: nothing,
};

export function mainAppServices(overrides: Partial<MainAppServices> = {}): MainAppServices {
  return { ...defaultMainAppServices, ...overrides };
}

/** The main window's services, for views deep inside it; the inert defaults elsewhere. */
export const MainAppServicesContext = createContext<MainAppServices>(defaultMainAppServices);

export function useMainAppServices(): MainAppServices {
  return useContext(MainAppServicesContext);
}
