import { nativeShell } from './native';
import type { TesmeraShell } from './types';

// Which shell the bridge talks to: the native one unless a test or the development server
// put a scripted one in its place.
let override: TesmeraShell | undefined;

export function setShellAdapter(shell: TesmeraShell | undefined): void {
  override = shell;
}

export function currentShell(): TesmeraShell | undefined {
  return override ?? nativeShell();
}

export const NO_SHELL = 'desktop shell not available';

export function requireShell(): TesmeraShell {
  const shell = currentShell();
  if (!shell) throw new Error(NO_SHELL);
  return shell;
}
