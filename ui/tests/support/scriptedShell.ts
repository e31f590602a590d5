// The scripted `window.__TESMERA__` shared by the unit tests (through `useScriptedShell`) and
// the end-to-end flows (bundled and injected into the built page before it loads).
import { setShellAdapter } from '../../src/bridge/adapter';
import {
  createScriptedShell,
  type ScriptedShell,
  type ShellScript,
} from '../../src/bridge/scripted';
import { type DataFolderSeed, fakeDataFolder } from './fakeDataFolder';

export { fakeDataFolder } from './fakeDataFolder';

export const SCRIPTED_DATA_DIR = '/home/tester/.tesmera';

/** What the scripted shell answers unless a test says otherwise. */
export const scriptedAnswers: NonNullable<ShellScript['answers']> = {
  get_data_dir: { value: SCRIPTED_DATA_DIR },
  // The main window tells the native side its recording state and closes the bar at start-up.
  notify_recording_state: { value: null },
  get_recording_state: {
    value: { recording: false, startedAt: null, source: null, numSpeakers: null },
  },
  open_mini_recording: { value: null },
  close_mini_recording: { value: null },
  show_main_window: { value: null },
};

/** What the recorder answers in a recording that starts, records into `audioPath` and stops. */
export function recorderAnswers(audioPath: string): NonNullable<ShellScript['answers']> {
  return {
    get_memory_status: { error: 'この環境ではメモリ状況を取得できません' },
    start_recording: { value: { audioPath, audioLayout: null, systemAudioState: 'ok' } },
    stop_recording: { value: audioPath },
    log_meeting_prompt_event: { value: null },
    delete_capture_files: { value: null },
  };
}

export interface SupportScript extends ShellScript {
  /** Serve an in-memory data folder seeded with this (JSON, so the browser flows can pass it). */
  dataFolder?: DataFolderSeed;
  /** Answer the recorder's commands, recording into this audio file. */
  recordingTo?: string;
}

export function scriptedShell(script: SupportScript = {}): ScriptedShell {
  const { dataFolder, recordingTo, ...rest } = script;
  // Every scripted main window has a data folder, empty unless seeded.
  const folder = fakeDataFolder(dataFolder).answers;
  const recorder = recordingTo === undefined ? {} : recorderAnswers(recordingTo);
  return createScriptedShell({
    platform: 'windows',
    // An updater that finds nothing, unless a test scripts an update.
    update: null,
    ...rest,
    answers: { ...scriptedAnswers, ...folder, ...recorder, ...script.answers },
  });
}

/** Unit tests: the bridge talks to a fresh scripted shell. */
export function useScriptedShell(script: SupportScript = {}): ScriptedShell {
  const shell = scriptedShell(script);
  setShellAdapter(shell);
  return shell;
}

/** Browser: puts the scripted shell where the native one would be; its events reach the other
 * pages of this origin, as the shell's reach every window. */
export function installScriptedShell(script: SupportScript = {}): ScriptedShell {
  const shell = scriptedShell({ relay: true, ...script });
  Object.defineProperty(window, '__TESMERA__', { value: shell, configurable: true });
  return shell;
}
