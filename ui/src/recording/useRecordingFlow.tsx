// The recording flow in the main window: one flow for the window's life, the events of the
// tray, the recording bar and the meeting prompt, and the two dialogs.
import { type ReactNode, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { invoke, listen } from '../bridge';
import type { FolderData } from '../types/records';
import {
  createRecordingFlow,
  type RecordingFlow,
  type RecordingFlowDeps,
  setActiveRecordingFlow,
} from './recordingFlow';
import { RecordingTypeDialog } from './RecordingTypeDialog';
import { StopDialog } from './StopDialog';

export type TrayAction = 'start_system' | 'start_mic' | 'stop' | 'settings';

export interface RecordingWindowContext {
  /** The sign-in screen is required and shown. */
  signInShown(): boolean;
  showSettings(): void;
}

const showMainWindow = () =>
  invoke('show_main_window').catch((error) => console.error('show_main_window failed', error));

/** What the tray menu (and the meeting prompt, with "start_system") asks of the main window. */
export function handleTrayAction(
  flow: RecordingFlow,
  context: RecordingWindowContext,
  action: unknown,
): void {
  const recording = flow.getState().recording;
  switch (action) {
    case 'start_system':
    case 'start_mic':
      if (context.signInShown()) {
        void showMainWindow();
        return;
      }
      if (!recording) void flow.start(action === 'start_mic' ? 'mic' : 'system');
      return;
    case 'stop':
      if (recording) void flow.requestStop('tray');
      return;
    case 'settings':
      context.showSettings();
      return;
  }
}

/** Listens to the tray, the recording bar and the meeting prompt; answers the stop function. */
export function listenRecordingEvents(
  flow: RecordingFlow,
  context: RecordingWindowContext,
): () => void {
  const stops = [
    listen('tray-action', (action) => handleTrayAction(flow, context, action)),
    listen<{ path?: unknown; elapsedSec?: unknown }>('mini-capture-taken', (payload) => {
      const path = payload?.path;
      if (typeof path !== 'string' || path === '') return;
      const elapsed = Number(payload.elapsedSec);
      flow.addCapture(path, Number.isFinite(elapsed) && elapsed > 0 ? elapsed : 0);
    }),
    listen('mini-stop-clicked', () => {
      if (!flow.getState().recording) return;
      void showMainWindow();
      void flow.requestStop('mini');
    }),
    listen<unknown>('mini-num-speakers-changed', (count) => {
      if (typeof count === 'number') flow.setNumSpeakers(count);
    }),
  ];
  return () => stops.forEach((stop) => stop());
}

export interface UseRecordingFlowOptions extends Omit<RecordingFlowDeps, 'accountUid'> {
  /** The signed-in user's uid. */
  uid: string | undefined;
}

/** The window's recording flow, made once; it gets the newest callbacks after every render. */
export function useRecordingFlow({ uid, ...deps }: UseRecordingFlowOptions): RecordingFlow {
  const [flow] = useState(() => createRecordingFlow({ ...deps, accountUid: () => uid }));
  useEffect(() => {
    flow.updateDeps({ ...deps, accountUid: () => uid });
  });
  return flow;
}

/**
 * Tells the native side the idle state, then listens to the tray, the recording bar and the
 * meeting prompt for the life of the window.
 */
export function useRecordingEvents(flow: RecordingFlow, context: RecordingWindowContext): void {
  const latest = useRef(context);
  useEffect(() => {
    latest.current = context;
  });
  useEffect(() => {
    setActiveRecordingFlow(flow);
    flow.syncNative();
    const stop = listenRecordingEvents(flow, {
      signInShown: () => latest.current.signInShown(),
      showSettings: () => latest.current.showSettings(),
    });
    return () => {
      stop();
      setActiveRecordingFlow(undefined);
    };
  }, [flow]);
}

export function useRecordingState(flow: RecordingFlow) {
  return useSyncExternalStore(flow.subscribe, flow.getState);
}

export interface RecordingDialogsProps {
  flow: RecordingFlow;
  folders: readonly FolderData[];
  onCreateFolder(name: string): FolderData | undefined;
}

/** The recording-type dialog and the stop dialog, whichever is open. */
export function RecordingDialogs({ flow, folders, onCreateFolder }: RecordingDialogsProps) {
  const state = useRecordingState(flow);
  const nodes: ReactNode[] = [];
  if (state.typeDialogOpen)
    nodes.push(
      <RecordingTypeDialog
        key="type"
        onStart={(source) => void flow.start(source, true)}
        onFile={(path) => flow.importFile(path)}
        onClose={() => flow.closeRecordingType()}
      />,
    );
  if (state.stopDialog.open)
    nodes.push(
      <StopDialog
        key="stop"
        name={state.stopDialog.name}
        folderId={state.stopDialog.folderId}
        meetingHasProject={state.stopDialog.meetingHasProject}
        numSpeakers={state.numSpeakers}
        folders={folders}
        onName={(name) => flow.setStopName(name)}
        onFolder={(id) => flow.setStopFolder(id)}
        onCreateFolder={onCreateFolder}
        onNumSpeakers={(count) => flow.setNumSpeakers(count)}
        onConfirm={(name, via) => void flow.confirmStop(name, via)}
        onDiscard={() => void flow.discard()}
        onDismiss={(by) => flow.dismissStop(by)}
      />,
    );
  return <>{nodes}</>;
}
