import { requireShell } from '../adapter';

/** The application's version as the shell announced it. */
export function appVersion(): Promise<string> {
  const version = requireShell().appVersion;
  return version === undefined
    ? Promise.reject(new Error('application version not available in this window'))
    : Promise.resolve(version);
}
