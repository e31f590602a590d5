// The transcript file as the views read and write it: a read waits behind the saves of that
// file's edits not ended yet, so a view opened again before an edit's save was issued (it waits
// for the meeting's stamp) shows the edit, not the file from before it.
import { invoke } from '../../bridge';

const pendingSaves = new Map<string, Promise<unknown>>();

/** Saves an edit's text once `start` settled (see `saveAfterStamp`); reads wait behind it. */
export function saveTranscriptFile<T>(path: string, save: Promise<T>): Promise<T> {
  const ended = Promise.all([pendingSaves.get(path), save]).catch(() => undefined);
  pendingSaves.set(path, ended);
  void ended.then(() => {
    if (pendingSaves.get(path) === ended) pendingSaves.delete(path);
  });
  return save;
}

/** Reads the file once the saves of its edits asked for so far have ended. */
export async function readTranscriptFile(path: string): Promise<string> {
  await pendingSaves.get(path);
  return invoke<string>('read_transcript', { path });
}
