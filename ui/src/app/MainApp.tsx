// The main window: the meeting and folder store, the start-up sequence and the layout. Later
// modules plug in through `MainAppServices`.
import {
  type ReactNode,
  startTransition,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
} from 'react';
import { startSignedInConfig } from '../account/signedInConfig';
import { useSignInInvitation } from '../account/SignInInvitation';
import { hasWindowTitleBar, invoke } from '../bridge';
import { ask, message } from '../bridge/dialog';
import { recordAppEvent } from '../kit/appEventRecorder';
import { selfNames as selfNamesOf } from '../kit/firstRun';
import { isWindows } from '../kit/platformFlags';
import { startFocusAwarePoller } from '../kit/pollingKit';
import { STORAGE_KEYS, writeKey } from '../kit/storage';
import { isProcessingBusy, updatePhase } from '../kit/updateInstaller';
import { dictionaryServiceDefaults } from '../dictionary/services';
import { processingServiceDefaults, type SequenceHolder } from '../processing/mainAppProcessing';
import {
  createProcessingSequence,
  normaliseLoadedMeetings,
  processingCount,
  setActiveProcessingSequence,
} from '../processing/sequence';
import {
  RecordingDialogs,
  useRecordingEvents,
  useRecordingFlow,
  useRecordingState,
} from '../recording/useRecordingFlow';
import { SettingsScreen } from '../settings/SettingsScreen';
import { createSyncMirror, type SyncMirror, syncServiceDefaults } from '../sync/syncMirror';
import { useMirrorTriggers } from '../sync/syncScheduler';
import type { SearchJump } from '../meetings/meetingSearch';
import { makeFolderStore } from '../store/folderStore';
import {
  MeetingStore,
  setActiveMeetingStore,
  useFolders,
  useMeetingPreview,
  useMeetings,
} from '../store/meetingStore';
import type { AppSettings, FolderData, MeetingData } from '../types/records';
import { CalendarView } from '../views/calendar/CalendarView';
import { MeetingDetailView } from '../views/detail/MeetingDetailView';
import { EmptyState } from '../views/list/EmptyState';
import { MeetingListView } from '../views/list/MeetingListView';
import { preloadDetailParts } from '../views/detail/lazyParts';
import { ProjectOverview } from '../views/project/ProjectOverview';
import { Sidebar } from '../views/sidebar/Sidebar';
import { TasksView } from '../views/tasks/TasksView';
import {
  type AuthConfig,
  type AuthState,
  type MainAppServices,
  mainAppServices,
  MainAppServicesContext,
} from './mainAppServices';
import { makeInstallUpdate, useStartupDialogs, useStartupUpdateCheck } from './startupShell';

export { selfNamesOf };

export type MainView = 'home' | 'settings' | 'calendar' | 'tasks';

export type MainArea =
  | 'settings'
  | 'detail'
  | 'calendar'
  | 'tasks'
  | 'project'
  | 'loading'
  | 'preview'
  | 'empty'
  | 'list';

/** What the main area shows: the first case that applies. */
export function chooseMainArea(s: {
  view: MainView;
  selectedMeeting: MeetingData | undefined;
  selectedFolder: FolderData | undefined;
  meetingCount: number;
  /** The stored list is still being read: no list yet is not an empty list. */
  meetingsLoading?: boolean;
  /** Meetings in the list's preview while the stored list is read (see `getPreview`). */
  previewCount?: number;
}): MainArea {
  if (s.view === 'settings') return 'settings';
  if (s.selectedMeeting) return 'detail';
  if (s.view === 'calendar') return 'calendar';
  if (s.view === 'tasks') return 'tasks';
  if (s.selectedFolder) return 'project';
  if (s.meetingCount === 0) {
    if (!s.meetingsLoading) return 'empty';
    return (s.previewCount ?? 0) > 0 ? 'preview' : 'loading';
  }
  return 'list';
}

/** The sign-in screen is required and shown. */
export function signInScreenShown(authRequired: boolean, auth: AuthState): boolean {
  return (authRequired && auth.ready && auth.user === null) || auth.signingIn;
}

interface ServerFlags {
  fetched: boolean;
  authRequired: boolean;
  cloudAudioBackfill: boolean;
  syncEnabled: boolean;
  syncPrimary: boolean;
}

