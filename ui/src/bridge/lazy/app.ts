import { requireShell } from '../adapter';

let cached: Promise<string> | undefined;

export function appVersion(): Promise<string> {
  const asked = (): Promise<string> => {
    const version = requireShell().appVersion;
    return typeof version === 'function' ? version() : Promise.resolve(version);
  };
  cached ??= asked().catch((error: unknown) => {
    cached = undefined;
    throw error;
  });
  return cached;
}
