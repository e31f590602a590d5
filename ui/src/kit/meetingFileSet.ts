// The files a meeting names, and which of them may go when a newer previous version replaces
// the one kept for a redone speaker split.
import type { MeetingData } from '../types/records';

/** The files of a kept previous version (the fields this module reads). */
export interface PreviousVersionFiles {
  transcriptPath?: string;
  summaryPath?: string;
  embeddingsPath?: string;
}

export function previousVersionOf(
  meeting: MeetingData | undefined,
): PreviousVersionFiles | undefined {
  const pv = meeting?.previousVersion;
  return pv !== null && typeof pv === 'object' && !Array.isArray(pv)
    ? (pv as PreviousVersionFiles)
    : undefined;
}

const nonEmpty = (paths: readonly unknown[]): string[] =>
  paths.filter((p): p is string => typeof p === 'string' && p !== '');

function versionFiles(pv: PreviousVersionFiles | undefined): string[] {
  return pv ? nonEmpty([pv.transcriptPath, pv.summaryPath, pv.embeddingsPath]) : [];
}

/** Every file a meeting names: audio, transcript, summary, embeddings and its previous version's. */
export function meetingFiles(meeting: MeetingData): string[] {
  return [
    ...nonEmpty([
      meeting.audioPath,
      meeting.transcriptPath,
      meeting.summaryPath,
      meeting.embeddingsPath,
    ]),
    ...versionFiles(previousVersionOf(meeting)),
  ];
}

export interface FileCleanup {
  paths: string[];
  keepPaths: string[];
}

/**
 * The previous version's files of a finished meeting that a redo is about to replace, with every
 * file still named elsewhere (this meeting's current files, all files of the other meetings)
 * to keep; undefined when there is nothing to delete.
 */
export function previousVersionCleanup(
  meetings: readonly MeetingData[],
  meetingId: string,
): FileCleanup | undefined {
  const meeting = meetings.find((m) => m.id === meetingId);
  if (!meeting || meeting.status !== 'done' || !meeting.transcriptPath) return undefined;
  const paths = versionFiles(previousVersionOf(meeting));
  if (paths.length === 0) return undefined;
  const keepPaths = nonEmpty([
    meeting.audioPath,
    meeting.transcriptPath,
    meeting.summaryPath,
    meeting.embeddingsPath,
  ]);
  for (const other of meetings) if (other.id !== meetingId) keepPaths.push(...meetingFiles(other));
  return { paths, keepPaths };
}

export const MeetingFileSet = { previousVersionCleanup, meetingFiles };