function flagsOf(config: AuthConfig): Omit<ServerFlags, 'fetched'> {
  return {
    authRequired: config.auth_required === true,
    cloudAudioBackfill: config.flags?.cloud_audio_backfill === true,
    syncEnabled: config.sync_enabled === true,
    syncPrimary: config.sync_primary === true,
  };
}

/** How often the gate asks whether sign-in is still required. */
export const GATE_PROBE_MS = 60_000;

interface LiveState {
  uid: string | undefined;
  signIn: boolean;
  select(id: string): void;
}

export interface MainAppProps {
  services?: Partial<MainAppServices>;
  /** A store of the caller's (tests); one is made otherwise. */
  store?: MeetingStore;
}

/**
 * The window's services, store and processing sequence. The sequence fills its seams of the
 * services unless the caller (a test) gives its own; it reads the window's state that
 * `setLive` keeps current.
 */
function windowParts(overrides: Partial<MainAppServices> | undefined, given?: MeetingStore) {
  const live = { current: { uid: undefined, signIn: false, select: () => {} } as LiveState };
  const holder: SequenceHolder = { current: undefined };
  const mirrorHolder: { current: SyncMirror | undefined } = { current: undefined };
  const services = mainAppServices({
    ...processingServiceDefaults(holder),
    ...dictionaryServiceDefaults,
    ...syncServiceDefaults(mirrorHolder),
    ...overrides,
  });
  const store =
    given ??
    new MeetingStore({
      normaliseLoadedMeetings: services.normaliseLoadedMeetings,
      normalisePreview: (rows, running) => normaliseLoadedMeetings(rows, running).meetings,
      scheduleAutoExport: services.scheduleAutoExport,
    });
  const sequence = createProcessingSequence({
    store: store.edits,
    bridge: { invoke },
    dialogs: { ask, message },
    services: {
      getNotionState: (force) => services.getNotionState(force),
      exportMeetingToNotion: (m, f) => services.exportMeetingToNotion(m, f),
      accountUid: () => live.current.uid,
      selectMeeting: (id) => live.current.select(id),
      isBeingDeleted: (id) => services.isBeingDeleted(id),
      signInShown: () => live.current.signIn,
      updatePhase,
      isWindows,
      footprint: recordAppEvent,
    },
  });
  holder.current = sequence;
  // A meeting being deleted joins the sequence's meetings under way, so nothing starts on it.
  const mirror = createSyncMirror({ store, inFlight: sequence.inFlight as Set<string> });
  mirrorHolder.current = mirror;
  const setLive = (state: LiveState) => {
    live.current = state;
  };
  return { services, store, sequence, mirror, setLive };
}

