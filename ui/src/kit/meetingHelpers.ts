// Small helpers the meeting views share.
import { localFileUrl } from '../bridge';
import { isSpeakerLabel } from '../meetings/speakerLabel';

export { isSpeakerLabel };

interface Named {
  name: string;
  noName?: boolean;
}

/** The participant without its `noName` flag (the same object when it has none). */
export function withoutNoName<T extends Named>(participant: T): Omit<T, 'noName'> {
  if (!('noName' in participant)) return participant;
  const { noName: _dropped, ...rest } = participant;
  void _dropped;
  return rest;
}

/** The first participant not marked `noName` whose name is still a speaker label or blank. */
export function firstUnnamedSpeaker<T extends Named>(participants: readonly T[]): T | undefined {
  return participants.find(
    (p) => !p.noName && ((p.name ?? '').trim() === '' || isSpeakerLabel(p.name ?? '')),
  );
}

/** Runs submitted jobs one after another; a failure does not stop the ones behind it. */
export function createSerialChain(): <T>(job: () => Promise<T> | T) => Promise<T> {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(job: () => Promise<T> | T) => {
    const result = tail.then(() => job());
    tail = result.then(
      () => undefined,
      () => undefined,
    );
    return result;
  };
}

/** "mm:ss", or "h:mm:ss" from one hour on; fractions dropped, negatives as 0. */
export function clockText(seconds: number): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

interface Shot {
  elapsedSec: number;
}

/** A copy sorted by `elapsedSec`, earliest first. */
export function sortedScreenshots<T extends Shot>(shots: readonly T[]): T[] {
  return [...shots].sort((a, b) => a.elapsedSec - b.elapsedSec);
}

/** The address at which the page may show a screenshot file, or null when there is none. */
export function screenshotUrl(path: string): string | null {
  try {
    const url = localFileUrl(path);
    return url === '' ? null : url;
  } catch {
    return null;
  }
}

export const MeetingHelpers = {
  isSpeakerLabel,
  withoutNoName,
  firstUnnamedSpeaker,
  createSerialChain,
  clockText,
  sortedScreenshots,
  screenshotUrl,
};
