// Native dialogs: a question with two buttons, a message, and the file-open dialog.
import { requireShell } from './adapter';
import type { AskOptions, MessageOptions, OpenFileOptions, ShellDialog } from './types';

export type { AskOptions, DialogKind, MessageOptions, OpenFileOptions } from './types';

function shellDialog(): ShellDialog {
  const dialog = requireShell().dialog;
  if (!dialog) throw new Error('dialogs are not available in this window');
  return dialog;
}

/** Asks a yes/no question; answers true only for the OK button. */
export async function ask(text: string, options: AskOptions = {}): Promise<boolean> {
  return (await shellDialog().ask(text, options)) === true;
}

export async function message(text: string, options: MessageOptions = {}): Promise<void> {
  await shellDialog().message(text, options);
}

/** The path the user picked, or null. */
export async function openFile(options: OpenFileOptions = {}): Promise<string | null> {
  const path = await shellDialog().openFile(options);
  return typeof path === 'string' && path !== '' ? path : null;
}
