// The main window's first moments: the first-run dialogs and the one update check.
import { type ReactNode, useCallback, useEffect, useRef, useState } from 'react';
import type { FoundUpdate } from '../bridge/updater';
import {
  answerOnboarding,
  closeWhatsNew,
  startupDialog,
  type StartupDialog,
} from '../kit/firstRun';
import { isWindows } from '../kit/platformFlags';
import { runStartupUpdateCheck, type StartupUpdateDeps } from '../kit/startupUpdateCheck';
import {
  UpdateInstaller,
  type InstallOutcome,
  type UpdateInstallerOptions,
  type UpdatePhase,
} from '../kit/updateInstaller';
import { UI_VERSION } from '../kit/whatsNew';
import { OnboardingDialog } from '../settings/OnboardingDialog';
import { WhatsNewDialog } from '../settings/WhatsNewDialog';

type StoredSettings = Parameters<typeof startupDialog>[0];

/**
 * The name question or what's new, chosen once the settings are loaded. `onName` receives a
 * name the user gave.
 */
export function useStartupDialogs(onName: (name: string) => void): {
  startupDialog: ReactNode;
  showStartupDialog: (settings: StoredSettings) => void;
  whatsNewOpen: boolean;
} {
  const [dialog, setDialog] = useState<StartupDialog>({ kind: 'none' });
  const showStartupDialog = useCallback(
    (settings: StoredSettings) => setDialog(startupDialog(settings)),
    [],
  );

  let node: ReactNode = null;
  if (dialog.kind === 'onboarding') {
    node = (
      <OnboardingDialog
        onComplete={(name) => {
          if (name !== '') onName(name);
          setDialog({ kind: 'none' });
          void answerOnboarding(name);
        }}
      />
    );
  } else if (dialog.kind === 'whatsNew') {
    node = (
      <WhatsNewDialog
        version={UI_VERSION}
        entries={dialog.entries}
        onClose={() => {
          closeWhatsNew();
          setDialog({ kind: 'none' });
        }}
      />
    );
  }
  return { startupDialog: node, showStartupDialog, whatsNewOpen: dialog.kind === 'whatsNew' };
}

export interface InstallerContext {
  isRecording: () => boolean;
  isProcessing: () => boolean;
  footprint: UpdateInstallerOptions['footprint'];
}

export type InstallUpdate = (
  update: FoundUpdate,
  source: string,
  onPhase?: (phase: UpdatePhase) => void,
) => Promise<InstallOutcome>;

/** The update installer with this window's busy test, for any source. */
export function makeInstallUpdate(context: InstallerContext): InstallUpdate {
  return (
    update: FoundUpdate,
    source: string,
    onPhase?: (phase: UpdatePhase) => void,
  ): Promise<InstallOutcome> =>
    UpdateInstaller.run(update, { windows: isWindows(), ...context, source, onPhase });
}

/** Checks for an update once when the window starts. */
export function useStartupUpdateCheck(
  context: InstallerContext,
  ask: StartupUpdateDeps['ask'],
): void {
  // The busy test must read the newest state when the restart comes, not the state at start.
  const latest = useRef(context);
  useEffect(() => {
    latest.current = context;
  });
  useEffect(() => {
    const install = makeInstallUpdate({
      isRecording: () => latest.current.isRecording(),
      isProcessing: () => latest.current.isProcessing(),
      footprint: (kind, detail) => latest.current.footprint(kind, detail),
    });
    void runStartupUpdateCheck({ ask, install: (update) => install(update, 'startup') });
    // Once per window.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
