// Finds misrecognitions that recur in the past transcripts: words one character away from a
// known correct term, and rare written forms of a frequent word. Pure: the page runs it in a
// worker (searchWorker.ts) over up to 300 transcripts. Everything here counts code points.

export type CandidateTier = 'anchored' | 'cluster';

/** One suggested dictionary entry: `wrong` should read `correct`. */
export interface Candidate {
  wrong: string;
  correct: string;
  wrongCount: number;
  /** Occurrences of the correct form; 0 when it was not counted or not seen. */
  correctCount: number;
  tier: CandidateTier;
  personLike?: boolean;
  /** Up to 15 characters either side of the first occurrence, white space runs as one space. */
  example?: string;
}

/** A form seen fewer times is never suggested. */
export const MIN_WRONG_COUNT = 2;
/** A "wrong" form more frequent than max(3 x correct count, 10) is a word of its own. */
export const WRONG_CEILING_FACTOR = 3;
export const WRONG_CEILING_FLOOR = 10;
/** Terms shorter than this (trimmed) are no anchors. */
export const MIN_ANCHOR_LENGTH = 3;
/** Anchors of this many characters are also looked for inside longer text. */
export const SUBSTRING_ANCHOR_MIN = 4;
export const SUBSTRING_ANCHOR_MAX = 12;
export const CLUSTER_MIN_MAIN_COUNT = 20;
export const CLUSTER_MIN_MAIN_DOCUMENTS = 3;
export const CLUSTER_MIN_LENGTH = 5;
export const CLUSTER_DOMINANCE = 10;
export const CLUSTER_MIN_MEMBER_COUNT = 2;
export const RESULT_LIMIT = 20;
export const EXAMPLE_CONTEXT = 15;

export const HONORIFICS = ['さん', 'くん', '君', 'ちゃん', 'さま', '様', '氏'] as const;

const LONG_VOWEL = 0x30fc; // ー
const ITERATION_MARK = 0x3005; // 々

export function isKanji(cp: number): boolean {
  return (cp >= 0x4e00 && cp <= 0x9fff) || cp === ITERATION_MARK;
}

export function isHiragana(cp: number): boolean {
  return cp >= 0x3041 && cp <= 0x3096;
}

export function isKatakana(cp: number): boolean {
  return cp >= 0x30a1 && cp <= 0x30f4;
}

const HIRAGANA_ONLY = /^[\u3041-\u3096\u30FC]+$/u;
const ASCII_DIGIT = /[0-9]/;
// At the start of a line (the text's start or after a line feed); the blanks after the colon
// stay on that line.
const SPEAKER_PREFIX = /(?<![^\n])[^:：\n]{1,30}[:：][^\S\n]*/gu;

/** Characters that never stand inside a variant found by the substring scan. */
function breaksWindow(cp: number): boolean {
  if (cp >= 0x30 && cp <= 0x39) return true;
  switch (cp) {
    case 0x3001: // 、
    case 0x3002: // 。
    case 0x30fb: // ・
    case 0x3a: // :
    case 0xff1a: // ：
    case 0x300c: // 「
    case 0x300d: // 」
    case 0x28:
    case 0x29:
    case 0xff08: // （
    case 0xff09: // ）
      return true;
  }
  return /\s/u.test(String.fromCodePoint(cp));
}

export function codePoints(text: string): number[] {
  const out: number[] = [];
  for (const ch of text) out.push(ch.codePointAt(0)!);
  return out;
}

/** Writes the text's code points into `out` (at least `text.length` long); answers their count. */
function fillCodePoints(text: string, out: Uint32Array): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    let unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const low = text.charCodeAt(i + 1);
      if (low >= 0xdc00 && low <= 0xdfff) {
        unit = ((unit - 0xd800) << 10) + (low - 0xdc00) + 0x10000;
        i++;
      }
    }
    out[n++] = unit;
  }
  return n;
}

function lengthOf(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0xdc00 || unit > 0xdfff) n++;
  }
  return n;
}

function firstCharacter(text: string): string {
  const cp = text.codePointAt(0);
  return cp === undefined ? '' : String.fromCodePoint(cp);
}

function endsWithHonorific(text: string): boolean {
  return HONORIFICS.some((h) => text.endsWith(h));
}

