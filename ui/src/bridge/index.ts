// The page's one door to the native side. Views import from here only.
import { currentShell, requireShell } from './adapter';
import type { ShellConfig, Unlisten } from './types';

export type { ShellConfig, TesmeraShell, Unlisten } from './types';
export { setShellAdapter } from './adapter';

function reject(error: unknown): Promise<never> {
  return Promise.reject(error);
}

/** Runs a native command; rejects with the command's error text exactly as the shell gave it. */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = currentShell();
  if (!shell) return reject(new Error(`command ${name}: desktop shell not available`));
  return shell.invoke(name, args) as Promise<T>;
}

/** Calls `handler` with the payload of every `event`; the returned function stops it. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  const shell = currentShell();
  if (!shell) return () => {};
  let active = true;
  const stop = shell.listen(event, (payload) => {
    if (active) handler(payload as T);
  });
  return () => {
    if (!active) return;
    active = false;
    stop();
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return requireShell().emit(event, payload);
}

export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return requireShell().emitTo(label, event, payload);
}

/** The label of this page's window; throws when it cannot be found. */
export function windowLabel(): string {
  const label = requireShell().label;
  if (typeof label !== 'string' || label === '') throw new Error('window label missing');
  return label;
}

/** The platform the shell announced, or undefined outside the shell. */
export function platform(): string | undefined {
  return currentShell()?.platform;
}

export function config(): ShellConfig {
  return currentShell()?.config ?? {};
}

/**
 * Address at which the page may load a local file (pictures, screenshots, recordings): the
 * shell's answer, else the page scheme's own local-file path.
 */
export function localFileUrl(path: string): string {
  const shell = currentShell();
  return shell?.localFileUrl ? shell.localFileUrl(path) : `/local-file/${encodeURIComponent(path)}`;
}

/** Address for audio and video; the shell serves them where its media player can seek. */
export function mediaUrl(path: string): string {
  return localFileUrl(path);
}

export function openUrl(url: string): Promise<void> {
  return requireShell().openUrl(url);
}

/** The application's version, asked of the shell only when first needed. */
export function appVersion(): Promise<string> {
  return import('./lazy/app').then((m) => m.appVersion());
}

/** Restarts the application through the shell. */
export function restartApp(): Promise<void> {
  return import('./lazy/process').then((m) => m.restart());
}

/**
 * Whether the page's window has a title bar of its own: in the desktop shell the desktop draws
 * it (name, moving, the window buttons), so the page draws no title row of its own.
 */
export function hasWindowTitleBar(): boolean {
  return currentShell() !== undefined;
}

export function startDragging(): Promise<void> {
  return requireShell().startDragging();
}

export function hideWindow(): Promise<void> {
  return requireShell().hideWindow();
}

export function closeWindow(): Promise<void> {
  return requireShell().closeWindow();
}

/** The shell's updater, loaded only when an update is looked for. */
export function loadUpdater(): Promise<typeof import('./lazy/updater')> {
  return import('./lazy/updater');
}
