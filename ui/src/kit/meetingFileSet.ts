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

// The kinds of file in the output folder, by the start of their names. A meeting's files share
// what follows it: a recording's stem with its spools and its .wav/.flac twin, a processing run's
// key with the run's other files.
const NAME_PREFIXES = [
  'speaker_samples_',
  'suggestions_',
  'embeddings_',
  'transcript_',
  'line_times_',
  'asr_cache_',
  'converted_',
  'summary_',
  'meeting_',
  'upload_',
  'cloud_',
];

/** Where the file name of `path` begins. */
function fileNameStart(path: string): number {
  return Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1;
}

/**
 * What the name of every file that goes with `name` (its run's files, its twin, its spools, the
 * same file by another folder's spelling) holds: the name past its kind's prefix, up to its
 * first full stop.
 */
function sharedPart(name: string): string {
  const prefix = NAME_PREFIXES.find((p) => name.startsWith(p)) ?? '';
  const rest = name.slice(prefix.length);
  const dot = rest.indexOf('.');
  return dot < 0 ? rest : rest.slice(0, dot);
}

/**
 * The files of the meetings in `kept` that can keep a file of `paths` from deletion or name the
 * same recording: those whose file name holds the shared part of one of theirs. The others
 * cannot (the file names a deletion weighs are compared whole), so a deletion need not send the
 * heavy user's tens of thousands of them.
 */
export function keptPathsBearingOn(
  paths: readonly string[],
  kept: Iterable<MeetingData>,
): string[] {
  const parts = [
    ...new Set(paths.filter((p) => p !== '').map((p) => sharedPart(p.slice(fileNameStart(p))))),
  ];
  const found: string[] = [];
  if (parts.length === 0) return found;
  const everything = parts.includes('');
  for (const meeting of kept)
    for (const path of meetingFiles(meeting)) {
      const from = fileNameStart(path);
      if (everything || parts.some((part) => path.indexOf(part, from) >= 0)) found.push(path);
    }
  return found;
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