/** The text without one trailing honorific (the first of `HONORIFICS` that it ends with). */
export function stripHonorific(text: string): string {
  const h = HONORIFICS.find((x) => text.endsWith(x));
  return h ? text.slice(0, text.length - h.length) : text;
}

/** Drops a leading "speaker:" (1 to 30 characters, then ":" or "：") from every line. */
export function stripSpeakerPrefix(text: string): string {
  return text.replace(SPEAKER_PREFIX, '');
}

/** Upper-cased, without "ー" and "ッ": forms that differ only there fold together. */
export function foldKey(text: string): string {
  return text.toUpperCase().replace(/[ーッ]/g, '');
}

function withinOneEditPoints(a: readonly number[], b: readonly number[]): boolean {
  const diff = a.length - b.length;
  if (diff > 1 || diff < -1) return false;
  if (diff === 0) {
    let differing = 0;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i] && ++differing > 1) return false;
    return true;
  }
  const [longer, shorter] = diff > 0 ? [a, b] : [b, a];
  let i = 0;
  while (i < shorter.length && longer[i] === shorter[i]) i++;
  for (let j = i; j < shorter.length; j++) if (longer[j + 1] !== shorter[j]) return false;
  return true;
}

/** Equal, or one substitution, insertion or deletion apart. */
export function withinOneEdit(a: string, b: string): boolean {
  return withinOneEditPoints(codePoints(a), codePoints(b));
}

export interface Difference {
  index: number;
  /** The anchor's code point at `index`. */
  anchor: number;
  /** The candidate's code point at `index`. */
  candidate: number;
}

function firstDifferencePoints(
  candidate: readonly number[],
  anchor: readonly number[],
): Difference | null {
  if (candidate.length !== anchor.length) return null;
  for (let i = 0; i < anchor.length; i++)
    if (candidate[i] !== anchor[i]) return { index: i, anchor: anchor[i], candidate: candidate[i] };
  return null;
}

/** Where two texts of equal length first differ; null for other lengths or equal texts. */
export function firstDifference(candidate: string, anchor: string): Difference | null {
  return firstDifferencePoints(codePoints(candidate), codePoints(anchor));
}

function legitimateAt(d: Difference | null, anchorLength: number, anchor: string): boolean {
  if (!d) return false;
  if (isKanji(d.anchor) && isKanji(d.candidate)) return true;
  if (
    d.index === anchorLength - 1 &&
    isKanji(d.anchor) &&
    (isHiragana(d.candidate) || isKatakana(d.candidate))
  )
    return true;
  // Katakana letters exclude "ー".
  return endsWithHonorific(anchor) && isKatakana(d.anchor) && isKatakana(d.candidate);
}

/**
 * True when the candidate is taken for a different word rather than a misrecognition: another
 * kanji in the same place, a kana ending where the anchor ends in a kanji (an inflection), or
 * another katakana letter in a name with an honorific.
 */
export function isLegitimateVariant(candidate: string, anchor: string): boolean {
  const a = codePoints(anchor);
  return legitimateAt(firstDifferencePoints(codePoints(candidate), a), a.length, anchor);
}

/** The names contain the text, or it ends with an honorific. */
export function isPersonLike(
  text: string,
  names: ReadonlySet<string> | readonly string[],
): boolean {
  const has = names instanceof Set ? names.has(text) : (names as readonly string[]).includes(text);
  return has || endsWithHonorific(text);
}

export interface TokenStats {
  count: number;
  documents: number;
}

/** Token and document counts over already stripped texts, in order of first appearance. */
// The tokens, in this order over a text: runs of 3 or more katakana (with "ー"); a Latin letter
// followed by 2 or more Latin letters, ASCII digits, "-", "_" or "."; runs of 3 or more
// hiragana (with "ー"). Written as loops over the text: the corpus is large.
const inKatakanaToken = (u: number) => (u >= 0x30a1 && u <= 0x30f4) || u === LONG_VOWEL;
const inHiraganaToken = (u: number) => (u >= 0x3041 && u <= 0x3096) || u === LONG_VOWEL;
const isLatinLetter = (u: number) => (u | 0x20) >= 0x61 && (u | 0x20) <= 0x7a;
const inLatinToken = (u: number) =>
  isLatinLetter(u) || (u >= 0x30 && u <= 0x39) || u === 0x2d || u === 0x5f || u === 0x2e;

