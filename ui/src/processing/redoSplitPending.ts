// Meetings whose reprocessing with a new speaker split has not finished yet (parked for a later
// try, or cut short). Every later run of such a meeting is a re-split again, so the names found
// before carry over. Kept in browser storage as a JSON array of meeting ids; the stored meeting
// record has a fixed field list and does not hold it.
import { STORAGE_KEYS, readKey, removeKey, writeKey } from '../kit/storage';

function read(): string[] {
  const raw = readKey(STORAGE_KEYS.redoSplitPending);
  if (raw === null) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

export function redoSplitPending(meetingId: string): boolean {
  return read().includes(meetingId);
}

export function rememberRedoSplit(meetingId: string): void {
  const ids = read();
  if (!ids.includes(meetingId))
    writeKey(STORAGE_KEYS.redoSplitPending, JSON.stringify([...ids, meetingId]));
}

export function forgetRedoSplit(meetingId: string): void {
  const ids = read();
  if (!ids.includes(meetingId)) return;
  const rest = ids.filter((id) => id !== meetingId);
  if (rest.length === 0) removeKey(STORAGE_KEYS.redoSplitPending);
  else writeKey(STORAGE_KEYS.redoSplitPending, JSON.stringify(rest));
}
