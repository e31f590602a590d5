// Redoing a meeting's speaker split with a given number of speakers, and going back to the
// split that a redo replaced.
import type { MeetingData, ParticipantData } from '../../types/records';

/** The counts offered: 1 to 6 people, then 0 for "automatic". */
export const SPLIT_CHOICES = [1, 2, 3, 4, 5, 6, 0] as const;

/** The count first chosen: the meeting's own when set, else its participants, within 2..6. */
export function initialSplitCount(meeting: Pick<MeetingData, 'numSpeakers' | 'participants'>) {
  const n =
    typeof meeting.numSpeakers === 'number' && meeting.numSpeakers > 0
      ? meeting.numSpeakers
      : meeting.participants.length;
  return Math.min(6, Math.max(2, n));
}

/** The fields a redone split replaces and `previousVersion` keeps. */
interface SplitFields {
  transcriptPath?: string;
  summaryPath?: string;
  summaryMarkdown?: string;
  participants?: ParticipantData[];
  embeddingsPath?: string;
}

const FIELDS = [
  'transcriptPath',
  'summaryPath',
  'summaryMarkdown',
  'participants',
  'embeddingsPath',
] as const;

function previousSplit(meeting: MeetingData): SplitFields | undefined {
  const pv = meeting.previousVersion;
  return pv !== null && typeof pv === 'object' && !Array.isArray(pv)
    ? (pv as SplitFields)
    : undefined;
}

/** True when a done meeting keeps a split to go back to. */
export function canRevertSplit(meeting: MeetingData): boolean {
  return meeting.status === 'done' && previousSplit(meeting) !== undefined;
}

const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

/**
 * The meeting with its five split fields swapped with those of `previousVersion`; the new
 * `previousVersion` keeps what was left behind, saved at `now` (ms). Swapping again swaps back.
 */
export function revertSpeakerSplit(meeting: MeetingData, now: number): MeetingData {
  const previous = previousSplit(meeting);
  if (!previous) return meeting;
  const next: MeetingData = { ...meeting };
  const kept: Record<string, unknown> = {};
  for (const field of FIELDS) {
    if (meeting[field] !== undefined) kept[field] = meeting[field];
  }
  kept.savedAt = now;
  for (const field of [
    'transcriptPath',
    'summaryPath',
    'summaryMarkdown',
    'embeddingsPath',
  ] as const) {
    const value = text(previous[field]);
    if (value === undefined) delete next[field];
    else next[field] = value;
  }
  next.participants = Array.isArray(previous.participants) ? previous.participants : [];
  next.previousVersion = kept;
  return next;
}