function kanaTokens(text: string, inRun: (u: number) => boolean, visit: (t: string) => void) {
  const n = text.length;
  let i = 0;
  while (i < n) {
    if (!inRun(text.charCodeAt(i))) {
      i++;
      continue;
    }
    let j = i + 1;
    while (j < n && inRun(text.charCodeAt(j))) j++;
    if (j - i >= 3) visit(text.slice(i, j));
    i = j;
  }
}

function latinTokens(text: string, visit: (t: string) => void) {
  const n = text.length;
  let i = 0;
  while (i < n) {
    if (!inLatinToken(text.charCodeAt(i))) {
      i++;
      continue;
    }
    let j = i + 1;
    while (j < n && inLatinToken(text.charCodeAt(j))) j++;
    // The token starts at the run's first letter and takes the rest of the run.
    let first = i;
    while (first < j && !isLatinLetter(text.charCodeAt(first))) first++;
    if (j - first >= 3) visit(text.slice(first, j));
    i = j;
  }
}

/** Every token of an already stripped text, in the order the patterns find them. */
export function eachToken(text: string, visit: (token: string) => void): void {
  kanaTokens(text, inKatakanaToken, visit);
  latinTokens(text, visit);
  kanaTokens(text, inHiraganaToken, visit);
}

/** Token and document counts over already stripped texts, in order of first appearance. */
export function countTokens(texts: readonly string[]): Map<string, TokenStats> {
  const tokens = new Map<string, TokenStats & { lastText: number }>();
  texts.forEach((text, index) =>
    eachToken(text, (token) => {
      let stats = tokens.get(token);
      if (!stats) tokens.set(token, (stats = { count: 0, documents: 0, lastText: -1 }));
      stats.count++;
      if (stats.lastText !== index) {
        stats.lastText = index;
        stats.documents++;
      }
    }),
  );
  return tokens;
}

function wrongCeiling(correctCount: number): number {
  return Math.max(WRONG_CEILING_FACTOR * correctCount, WRONG_CEILING_FLOOR);
}

export function suggestionKey(pair: { wrong: string; correct: string }): string {
  return `${pair.wrong}\u2192${pair.correct}`;
}

/** The text around the first occurrence of `wrong`, or undefined when it occurs nowhere. */
export function exampleAround(texts: readonly string[], wrong: string): string | undefined {
  if (wrong === '') return undefined;
  for (const text of texts) {
    const at = text.indexOf(wrong);
    if (at < 0) continue;
    const before = Array.from(text.slice(Math.max(0, at - 2 * EXAMPLE_CONTEXT), at)).slice(
      -EXAMPLE_CONTEXT,
    );
    const end = at + wrong.length;
    const after = Array.from(text.slice(end, end + 2 * EXAMPLE_CONTEXT)).slice(0, EXAMPLE_CONTEXT);
    return (before.join('') + wrong + after.join('')).replace(/\s+/gu, ' ');
  }
  return undefined;
}

/** Keeps those with an unknown correct count or one above the wrong count; best ratio first. */
export function rankCandidates(candidates: readonly Candidate[]): Candidate[] {
  return candidates
    .filter((c) => c.correctCount === 0 || c.correctCount > c.wrongCount)
    .map((c, order) => ({ c, order, ratio: c.correctCount / Math.max(1, c.wrongCount) }))
    .sort((a, b) => b.ratio - a.ratio || b.c.wrongCount - a.c.wrongCount || a.order - b.order)
    .map((x) => x.c);
}

interface SubstringAnchor {
  text: string;
  points: number[];
  startsKatakana: boolean;
  /** Windows equal to the anchor. */
  occurrences: number;
  /** Variant windows with their counts, in order of first sight. */
  variants: Map<string, number>;
}

