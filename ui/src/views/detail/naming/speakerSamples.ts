// A speaker's voice samples (where in the recording it speaks) and the lines it said, used to
// help the user recognise who a speaker label is.

/** One stretch of one speaker's speech; times in seconds of the recording. */
export interface SpeakerSample {
  start: number;
  end: number;
  text?: string;
}

/** Speaker label -> that speaker's samples, as `read_speaker_samples` answers it. */
export type SpeakerSamples = Readonly<Record<string, readonly SpeakerSample[]>>;

/** The samples filed under `label` (own entries only), or none. */
export function samplesOf(
  samples: SpeakerSamples,
  label: string | undefined,
): readonly SpeakerSample[] {
  if (label === undefined || !Object.hasOwn(samples, label)) return [];
  const list = samples[label];
  return Array.isArray(list) ? list : [];
}

/** The element at `index`, wrapped into the list either way; none for an empty list. */
export function sampleAt<T>(list: readonly T[], index = 0): T | undefined {
  const n = list.length;
  if (n === 0) return undefined;
  return list[((index % n) + n) % n];
}

/** The index after `index` among `count` samples; 0 when there is nothing to move to. */
export function nextSampleIndex(index = 0, count: number): number {
  return count < 2 ? 0 : (index + 1) % count;
}

/** True when there is audio and at least one speaker has a sample to play. */
export function hasSpeakerSamples(audioAvailable: boolean, samples: SpeakerSamples): boolean {
  return (
    audioAvailable && Object.values(samples).some((list) => Array.isArray(list) && list.length > 0)
  );
}

const codePoints = (text: string) => [...text].length;

/**
 * Up to `n` things the speaker said, for recognising them without audio: the transcript lines
 * whose speaker prefix is one of `labels`, each text once. Lines of at least `minLength` code
 * points are preferred and spread evenly over the meeting; without any, the longest lines.
 */
export function pickQuotes(
  labels: readonly (string | undefined | null)[],
  transcript: string,
  n = 3,
  minLength = 12,
): string[] {
  if (n <= 0) return [];
  const wanted = new Set(
    labels.map((l) => (typeof l === 'string' ? l.trim() : '')).filter((l) => l !== ''),
  );
  const texts: string[] = [];
  const seen = new Set<string>();
  for (const line of transcript.split('\n')) {
    const colon = line.indexOf(':');
    if (colon < 0 || !wanted.has(line.slice(0, colon).trim())) continue;
    const text = line.slice(colon + 1).trim();
    if (text === '' || seen.has(text)) continue;
    seen.add(text);
    texts.push(text);
  }
  const long = texts.filter((t) => codePoints(t) >= minLength);
  if (long.length === 0) {
    return [...texts].sort((a, b) => codePoints(b) - codePoints(a)).slice(0, n);
  }
  if (long.length <= n || n === 1) return long.slice(0, n);
  const picked: string[] = [];
  let last = -1;
  for (let f = 0; f < n; f++) {
    const index = Math.floor((f * (long.length - 1)) / (n - 1));
    if (index === last) continue;
    last = index;
    picked.push(long[index]);
  }
  return picked;
}
