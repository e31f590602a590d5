// A scripted stand-in for the desktop shell: answers per command, records every call and lets
// the caller push events. Tests install it with `setShellAdapter`; the end-to-end harness and
// the development server put it on the window in place of the native object.
import type { ShellConfig, TesmeraShell } from './types';

/** A fixed answer, a fixed failure, or a function of the arguments (may return a promise). */
export type ScriptedAnswer =
  { value: unknown } | { error: string } | { run: (args: Record<string, unknown>) => unknown };

/** One queued dialog answer: the value, or a failure of the dialog itself. */
export type DialogAnswer = unknown | { error: string };

export interface ShellScript {
  label?: string;
  /** Leave out to script a shell that announces no platform. */
  platform?: string;
  config?: ShellConfig;
  appVersion?: string;
  answers?: Record<string, ScriptedAnswer>;
  /** What the updater's check answers (null: no update; leave out for a shell without one). */
  update?: { version: string; currentVersion?: string; body?: string; date?: string } | null;
  /** Updater operations that fail, with their error text. */
  updaterErrors?: Partial<Record<'check' | 'download' | 'install' | 'downloadAndInstall', string>>;
  /** Answers of `dialog.ask` / `dialog.openFile`, taken in order; when none is left, ask
   * answers false and openFile null. */
  dialogAnswers?: { ask?: DialogAnswer[]; openFile?: DialogAnswer[] };
  /** Relay `emit` and `emitTo` to the scripted shells of the other pages of this origin, so
   * that one browser can play the main window, the recording bar and the meeting prompt. */
  relay?: boolean;
}

export interface ScriptedCall {
  op: string;
  args: unknown[];
}

export interface ScriptedShell extends TesmeraShell {
  readonly calls: ScriptedCall[];
  /** Delivers an event to this page's listeners, as the shell would. */
  push(event: string, payload?: unknown): void;
  /** True while the page listens for `event` (an event pushed before then is lost). */
  listening(event: string): boolean;
  /** Stops relaying events between pages (a shell scripted with `relay`). */
  stopRelay(): void;
}

/** The channel on which relaying scripted shells pass events between pages. */
export const RELAY_CHANNEL = 'tesmera-scripted-events';

interface RelayedEvent {
  event: string;
  payload: unknown;
  /** The label of the only window that gets it; absent for every window. */
  target?: string;
}

function isRelayedEvent(data: unknown): data is RelayedEvent {
  return (
    typeof data === 'object' && data !== null && typeof (data as RelayedEvent).event === 'string'
  );
}

// Shell operations each window may use besides commands and listening, which every window may
// (mirrors the native check).
const GRANTS: Record<string, readonly string[]> = {
  main: [
    'emit',
    'emitTo',
    'appVersion',
    'startDragging',
    'openUrl',
    'restart',
    'dialog',
    'updater',
  ],
  'mini-recording': [
    'emit',
    'emitTo',
    'appVersion',
    'startDragging',
    'openUrl',
    'restart',
    'hideWindow',
  ],
  'meeting-prompt': [
    'emit',
    'emitTo',
    'appVersion',
    'startDragging',
    'openUrl',
    'restart',
    'closeWindow',
  ],
  'dictation-overlay': [],
};

const OPENER_SCHEMES = ['mailto:', 'tel:', 'http:', 'https:'];

