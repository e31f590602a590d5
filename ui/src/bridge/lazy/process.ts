import { requireShell } from '../adapter';

export function restart(): Promise<void> {
  const shell = requireShell();
  if (!shell.restart) return Promise.reject(new Error('restart not available'));
  return shell.restart();
}
