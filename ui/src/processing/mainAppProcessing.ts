// The main window's side of the processing sequence: the seams of `MainAppServices` that the
// sequence fills, and the start-up normalisation with its phone-recording give-ups.
import type { MainAppServices } from '../app/mainAppServices';
import { addToLedger } from '../kit/phoneImportLedger';
import type { MeetingData } from '../types/records';
import { normaliseLoadedMeetings, type ProcessingSequence } from './sequence';

/** Holds the main window's sequence once it exists (the seams are made before it). */
export interface SequenceHolder {
  current: ProcessingSequence | undefined;
}

/** The loaded list normalised; phone recordings it gave up on go to the given-up ledger. */
export function normaliseAndGiveUp(
  loaded: MeetingData[],
  recordingRunning?: boolean,
): MeetingData[] {
  const { meetings, gaveUp } = normaliseLoadedMeetings(loaded, recordingRunning);
  for (const id of gaveUp) addToLedger('gaveUp', id);
  return meetings;
}

export function processingServiceDefaults(holder: SequenceHolder): Partial<MainAppServices> {
  const run = (work: (s: ProcessingSequence) => Promise<void>) => {
    const sequence = holder.current;
    if (!sequence) return;
    work(sequence).catch((error) => console.error('processing failed', error));
  };
  return {
    normaliseLoadedMeetings: normaliseAndGiveUp,
    scheduleAutoExport: (meeting) => holder.current?.scheduleAutoExport(meeting.id),
    onImport: (path) => run((s) => s.importAudioFile(path)),
    onRetry: (meeting) => run((s) => s.retryMeeting(meeting)),
    onRecoverAudio: (meeting) =>
      holder.current
        ? holder.current.recoverAudio(meeting)
        : Promise.reject(new Error('processing sequence not ready')),
    onReprocess: (meeting, numSpeakers) => run((s) => s.reprocessMeeting(meeting, numSpeakers)),
    onCancelProcessing: (meeting) => run((s) => s.cancelProcessing(meeting.id)),
    processingState: () => ({
      inFlight: holder.current?.inFlight ?? new Set<string>(),
      pendingLoopRunning: holder.current?.pendingLoopRunning() ?? false,
    }),
  };
}