/** Counts, in one pass over a text, the windows at the anchors' first characters. */
function scanWindows(
  cps: Uint32Array,
  n: number,
  isFirst: Uint8Array,
  byFirst: Map<number, SubstringAnchor[]>,
): void {
  for (let i = 0; i < n; i++) {
    const cp = cps[i];
    if (isFirst[cp] === 0) continue;
    const group = byFirst.get(cp);
    if (!group) continue;
    for (const anchor of group) {
      const m = anchor.points;
      const len = m.length;
      if (i + len > n) continue;
      let diffAt = -1;
      let differing = 0;
      for (let k = 1; k < len; k++) {
        if (cps[i + k] !== m[k]) {
          if (++differing > 1) break;
          diffAt = k;
        }
      }
      if (differing > 1) continue;
      if (differing === 0) {
        anchor.occurrences++;
        continue;
      }
      let broken = false;
      for (let k = 0; k < len && !broken; k++) broken = breaksWindow(cps[i + k]);
      if (broken) continue;
      const d: Difference = { index: diffAt, anchor: m[diffAt], candidate: cps[i + diffAt] };
      if (d.anchor === LONG_VOWEL && isHiragana(d.candidate)) continue;
      if (legitimateAt(d, len, anchor.text)) continue;
      // Not a piece of a longer katakana word ("ー" continues one too).
      if (anchor.startsKatakana) {
        const before = i > 0 ? cps[i - 1] : 0;
        const after = i + len < n ? cps[i + len] : 0;
        if (isKatakana(before) || before === LONG_VOWEL) continue;
        if (isKatakana(after) || after === LONG_VOWEL) continue;
      }
      const window = String.fromCodePoint(...cps.subarray(i, i + len));
      anchor.variants.set(window, (anchor.variants.get(window) ?? 0) + 1);
    }
  }
}

interface TokenInfo {
  token: string;
  count: number;
  documents: number;
  fold: string;
  points: number[];
}

/**
 * The token search: whole tokens near an anchor, variants of 4-12-character anchors inside
 * longer text, and rare forms of frequent words. At most `RESULT_LIMIT` candidates.
 */
