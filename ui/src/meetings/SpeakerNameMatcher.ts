// Decides when two typed spellings name the same person (「田中さん」, 「たなか」, 「タナカ様」) and
// carries names from an earlier speaker split over to the labels of a new one. Pure functions.

import { isSpeakerLabel } from './speakerLabel';

/** The participant fields these functions read (a meeting's participant record has more). */
export interface SpeakerParticipant {
  id: string;
  name: string;
  /** The speaker label the transcript uses for this participant. */
  originalName: string;
}

/** Speaker label -> speaker label, or speaker label -> name. */
export type LabelMap = Readonly<Record<string, string>>;

export const HONORIFIC_SUFFIXES: readonly string[] = [
  'さん',
  'くん',
  '君',
  'ちゃん',
  'さま',
  '様',
  '氏',
  '先生',
  '会長',
  '社長',
  'サン',
  'クン',
  'チャン',
  'サマ',
];

const HIRAGANA_FIRST = 0x3041;
const HIRAGANA_LAST = 0x3096;
const KATAKANA_OFFSET = 0x60;

/** Replaces every hiragana letter (U+3041..U+3096) by the katakana letter 0x60 above it. */
export function foldHiragana(text: string): string {
  let out = '';
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    out +=
      code >= HIRAGANA_FIRST && code <= HIRAGANA_LAST
        ? String.fromCodePoint(code + KATAKANA_OFFSET)
        : ch;
  }
  return out;
}

function stripOneHonorific(name: string): string {
  const suffix = HONORIFIC_SUFFIXES.find((s) => name.endsWith(s));
  return suffix === undefined ? name : name.slice(0, name.length - suffix.length);
}

/**
 * The form two names are compared in. Trimmed once only: 「田中 さん」 keeps its inner space and
 * so stays apart from 「田中」. The honorific is stripped before and after folding, which also
 * catches a hiragana honorific that folding turned into katakana.
 */
export function normalizeSpeakerName(name: string): string {
  const stripped = stripOneHonorific(name.trim());
  return stripOneHonorific(foldHiragana(stripped)).toLowerCase();
}

/** Both names normalise to the same text, and that text is not empty. */
export function isSameSpeakerName(a: string, b: string): boolean {
  const na = normalizeSpeakerName(a);
  return na !== '' && na === normalizeSpeakerName(b);
}

/** A name is given when it is not blank and not a speaker label. */
export function isNamedSpeaker(text: string): boolean {
  return text.trim() !== '' && !isSpeakerLabel(text);
}

/**
 * The other participant that already bears newName, so the caller can ask whether both are the
 * same person. A participant that shares the current name of participant `id` is not reported:
 * those two were already joined.
 */
export function findNameHolder<P extends Pick<SpeakerParticipant, 'id' | 'name'>>(
  participants: readonly P[],
  id: string,
  newName: string,
): P | undefined {
  if (!isNamedSpeaker(newName)) return undefined;
  const self = participants.find((p) => p.id === id);
  const ownName = self !== undefined && isNamedSpeaker(self.name) ? self.name : undefined;
  const wanted = newName.trim();
  return participants.find(
    (p) =>
      p.id !== id &&
      isNamedSpeaker(p.name) &&
      p.name !== ownName &&
      (p.name.trim() === wanted || isSameSpeakerName(p.name, newName)),
  );
}

// Own entries only: a label such as "constructor" must not find something on Object.prototype.
function lookup(map: LabelMap, key: string): string | undefined {
  if (typeof key !== 'string' || !Object.hasOwn(map, key)) return undefined;
  const value = map[key];
  return typeof value === 'string' ? value : undefined;
}

type Previous = Pick<SpeakerParticipant, 'name' | 'originalName'>;

function carried(previous: readonly Previous[], labelMap: LabelMap): Map<string, string> {
  const named = previous.filter((p) => isNamedSpeaker(p.name));
  const holders = new Map<string, number>();
  for (const p of named) {
    const key = normalizeSpeakerName(p.name);
    holders.set(key, (holders.get(key) ?? 0) + 1);
  }
  const names = new Map<string, string>();
  const conflicts = new Set<string>();
  for (const p of named) {
    const label = lookup(labelMap, p.originalName);
    // A person who had several labels in the old split carries to none of them.
    if (label === undefined || holders.get(normalizeSpeakerName(p.name))! > 1) continue;
    const name = p.name.trim();
    const before = names.get(label);
    if (before !== undefined && before !== name) conflicts.add(label);
    names.set(label, name);
  }
  for (const label of conflicts) names.delete(label);
  return names;
}

/**
 * Names the user gave in the previous split, moved to the new labels their voices map to
 * (old label -> new label). A new label reached by two different names gets neither.
 */
export function carryOverNames(
  previous: readonly Previous[],
  labelMap: LabelMap,
): Record<string, string> {
  return Object.fromEntries(carried(previous, labelMap));
}

/**
 * New labels that a named previous participant maps to but that received no carried name:
 * their voiceprint suggestions are not to be trusted. Each listed once, in first-seen order.
 */
export function withheldLabels(previous: readonly Previous[], labelMap: LabelMap): string[] {
  const names = carried(previous, labelMap);
  const out: string[] = [];
  for (const p of previous) {
    if (!isNamedSpeaker(p.name)) continue;
    const label = lookup(labelMap, p.originalName);
    if (label !== undefined && !names.has(label) && !out.includes(label)) out.push(label);
  }
  return out;
}

/**
 * Suggestions (new label -> name) with the carried names laid over them. A suggestion is dropped
 * when its label is withheld or when a carried name on another label is the same person; a
 * carried name wins on its own label.
 */
export function mergeNameSuggestions(
  suggestions: LabelMap,
  carriedNames: LabelMap,
  withheld: readonly string[],
): Record<string, string> {
  const carriedEntries = Object.entries(carriedNames);
  const out = new Map<string, string>();
  for (const [label, name] of Object.entries(suggestions)) {
    if (withheld.includes(label)) continue;
    const taken = carriedEntries.some(
      ([other, held]) => other !== label && (held === name || isSameSpeakerName(held, name)),
    );
    if (!taken) out.set(label, name);
  }
  for (const [label, name] of carriedEntries) out.set(label, name);
  return Object.fromEntries(out);
}
