// The main window's delete of a meeting: its files, then (when the mirror is on) its server copy
// into the pending-delete queue, then the list entry, then the queue's flush. The queue is
// written before the list: a crash between the two leaves a meeting that is gone from the server
// but still listed here (the pull removes it), never one gone from the list but left on the
// server (the pull would bring it back).
// The views leave the meeting out from the user's confirmation on (`withdrawn`), so it leaves the
// screen at once while its files are deleted; the list itself loses it only once they are gone.
// When they cannot all be deleted it comes back, with the dialog that says so.
import type { MessageOptions } from '../bridge/dialog';
import type { Footprint } from '../kit/appEventRecorder';
import { keptPathsBearingOn, meetingFiles } from '../kit/meetingFileSet';
import type { MeetingData } from '../types/records';

export const DELETE_REFUSED_TITLE = '削除できません';
export const DELETE_REFUSED_TEXT =
  'この議事録は、まだ裏で作っている途中です (「キャンセル」を押していても、送った処理は止まりません)。できあがってから削除してください。';
export const DELETE_FAILED_TITLE = '削除を完了できませんでした';
export const DELETE_FAILED_TEXT =
  '一部のファイルを削除できませんでした。議事録は一覧に残しています。もう一度削除してください。';

export interface DeleteMeetingDeps {
  invoke: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
  message: (text: string, options?: MessageOptions) => Promise<void>;
  footprint: Footprint;
  meetings: () => readonly MeetingData[];
  /** Sets the list and saves it whole. */
  setAndSaveMeetings: (list: MeetingData[]) => void;
  /** The processing sequence's meetings under way; a meeting being deleted is put there too. */
  inFlight: Set<string>;
  selectedMeetingId: () => string | null;
  select: (id: string | null) => void;
  /** The phone-recording list of deleted recordings. */
  addDeletedPhoneRecording: (cloudRecordingId: string) => void;
  /** True when the server copy is to be deleted (`sync_enabled` or `sync_primary`). */
  serverDeletion: () => boolean;
  forgetPushed: (meetingId: string) => void;
  /** Answers once the deletion is in the pending-delete file (or its write failed). */
  queueServerDelete: (serverId: string) => Promise<void>;
  flushServerDeletes: () => Promise<void>;
}

/** The id the server knows a meeting by. */
export function serverIdOf(meeting: MeetingData): string {
  if (meeting.source !== 'iphone') return meeting.id;
  return meeting.cloudRecordingId || meeting.id.replace(/^cloud-/, '');
}

export function createMeetingDeleter(deps: DeleteMeetingDeps) {
  // Replaced, not changed, on every change: the views compare it by identity.
  let beingDeleted: ReadonlySet<string> = new Set<string>();
  const listeners = new Set<() => void>();
  const mark = (meetingId: string, on: boolean) => {
    const next = new Set(beingDeleted);
    if (on) next.add(meetingId);
    else next.delete(meetingId);
    beingDeleted = next;
    for (const listener of [...listeners]) listener();
  };
  // The server ids of the meetings deleted since the window started. A page of the pull read
  // before a deletion still carries the meeting's copy, and its server delete may already have
  // left the queue (or not be in it yet) when the page is applied.
  const deletedHere = new Set<string>();

  async function deleteMeeting(meetingId: string): Promise<void> {
    if (beingDeleted.has(meetingId)) return;
    if (deps.inFlight.has(meetingId)) {
      deps.footprint('delete_refused_in_flight', { meetingId });
      try {
        await deps.message(DELETE_REFUSED_TEXT, { title: DELETE_REFUSED_TITLE, kind: 'info' });
      } catch (error) {
        console.error('message failed', error);
      }
      return;
    }
    const meeting = deps.meetings().find((m) => m.id === meetingId);
    if (!meeting) return;
    deps.inFlight.add(meetingId);
    mark(meetingId, true);
    if (deps.selectedMeetingId() === meetingId)
      deps.select(deps.meetings().find((m) => !beingDeleted.has(m.id))?.id ?? null);
    const release = () => {
      deps.inFlight.delete(meetingId);
      mark(meetingId, false);
    };

    try {
      const paths = meetingFiles(meeting);
      const keepPaths = keptPathsBearingOn(
        paths,
        deps.meetings().filter((m) => m.id !== meetingId),
      );
      await deps.invoke('delete_meeting_files', { paths, keepPaths });
      const shots = (meeting.captures ?? []).map((c) => c.path).filter((p) => !!p);
      if (shots.length > 0) await deps.invoke('delete_capture_files', { paths: shots });
    } catch (error) {
      console.error('Meeting deletion failed', error);
      release();
      try {
        await deps.message(DELETE_FAILED_TEXT, { title: DELETE_FAILED_TITLE, kind: 'error' });
      } catch (dialogError) {
        console.error('message failed', dialogError);
      }
      return;
    }

    const serverDeletion = deps.serverDeletion();
    deletedHere.add(serverIdOf(meeting));
    if (serverDeletion) {
      deps.forgetPushed(meetingId);
      // Still held as under way meanwhile, so that no push sends it again.
      await deps.queueServerDelete(serverIdOf(meeting));
    }
    deps.inFlight.delete(meetingId);
    if (meeting.cloudRecordingId) deps.addDeletedPhoneRecording(meeting.cloudRecordingId);
    const remaining = deps.meetings().filter((m) => m.id !== meetingId);
    deps.setAndSaveMeetings(remaining);
    if (deps.selectedMeetingId() === meetingId)
      deps.select(remaining.find((m) => !beingDeleted.has(m.id))?.id ?? null);
    // Only now that the list is without it: it never shows again in between.
    mark(meetingId, false);
    if (serverDeletion) await deps.flushServerDeletes();
  }

  return {
    deleteMeeting,
    isBeingDeleted: (meetingId: string) => beingDeleted.has(meetingId),
    /** The meetings being deleted, which the views leave out (a new set on every change). */
    withdrawn: (): ReadonlySet<string> => beingDeleted,
    subscribeWithdrawn(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    /** The server ids of the meetings deleted here since the window started. */
    deletedHere: (): ReadonlySet<string> => deletedHere,
  };
}