export function MainApp({ services: overrides, store: given }: MainAppProps = {}) {
  // Services, store and processing sequence are fixed for the life of the window.
  const [{ services, store, sequence, mirror, setLive }] = useState(() =>
    windowParts(overrides, given),
  );
  const storedMeetings = useMeetings(store);
  // The views leave out a meeting from the moment its deletion is confirmed; the list keeps it
  // until its files are gone (and gets it back on screen should they not be). Drawn as a
  // transition, like the choice of the meeting shown in its place: the window paints the meeting
  // gone before the heavier parts of the next one (its minutes) are built.
  const [withdrawn, setWithdrawn] = useState(mirror.withdrawn);
  useEffect(() => {
    const follow = () => startTransition(() => setWithdrawn(mirror.withdrawn()));
    const stop = mirror.subscribeWithdrawn(follow);
    follow();
    return stop;
  }, [mirror]);
  const meetings = useMemo(
    () =>
      withdrawn.size === 0 ? storedMeetings : storedMeetings.filter((m) => !withdrawn.has(m.id)),
    [storedMeetings, withdrawn],
  );
  const folders = useFolders(store);

  // Selection and view.
  const [view, setView] = useState<MainView>('home');
  const [selectedMeetingId, setSelectedMeetingId] = useState<string | null>(null);
  const [selectedFolderId, setSelectedFolderId] = useState<string | null>(null);
  const [searchJump, setSearchJump] = useState<SearchJump | null>(null);

  // What start-up reads.
  const [settingsLoaded, setSettingsLoaded] = useState(false);
  const [selfNames, setSelfNames] = useState<string[]>([]);
  const [audioRetentionDays, setAudioRetentionDays] = useState(0);
  const [dataDir, setDataDir] = useState<string | null>(null);
  const [server, setServer] = useState<ServerFlags>({
    fetched: false,
    authRequired: false,
    cloudAudioBackfill: false,
    syncEnabled: false,
    syncPrimary: false,
  });
  const [reportedAuth, setAuth] = useState<AuthState>({
    user: null,
    ready: false,
    signingIn: false,
  });
  // A sign-in begun from the gate keeps the gate up until the user presses "はじめる".
  const [gateSigningIn, setGateSigningIn] = useState(false);
  const auth = useMemo(
    () => ({ ...reportedAuth, signingIn: reportedAuth.signingIn || gateSigningIn }),
    [reportedAuth, gateSigningIn],
  );
  const [settingsSettled, setSettingsSettled] = useState(false);
  const [notionConnected, setNotionConnected] = useState(false);
  const uid = auth.user?.uid;
  const signIn = signInScreenShown(server.authRequired, auth);

  // Recording: started from the type dialog, the tray and the meeting prompt.
  const recording = useRecordingFlow({
    store,
    selectMeeting: (id) => {
      if (id !== null) {
        setView('home');
        setSelectedFolderId(null);
      }
      setSelectedMeetingId(id);
    },
    uid,
  });
  const recordingState = useRecordingState(recording);

  // First-run dialogs, shown once the settings are read.
  const { startupDialog, showStartupDialog, whatsNewOpen } = useStartupDialogs((name) =>
    setSelfNames([name]),
  );

  // The update installer's busy test: recording, or minutes being made for some meeting. It
  // reads the store's cell, so a restart that waits sees the newest list.
  const installerContext = useMemo(
    () => ({
      isRecording: () => recording.isRecording(),
      isProcessing: () =>
        isProcessingBusy({
          ...services.processingState(),
          phoneImportBusy: services.phoneImportBusy(),
          meetings: store.meetingsCell.current,
        }),
      footprint: recordAppEvent,
    }),
    [services, store, recording],
  );
  const installUpdate = useMemo(() => makeInstallUpdate(installerContext), [installerContext]);

  const folderStore = useMemo(
    () =>
      makeFolderStore(store, {
        accountUid: () => uid,
        confirmFolderDeletion: services.confirmFolderDeletion,
        onFolderDeleted: (id) =>
          setSelectedFolderId((current) => (current === id ? null : current)),
      }),
    [store, services, uid],
  );

  // Start-up: every step is issued at once and runs concurrently.
  useEffect(() => {
    let live = true;
    setActiveMeetingStore(store);
    setActiveProcessingSequence(sequence);

    // 1. Meetings, once it is known whether a recording still runs from before a reload.
    void recording.adoptRunning().then((running) => store.loadMeetings(running));

    // 2. Settings: self names, then the old-audio clean-up.
    invoke<AppSettings>('load_settings')
      .then((settings) => {
        if (!live) return;
        setSelfNames(selfNamesOf(settings?.default_participants));
        setSettingsLoaded(true);
        showStartupDialog(settings ?? {});
        const days = Number(settings?.audio_retention_days ?? 0);
        setAudioRetentionDays(days);
        if (days > 0) {
          invoke<{ deleted_count: number; freed_bytes: number }>('cleanup_old_audio', {
            olderThanDays: days,
          })
            .then((r) => {
              if (r && r.deleted_count > 0)
                console.log(
                  `auto-cleanup: deleted ${r.deleted_count} files, freed ${r.freed_bytes} bytes`,
                );
            })
            .catch((error) => console.error('auto-cleanup failed', error));
        }
      })
      .catch((error) => console.error('load_settings failed', error))
      .finally(() => {
        if (live) setSettingsSettled(true);
      });

    // 3. The data folder; the mirrors run again with it.
    invoke<string>('get_data_dir')
      .then(
        (dir) => (typeof dir === 'string' ? dir : ''),
        (error) => {
          console.error('get_data_dir failed', error);
          return '';
        },
      )
      .then((dir) => {
        if (!live) return;
        setDataDir(dir);
        services.runMirrorsAgain(dir);
      });

    // 4. Folders.
    void store.loadFolders();

    // 5. The server configuration, once.
    services
      .fetchAuthConfig()
      .then(
        (config) => flagsOf(config),
        (error) => {
          console.error('fetchAuthConfig failed', error);
          return undefined;
        },
      )
      .then((flags) => {
        if (live) setServer((s) => ({ ...s, ...flags, fetched: true }));
      });

    // 6. The update check runs once, from its own effect below.

    // 7. Listeners.
    const stopAuth = services.watchAuth((state) => {
      if (live) setAuth(state);
    });

    return () => {
      live = false;
      stopAuth();
      setActiveMeetingStore(undefined);
      setActiveProcessingSequence(undefined);
    };
  }, [store, sequence, services, showStartupDialog, recording]);

  // Meetings parked after a transient failure are retried in the background.
  useEffect(() => {
    const stop = sequence.startPendingRetryLoop();
    return () => {
      stop();
      sequence.dispose();
    };
  }, [sequence]);

  // The quit confirmation's count of meetings being processed.
  const processing = processingCount(storedMeetings);
  useEffect(() => {
    invoke('set_processing_count', { count: processing }).catch(() => {});
  }, [processing]);

  // Configuration for a signed-in user: asked again with the user's token, with retries;
  // signing out cancels them.
  useEffect(() => {
    if (!uid) return;
    writeKey(STORAGE_KEYS.lastAuthUid, uid);
    return startSignedInConfig({
      refresh: services.refreshAuthConfigForSignedInUser,
      needsRefresh: services.authConfigNeedsRefresh,
      fetch: services.fetchAuthConfig,
      apply: (config) => setServer((s) => ({ ...s, ...flagsOf(config), fetched: true })),
    });
  }, [uid, services]);
  // 7. The recording listeners (tray, recording bar, meeting prompt).
  useRecordingEvents(recording, {
    signInShown: () => signIn,
    showSettings: () => setView('settings'),
  });

  // 6. The start-up update check.
  useStartupUpdateCheck(installerContext, ask);

  // Notion state: when the sign-in state becomes known, the user changes, or the page says so.
  useEffect(() => {
    if (!auth.ready) return;
    let live = true;
    const read = () => {
      services
        .getNotionState(true)
        .then((state) => {
          if (live) setNotionConnected(state?.connected === true);
        })
        .catch((error) => console.error('getNotionState failed', error));
    };
    read();
    window.addEventListener('tesmera-notion-updated', read);
    return () => {
      live = false;
      window.removeEventListener('tesmera-notion-updated', read);
    };
  }, [auth.ready, uid, services]);

  const selectedMeeting = meetings.find((m) => m.id === selectedMeetingId);
  const selectedFolder = folders.find((f) => f.id === selectedFolderId);
  const meetingsLoading = useSyncExternalStore(store.subscribe, () => store.meetingsLoading);
  const preview = useMeetingPreview(store);
  const area = chooseMainArea({
    view,
    selectedMeeting,
    selectedFolder,
    meetingCount: meetings.length,
    meetingsLoading,
    previewCount: preview?.length,
  });

  const goHome = () => {
    setView('home');
    setSelectedMeetingId(null);
    setSelectedFolderId(null);
  };
  const selectMeeting = (id: string, jump?: SearchJump) => {
    setSelectedMeetingId(id);
    setSearchJump(jump ?? null);
  };
  const mirrorProgress = useSyncExternalStore(mirror.subscribeProgress, mirror.progress);
  const backfill = services.syncProgress() ?? mirrorProgress;

  const renderArea = (): ReactNode => {
    switch (area) {
      case 'settings':
        return (
          <SettingsScreen
            onCompleteAllTasks={store.onCompleteAllTasks}
            onBack={goHome}
            installUpdate={installUpdate}
          />
        );
      case 'detail': {
        const meeting = selectedMeeting!;
        return (
          <MeetingDetailView
            meeting={meeting}
            folders={folders}
            onBack={() => setSelectedMeetingId(null)}
            onUpdate={store.onUpdate}
            onUpdateNotes={store.onUpdateNotes}
            onTranscriptEdited={store.onTranscriptEdited}
            onDelete={(m) => {
              services.deleteMeeting(m).catch((e) => console.error('delete failed', e));
            }}
            onRetry={services.onRetry}
            onRecoverAudio={services.onRecoverAudio}
            onReprocess={services.onReprocess}
            onCancelProcessing={services.onCancelProcessing}
            onExportNotion={
              notionConnected
                ? async (m) => {
                    const current = store.meetingsCell.current.find((x) => x.id === m.id) ?? m;
                    const url = await services.exportMeetingToNotion(
                      current,
                      store.foldersCell.current,
                    );
                    recordAppEvent('notion_exported', { auto: false });
                    return url;
                  }
                : undefined
            }
            onCapture={recording.onCapture}
            recordingStartedAt={recordingState.startedAt}
            searchJump={searchJump}
            onSearchJumpHandled={() => setSearchJump(null)}
            onCreateFolder={folderStore.findOrCreateFolder}
            doneCount={meetings.filter((m) => m.status === 'done').length}
            projectMeetings={
              meeting.folderId
                ? meetings.filter((m) => m.folderId === meeting.folderId && m.id !== meeting.id)
                : []
            }
            onSelectMeeting={selectMeeting}
          />
        );
      }
      case 'calendar':
        return <CalendarView meetings={meetings} onSelectMeeting={selectMeeting} />;
      case 'tasks':
        return (
          <TasksView
            meetings={meetings}
            folders={folders}
            selfNames={selfNames}
            selectedMeetingId={selectedMeetingId}
            onSelectMeeting={selectMeeting}
            onUpdateMeeting={store.onUpdate}
          />
        );
      case 'project': {
        const folder = selectedFolder!;
        return (
          <ProjectOverview
            folder={folder}
            meetings={meetings.filter((m) => m.folderId === folder.id)}
            selectedMeetingId={selectedMeetingId}
            recording={recordingState.recording}
            starting={recordingState.starting}
            onRecord={(folderId) => recording.newMeeting(folderId, 'unknown')}
            onSelectMeeting={selectMeeting}
            onBack={() => {
              setSelectedFolderId(null);
              setView('home');
            }}
            onRenameFolder={(name) => folderStore.renameFolder(folder.id, name)}
            onUpdateMeeting={store.onUpdate}
          />
        );
      }
      case 'loading':
        return (
          <div
            role="status"
            className="flex h-full items-center justify-center gap-2 text-sm text-neutral-500"
          >
            <span
              aria-hidden="true"
              className="h-4 w-4 animate-spin rounded-full border-2 border-neutral-300 border-t-neutral-600"
            />
            読み込み中...
          </div>
        );
      case 'preview':
        // Read only: a chosen meeting opens once the whole meetings are loaded.
        return (
          <MeetingListView
            meetings={preview ?? []}
            folders={folders}
            selectedMeetingId={selectedMeetingId}
            onSelectMeeting={selectMeeting}
            readOnly
          />
        );
      case 'empty':
        return <EmptyState onImport={services.onImport} />;
      case 'list':
        return (
          <MeetingListView
            meetings={meetings}
            folders={folders}
            selectedMeetingId={selectedMeetingId}
            onSelectMeeting={selectMeeting}
            onSelectFolder={setSelectedFolderId}
            onMoveMeetingToFolder={folderStore.moveMeeting}
          />
        );
    }
  };

  // While the gate is up, ask now and then whether the server still requires sign-in.
  useEffect(() => {
    if (!signIn) return;
    return startFocusAwarePoller(
      () =>
        services.probeGateLifted().then((answer) => {
          if (answer === false) setServer((s) => ({ ...s, authRequired: false }));
        }),
      GATE_PROBE_MS,
      false,
    );
  }, [signIn, services]);

  // The invitation waits until the settings are read, so it knows whether what's new shows.
  const invitation = useSignInInvitation({
    user: auth.user,
    ready: auth.ready && settingsSettled,
    syncEnabled: server.syncEnabled,
    whatsNewOpen,
  });

  // What the processing sequence reads of the window's state.
  useEffect(() => {
    setLive({
      uid,
      signIn,
      select: (id) => {
        setView('home');
        setSelectedFolderId(null);
        setSelectedMeetingId(id);
      },
    });
  });

  // Failed meetings whose recording is intact: offered once for a rebuild.
  const meetingsLoaded = store.meetingsLoaded;
  useEffect(() => {
    if (meetingsLoaded && server.fetched && auth.ready && !signIn)
      void sequence.offerRebuildFailed();
  }, [storedMeetings, meetingsLoaded, server.fetched, auth.ready, signIn, sequence]);

  // Once the list is up, the meeting page's heavy parts are fetched so that opening a meeting
  // finds them ready.
  useEffect(() => {
    if (!meetingsLoaded) return;
    const timer = setTimeout(() => {
      preloadDetailParts().catch((e: unknown) => console.warn('[main] meeting page parts:', e));
    }, 0);
    return () => clearTimeout(timer);
  }, [meetingsLoaded]);

  // The synchronisation mirror reads the window's state; its pushes follow what they send.
  useEffect(() => {
    mirror.setContext({
      uid,
      syncEnabled: server.syncEnabled,
      syncPrimary: server.syncPrimary,
      selectedMeetingId,
      select: (id) => startTransition(() => setSelectedMeetingId(id)),
    });
  });
  useEffect(() => () => mirror.dispose(), [mirror]);
  useMirrorTriggers(mirror, {
    meetings: storedMeetings,
    folders,
    meetingsLoaded,
    foldersLoaded: store.foldersLoaded,
    uid,
    syncEnabled: server.syncEnabled,
    syncPrimary: server.syncPrimary,
  });

  return (
    <div
      data-testid="main-app"
      data-settings-loaded={settingsLoaded}
      data-data-dir={dataDir ?? undefined}
      data-retention-days={audioRetentionDays}
      className="flex h-full flex-col bg-white text-neutral-900 dark:bg-neutral-900 dark:text-neutral-100"
    >
      {/* In the desktop shell the window's own title bar shows the name (and moves, maximises
          and closes the window); a second row here would repeat it. */}
      {!hasWindowTitleBar() && (
        <header className="flex h-10 shrink-0 items-center px-4 text-sm font-semibold select-none">
          Tesmera
        </header>
      )}
      {signIn ? (
        services.renderSignInScreen({
          onSigningIn: setGateSigningIn,
          onDone: () => setGateSigningIn(false),
        })
      ) : (
        <div className="flex min-h-0 flex-1">
          {view !== 'settings' && (
            <Sidebar
              // The rows carry each meeting's project and date: while they stand in for the
              // list, the projects are counted and ordered from them as from the whole list.
              meetings={meetingsLoading && preview ? preview : meetings}
              folders={folders}
              selectedFolderId={selectedFolderId}
              homeActive={view === 'home' && !selectedFolder}
              tasksActive={view === 'tasks'}
              calendarActive={view === 'calendar'}
              recording={recordingState.recording}
              starting={recordingState.starting}
              backfill={backfill}
              onNewMeeting={() => recording.newMeeting()}
              onSelectHome={goHome}
              onSelectTasks={() => {
                setView('tasks');
                setSelectedMeetingId(null);
                setSelectedFolderId(null);
              }}
              onSelectFolder={(id) => {
                setSelectedFolderId(id);
                setSelectedMeetingId(null);
                setView('home');
              }}
              onSelectCalendar={() => {
                setView('calendar');
                setSelectedMeetingId(null);
              }}
              onSelectSettings={() => setView('settings')}
              onAddFolder={(name) => folderStore.addFolder(name)}
              onRenameFolder={folderStore.renameFolder}
              onDeleteFolder={(id) => void folderStore.deleteFolder(id)}
              onMoveMeetingToFolder={folderStore.moveMeeting}
            />
          )}
          <main
            data-testid="main-area"
            data-area={area}
            className="min-w-0 flex-1 overflow-auto p-4 text-sm"
          >
            <MainAppServicesContext.Provider value={services}>
              {renderArea()}
            </MainAppServicesContext.Provider>
          </main>
          {services.renderSyncProgress()}
        </div>
      )}
      {services.renderSharing()}
      {!signIn && invitation}
      <RecordingDialogs
        flow={recording}
        folders={folders}
        onCreateFolder={folderStore.findOrCreateFolder}
      />
      {startupDialog}
    </div>
  );
}
