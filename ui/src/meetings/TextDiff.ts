// Turns a user's correction of a text into a "wrong -> correct" pair for the dictionary. The
// changed part is widened to whole words (kanji, katakana, ASCII letters and digits), so that
// fixing one character of 「作製」 offers the pair 作製 -> 作成. Positions count UTF-16 units.

export interface CorrectionPair {
  wrong: string;
  correct: string;
}

/** At most this many characters are added on each side when widening to a whole word. */
const WIDEN_LIMIT = 8;

/** Kanji, 々, katakana, ー, ASCII letters and digits: the characters a word is made of. */
export const WORD_CHARACTERS = /[\u4E00-\u9FFF\u3005\u30A1-\u30F4\u30FCA-Za-z0-9]/;

export function isWordCharacter(ch: string | undefined): boolean {
  return ch !== undefined && ch.length === 1 && WORD_CHARACTERS.test(ch);
}

export interface Affixes {
  /** Length of the common prefix. */
  prefix: number;
  /** Length of the common suffix, counted only over what follows the prefix in both texts. */
  suffix: number;
}

export function commonAffixes(a: string, b: string): Affixes {
  const shorter = Math.min(a.length, b.length);
  let prefix = 0;
  while (prefix < shorter && a.charCodeAt(prefix) === b.charCodeAt(prefix)) prefix++;
  let suffix = 0;
  while (
    suffix < shorter - prefix &&
    a.charCodeAt(a.length - 1 - suffix) === b.charCodeAt(b.length - 1 - suffix)
  )
    suffix++;
  return { prefix, suffix };
}

const HIRAGANA = /[\u3041-\u309F]/;
const REFUSED = /[0-9\s、。]/;

function refused(wrong: string, correct: string): boolean {
  if (wrong.length < 2 || correct.length < 2) return true;
  if (REFUSED.test(wrong) || REFUSED.test(correct)) return true;
  if (wrong.includes(correct) || correct.includes(wrong)) return true;
  return HIRAGANA.test(wrong);
}

/** The one correction pair an edit from `oldText` to `newText` stands for, or null. */
export function diffCorrectionPair(oldText: string, newText: string): CorrectionPair | null {
  if (oldText === newText) return null;
  const { prefix, suffix } = commonAffixes(oldText, newText);
  let start = prefix;
  for (let n = 0; n < WIDEN_LIMIT && start > 0 && isWordCharacter(oldText[start - 1]); n++) start--;
  let oldEnd = oldText.length - suffix;
  let newEnd = newText.length - suffix;
  for (
    let n = 0;
    n < WIDEN_LIMIT &&
    oldEnd < oldText.length &&
    isWordCharacter(oldText[oldEnd]) &&
    oldText[oldEnd] === newText[newEnd];
    n++
  ) {
    oldEnd++;
    newEnd++;
  }
  const wrong = oldText.slice(start, oldEnd);
  const correct = newText.slice(start, newEnd);
  return refused(wrong, correct) ? null : { wrong, correct };
}
