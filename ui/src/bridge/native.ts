import type { TesmeraShell } from './types';

// The one place that reads the shell's object; everything else goes through the bridge.
export function nativeShell(): TesmeraShell | undefined {
  return typeof window === 'undefined' ? undefined : window.__TESMERA__;
}
