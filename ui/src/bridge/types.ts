// The contract between the page and the desktop shell: the shape of `window.__TESMERA__`.
// Every native operation is one member; the shell checks each call against the label of the
// window whose page made it.

export type Unlisten = () => void;

export interface ShellConfig {
  backendUrl?: string;
  siteUrl?: string;
  supportEmail?: string;
  identity?: {
    apiKey?: string;
    authDomain?: string;
    projectId?: string;
    appId?: string;
    emulatorUrl?: string;
  };
}

export interface TesmeraShell {
  /** Label of the window this page runs in: "main", "mini-recording", "meeting-prompt", … */
  readonly label: string;
  /** The behaviour family the shell realises ("windows" on this build). */
  readonly platform: string;
  readonly config: ShellConfig;
  /** The address at which the page may load the local file `path` (pictures, recordings). */
  localFileUrl?(path: string): string;
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  openUrl(url: string): Promise<void>;
  /** The application's version; absent in windows that may not ask for it. */
  readonly appVersion?: string;
  startDragging(): Promise<void>;
  hideWindow(): Promise<void>;
  closeWindow(): Promise<void>;
  restart?(): Promise<void>;
  updater?: ShellUpdater;
  /** Native dialogs; absent in windows that may not open them. */
  dialog?: ShellDialog;
}

export type DialogKind = 'info' | 'warning' | 'error';

export interface AskOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
  cancelLabel?: string;
}

export interface MessageOptions {
  title?: string;
  kind?: DialogKind;
}

export interface OpenFileOptions {
  filterName?: string;
  /** Extensions without the dot, e.g. ["wav", "mp3"]. */
  extensions?: string[];
}

export interface ShellDialog {
  /** True when the user pressed the OK button; false for cancel, Escape or closing. */
  ask(text: string, options?: AskOptions): Promise<boolean>;
  message(text: string, options?: MessageOptions): Promise<void>;
  /** The chosen file's path, or null when the user chose nothing. */
  openFile(options?: OpenFileOptions): Promise<string | null>;
}

/** A newer version named by the update manifest. */
export interface UpdateInfo {
  version: string;
  currentVersion: string;
  body: string;
  date: string;
}

/** Progress of a package download, one key per event. */
export type UpdateDownloadEvent =
  | { started: { contentLength: number | null } }
  | { progress: { chunkLength: number } }
  | { finished: Record<string, never> };

/** Only the main window may use it. `download` and `install` act on the last `check`. */
export interface ShellUpdater {
  check(): Promise<UpdateInfo | null>;
  download(onEvent?: (event: UpdateDownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
  downloadAndInstall(onEvent?: (event: UpdateDownloadEvent) => void): Promise<void>;
}

declare global {
  interface Window {
    __TESMERA__?: TesmeraShell;
  }
}
