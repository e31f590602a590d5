// The pure rules of the transcript view: which lines show, under which label, where the
// screenshots go, what label a split-off line gets and in which order an edit is saved.
import { splitSpeakerLine } from '../../meetings/textCorrections';
import type { MeetingCapture, ParticipantData } from '../../types/records';

export {
  clockText as captureTimeLabel,
  sortedScreenshots as sortedCaptures,
} from '../../kit/meetingHelpers';

/**
 * The lines the view shows: every non-empty line of the text, in order. "\r\n" is one line
 * break, as "\n" is (a transcript edited elsewhere may have either), and the lines are saved
 * joined by "\n" alone.
 */
export function shownLines(text: string): string[] {
  return text.split(/\r?\n/).filter((line) => line.trim() !== '');
}

/** The participant a label stands for: the first whose id or original name is the label. */
export function participantOf(
  label: string,
  participants: readonly ParticipantData[],
): ParticipantData | undefined {
  return participants.find((p) => p.id === label || p.originalName === label);
}

/** The participant's name when it was renamed from its id; otherwise the label itself. */
export function shownLabel(label: string, participants: readonly ParticipantData[]): string {
  const participant = participantOf(label, participants);
  if (!participant || participant.name === participant.id || participant.name.trim() === '')
    return label;
  return participant.name;
}

/** The label a participant's lines carry in the file. */
export function labelOf(participant: ParticipantData): string {
  return participant.originalName ?? participant.id;
}

/** The whole transcript with names in place of the labels, for copying. */
export function transcriptForCopy(
  lines: readonly string[],
  participants: readonly ParticipantData[],
): string {
  return lines
    .map((line) => {
      const speaker = splitSpeakerLine(line);
      return speaker ? `${shownLabel(speaker.label, participants)}: ${speaker.text}` : line;
    })
    .join('\n');
}

const SPEAKER_NUMBER = /^SPEAKER_(\d+)$/;

/** The next free "SPEAKER_NN" over the shown labels and the participants' original names. */
export function nextSpeakerLabel(
  lines: readonly string[],
  participants: readonly ParticipantData[],
): string {
  const labels = [
    ...lines.map((line) => splitSpeakerLine(line)?.label ?? ''),
    ...participants.map((p) => p.originalName ?? ''),
  ];
  let largest = -1;
  for (const label of labels) {
    const m = SPEAKER_NUMBER.exec(label);
    if (m) largest = Math.max(largest, Number(m[1]));
  }
  return `SPEAKER_${String(largest + 1).padStart(2, '0')}`;
}

/** The line with its label set to `label`; a line without one gets it put in front. */
export function relabelLine(line: string, label: string): string {
  const speaker = splitSpeakerLine(line);
  return `${label}: ${speaker ? speaker.text : line}`;
}

/**
 * For each shown line, the indexes (into `sorted`) of the captures taken while it was spoken;
 * null when the line times do not fit the lines or there are no captures.
 */
export function capturesByLine(
  sorted: readonly MeetingCapture[],
  lineTimes: readonly number[] | null | undefined,
  lineCount: number,
): number[][] | null {
  if (!lineTimes || lineTimes.length !== lineCount || lineCount === 0 || sorted.length === 0)
    return null;
  // Line i holds what was taken from its start up to the next line's; the first line also
  // takes everything earlier and the last everything later.
  return lineTimes.map((_, i) => {
    const from = i === 0 ? -Infinity : lineTimes[i];
    const to = i === lineCount - 1 ? Infinity : lineTimes[i + 1];
    const found: number[] = [];
    sorted.forEach((capture, index) => {
      if (capture.elapsedSec >= from && capture.elapsedSec < to) found.push(index);
    });
    return found;
  });
}

/**
 * Saves an edited transcript once its meeting's stamp has settled and after the saves of the
 * earlier edits started (`queue` holds when the latest may start), so that a crash between the
 * two writes leaves the newer stamp, never an edited file under an older one. Answers the save.
 */
export function saveAfterStamp<T>(
  queue: { current: Promise<unknown> },
  stamped: Promise<unknown> | void,
  save: () => Promise<T>,
): Promise<T> {
  const start = queue.current.then(() => stamped).catch(() => undefined);
  queue.current = start;
  return start.then(save);
}
