// Files dropped on the main window. The web view gives page script no file paths, so the shell
// takes the drop and sends the paths as the event "file-drop".
import { listen } from './index';
import type { Unlisten } from './types';

export const FILE_DROP_EVENT = 'file-drop';

export interface FileDropPayload {
  paths: string[];
}

/** Calls `handler` with the paths of every drop on the window; answers the stop function. */
export function onFileDrop(handler: (paths: string[]) => void): Unlisten {
  return listen<FileDropPayload>(FILE_DROP_EVENT, (payload) => {
    const paths = Array.isArray(payload?.paths)
      ? payload.paths.filter((p): p is string => typeof p === 'string' && p !== '')
      : [];
    if (paths.length > 0) handler(paths);
  });
}