export function findMisrecognitionCandidates(
  texts: readonly string[],
  terms: readonly string[],
  existingWrongs: Iterable<string>,
  dismissed: Iterable<string>,
): Candidate[] {
  const stripped = texts.map(stripSpeakerPrefix);
  const counted = countTokens(stripped);
  const anchors = [
    ...new Set(terms.map((t) => t.trim()).filter((t) => lengthOf(t) >= MIN_ANCHOR_LENGTH)),
  ];
  const anchorSet = new Set(anchors);
  const wrongs = new Set(existingWrongs);
  const dismissedKeys = new Set(dismissed);

  const kept = new Map<string, Candidate>();
  const offer = (c: Candidate) => {
    if (c.wrong === c.correct) return;
    if (stripHonorific(c.wrong) === stripHonorific(c.correct)) return;
    if (c.correct.includes(c.wrong) || c.wrong.includes(c.correct)) return;
    if (wrongs.has(c.wrong) || dismissedKeys.has(suggestionKey(c))) return;
    const stored = kept.get(c.wrong);
    if (!stored || (stored.tier === 'cluster' && c.tier === 'anchored')) kept.set(c.wrong, c);
  };

  const tokens: TokenInfo[] = [];
  const byFirstLower = new Map<string, TokenInfo[]>();
  for (const [token, stats] of counted) {
    const info = { token, ...stats, fold: foldKey(token), points: codePoints(token) };
    tokens.push(info);
    const first = firstCharacter(token).toLowerCase();
    let bucket = byFirstLower.get(first);
    if (!bucket) byFirstLower.set(first, (bucket = []));
    bucket.push(info);
  }

  // Whole tokens.
  for (const m of anchors) {
    const key = foldKey(m);
    const mPoints = codePoints(m);
    const mLower = m.toLowerCase();
    const mDigit = ASCII_DIGIT.test(m);
    const x = counted.get(m)?.count ?? 0;
    const ceiling = wrongCeiling(x);
    for (const w of byFirstLower.get(firstCharacter(m).toLowerCase()) ?? []) {
      if (w.count < MIN_WRONG_COUNT || w.count > ceiling) continue;
      if (w.token === m || anchorSet.has(w.token)) continue;
      if (HIRAGANA_ONLY.test(w.token)) continue;
      if (w.token.toLowerCase() === mLower) continue;
      const sameFold = w.fold === key;
      if ((mDigit || ASCII_DIGIT.test(w.token)) && !sameFold) continue;
      if (!sameFold && !withinOneEditPoints(w.points, mPoints)) continue;
      if (!sameFold && legitimateAt(firstDifferencePoints(w.points, mPoints), mPoints.length, m))
        continue;
      offer({ wrong: w.token, correct: m, wrongCount: w.count, correctCount: x, tier: 'anchored' });
    }
  }

  // Substrings: every text is scanned once, at the positions of the anchors' first characters.
  const substringAnchors: SubstringAnchor[] = [];
  const byFirst = new Map<number, SubstringAnchor[]>();
  for (const m of anchors) {
    const points = codePoints(m);
    if (points.length < SUBSTRING_ANCHOR_MIN || points.length > SUBSTRING_ANCHOR_MAX) continue;
    if (ASCII_DIGIT.test(m)) continue;
    const anchor: SubstringAnchor = {
      text: m,
      points,
      startsKatakana: isKatakana(points[0]),
      occurrences: 0,
      variants: new Map(),
    };
    substringAnchors.push(anchor);
    let group = byFirst.get(points[0]);
    if (!group) byFirst.set(points[0], (group = []));
    group.push(anchor);
  }
  if (substringAnchors.length > 0) {
    const flags = new Uint8Array(0x110000);
    for (const cp of byFirst.keys()) flags[cp] = 1;
    let buffer = new Uint32Array(0);
    for (const text of stripped) {
      if (buffer.length < text.length) buffer = new Uint32Array(text.length);
      scanWindows(buffer, fillCodePoints(text, buffer), flags, byFirst);
    }
  }
  for (const anchor of substringAnchors) {
    const x = anchor.occurrences;
    for (const [variant, c] of anchor.variants) {
      if (c < MIN_WRONG_COUNT || c > wrongCeiling(x) || anchorSet.has(variant)) continue;
      offer({
        wrong: variant,
        correct: anchor.text,
        wrongCount: c,
        correctCount: x,
        tier: 'anchored',
      });
    }
  }

  // Clusters of forms that fold together.
  const groups = new Map<string, TokenInfo[]>();
  for (const t of tokens) {
    if (t.count < CLUSTER_MIN_MEMBER_COUNT) continue;
    let group = groups.get(t.fold);
    if (!group) groups.set(t.fold, (group = []));
    group.push(t);
  }
  for (const group of groups.values()) {
    if (group.length < 2) continue;
    const main = group.reduce((best, t) => (t.count > best.count ? t : best));
    if (main.count < CLUSTER_MIN_MAIN_COUNT || main.documents < CLUSTER_MIN_MAIN_DOCUMENTS)
      continue;
    if (main.points.length < CLUSTER_MIN_LENGTH || HIRAGANA_ONLY.test(main.token)) continue;
    for (const y of group) {
      if (y === main || y.points.length < CLUSTER_MIN_LENGTH) continue;
      if (main.count < CLUSTER_DOMINANCE * y.count || anchorSet.has(y.token)) continue;
      offer({
        wrong: y.token,
        correct: main.token,
        wrongCount: y.count,
        correctCount: main.count,
        tier: 'cluster',
      });
    }
  }

  return rankCandidates([...kept.values()])
    .slice(0, RESULT_LIMIT)
    .map((c) => {
      const example = exampleAround(stripped, c.wrong);
      return example === undefined ? c : { ...c, example };
    });
}

export interface SuggestInput {
  texts: readonly string[];
  terms: readonly string[];
  personNames: readonly string[];
  existingWrongs: readonly string[];
  dismissed: readonly string[];
}

/** The token search without person names: neither anchors nor suggestions that look like one. */
export function suggestDictionaryTerms(input: SuggestInput): Candidate[] {
  const names = new Set(input.personNames.map((n) => n.trim()).filter((n) => n !== ''));
  const longNames = [...names].filter((n) => lengthOf(n) >= 2);
  const anchors = input.terms.filter((t) => !isPersonLike(t, names));
  return findMisrecognitionCandidates(
    input.texts,
    anchors,
    input.existingWrongs,
    input.dismissed,
  ).filter(
    (c) =>
      !isPersonLike(c.correct, names) &&
      !isPersonLike(c.wrong, names) &&
      !longNames.some((n) => c.wrong.includes(n)),
  );
}