export function createScriptedShell(script: ShellScript = {}): ScriptedShell {
  const label = script.label ?? 'main';
  const answers = script.answers ?? {};
  const calls: ScriptedCall[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  const record = (op: string, ...args: unknown[]) => calls.push({ op, args });
  const asks = [...(script.dialogAnswers?.ask ?? [])];
  const files = [...(script.dialogAnswers?.openFile ?? [])];
  const next = (queue: DialogAnswer[], none: unknown) => {
    if (queue.length === 0) return none;
    const answer = queue.shift();
    if (answer && typeof answer === 'object' && 'error' in answer) throw answer.error;
    return answer;
  };
  const allowed = (op: string) => (GRANTS[label] ?? []).includes(op.split('.')[0]);
  const operation = <T>(op: string, args: unknown[], run: () => T): Promise<T> => {
    record(op, ...args);
    if (!allowed(op)) return Promise.reject(`${op} is not allowed in window "${label}"`);
    return Promise.resolve().then(run);
  };

  const updaterStep = <T>(
    step: keyof NonNullable<ShellScript['updaterErrors']>,
    run: () => T,
  ): Promise<T> => {
    const error = script.updaterErrors?.[step];
    return operation(`updater.${step}`, [], () => {
      if (error !== undefined) throw error;
      return run();
    });
  };

  const deliver = (event: string, payload: unknown) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  };
  const channel =
    script.relay && typeof BroadcastChannel !== 'undefined'
      ? new BroadcastChannel(RELAY_CHANNEL)
      : undefined;
  if (channel) {
    channel.onmessage = (message: MessageEvent) => {
      const data: unknown = message.data;
      if (!isRelayedEvent(data)) return;
      if (data.target === undefined || data.target === label) deliver(data.event, data.payload);
    };
    // Node keeps a process alive while a channel is open; a page does not care.
    (channel as { unref?: () => void }).unref?.();
  }
  // The shell carries payloads as JSON and reaches the sending window too.
  const send = (event: string, payload: unknown, target?: string) => {
    const wire: unknown = payload === undefined ? null : JSON.parse(JSON.stringify(payload));
    channel?.postMessage({ event, payload: wire, target } satisfies RelayedEvent);
    if (target === undefined || target === label) deliver(event, wire);
  };

  const shell: ScriptedShell = {
    label,
    platform: script.platform as string,
    config: script.config ?? {},
    calls,
    invoke(name, args = {}) {
      record('invoke', name, args);
      const answer = answers[name];
      if (!answer) return Promise.reject(`command ${name} not found`);
      if ('run' in answer) return Promise.resolve().then(() => answer.run(args));
      return 'error' in answer ? Promise.reject(answer.error) : Promise.resolve(answer.value);
    },
    listen(event, handler) {
      record('listen', event);
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const own = (payload: unknown) => handler(payload);
      set.add(own);
      return () => set.delete(own);
    },
    emit: (event, payload) => operation('emit', [event, payload], () => send(event, payload)),
    emitTo: (target, event, payload) =>
      operation('emitTo', [target, event, payload], () => send(event, payload, target)),
    openUrl: (url) =>
      operation('openUrl', [url], () => {
        if (!OPENER_SCHEMES.some((s) => url.toLowerCase().startsWith(s)))
          throw `opening ${url.split(':')[0]}: addresses is not allowed`;
      }),
    appVersion: (GRANTS[label] ?? []).includes('appVersion')
      ? (script.appVersion ?? '0.4.100')
      : undefined,
    startDragging: () => operation('startDragging', [], () => undefined),
    hideWindow: () => operation('hideWindow', [], () => undefined),
    closeWindow: () => operation('closeWindow', [], () => undefined),
    restart: () => operation('restart', [], () => undefined),
    updater:
      script.update === undefined
        ? undefined
        : {
            check: () =>
              updaterStep('check', () =>
                script.update
                  ? { currentVersion: '0.4.87', body: '', date: '', ...script.update }
                  : null,
              ),
            download: () => updaterStep('download', () => undefined),
            install: () => updaterStep('install', () => undefined),
            downloadAndInstall: () => updaterStep('downloadAndInstall', () => undefined),
          },
    dialog: allowed('dialog')
      ? {
          ask: (text, options) =>
            operation('dialog.ask', [text, options], () => next(asks, false)) as Promise<boolean>,
          message: (text, options) => operation('dialog.message', [text, options], () => undefined),
          openFile: (options) =>
            operation('dialog.openFile', [options], () => next(files, null)) as Promise<
              string | null
            >,
        }
      : undefined,
    push: deliver,
    listening: (event) => (listeners.get(event)?.size ?? 0) > 0,
    stopRelay: () => channel?.close(),
  };
  return shell;
}
