// The scripted `window.__TESMERA__` shared by the unit tests (through `useScriptedShell`) and
// the end-to-end flows (bundled and injected into the built page before it loads).
import { setShellAdapter } from '../../src/bridge/adapter';
import {
  createScriptedShell,
  type ScriptedShell,
  type ShellScript,
} from '../../src/bridge/scripted';

export const SCRIPTED_DATA_DIR = '/home/tester/.tesmera';

/** What the scripted shell answers unless a test says otherwise. */
export const scriptedAnswers: NonNullable<ShellScript['answers']> = {
  get_data_dir: { value: SCRIPTED_DATA_DIR },
};

export function scriptedShell(script: ShellScript = {}): ScriptedShell {
  return createScriptedShell({
    platform: 'windows',
    // An updater that finds nothing, unless a test scripts an update.
    update: null,
    ...script,
    answers: { ...scriptedAnswers, ...script.answers },
  });
}

/** Unit tests: the bridge talks to a fresh scripted shell. */
export function useScriptedShell(script: ShellScript = {}): ScriptedShell {
  const shell = scriptedShell(script);
  setShellAdapter(shell);
  return shell;
}

/** Browser: puts the scripted shell where the native one would be. */
export function installScriptedShell(script: ShellScript = {}): ScriptedShell {
  const shell = scriptedShell(script);
  Object.defineProperty(window, '__TESMERA__', { value: shell, configurable: true });
  return shell;
}
