// Corrections the user types into a transcript line or into the rendered summary, and how they
// go back into the stored text. A transcript fix of a whole word spreads to the other lines;
// a summary fix is placed into the block's markdown source without breaking its markup, or not
// at all when its place cannot be found for certain.
import { parseActionItems } from './actionItems';
import {
  commonAffixes,
  type CorrectionPair,
  diffCorrectionPair,
  isWordCharacter,
} from './TextDiff';

// ---------------------------------------------------------------------------------------------
// Transcript lines

const LABEL_SEPARATOR = ': ';

export interface SpeakerLine {
  /** The text before the first ": " (never empty). */
  label: string;
  /** The text after it. */
  text: string;
}

/** The label and text of a speaker line; null for a line without a label before ": ". */
export function splitSpeakerLine(line: string): SpeakerLine | null {
  const at = line.indexOf(LABEL_SEPARATOR);
  if (at <= 0) return null;
  return { label: line.slice(0, at), text: line.slice(at + LABEL_SEPARATOR.length) };
}

/** The line with its text part (everything for a line without a label) set to `text`. */
export function withLineText(line: string, text: string): string {
  const speaker = splitSpeakerLine(line);
  return speaker ? `${speaker.label}${LABEL_SEPARATOR}${text}` : text;
}

function isWholeWordAt(text: string, at: number, length: number): boolean {
  return !isWordCharacter(text[at - 1]) && !isWordCharacter(text[at + length]);
}

/**
 * Replaces every free-standing `wrong` after the line's first ": " (in the whole line when it
 * has none) by `correct`, left to right without overlap. An occurrence glued to a word character
 * on either side stays; the label is never touched.
 */
export function replaceWholeWord(line: string, wrong: string, correct: string): string {
  if (wrong === '') return line;
  const at = line.indexOf(LABEL_SEPARATOR);
  const head = at >= 0 ? line.slice(0, at + LABEL_SEPARATOR.length) : '';
  const body = line.slice(head.length);
  let out = '';
  let from = 0;
  let search = 0;
  for (;;) {
    const hit = body.indexOf(wrong, search);
    if (hit < 0) break;
    if (isWholeWordAt(body, hit, wrong.length)) {
      out += body.slice(from, hit) + correct;
      from = hit + wrong.length;
      search = from;
    } else {
      search = hit + 1;
    }
  }
  return head + out + body.slice(from);
}

export interface TranscriptLineEdit {
  lines: string[];
  pairs: CorrectionPair[];
}

/**
 * The text of one transcript line: every line break (typed or pasted, with the white space
 * around it) becomes one space. A break would start a new line in the file, which has no time
 * and no screenshots of its own and shifts those of every line after it.
 */
export function oneLine(text: string): string {
  return text.replace(/\s*[\r\n]+\s*/g, ' ').trim();
}

/**
 * Sets line `index`'s text from `oldText` to `newText` (kept on one line). When the edit is one
 * whole-word correction, every other line gets it too. The pair is returned even when it was
 * not spread.
 */
export function applyTranscriptLineEdit(
  lines: readonly string[],
  index: number,
  oldText: string,
  typed: string,
): TranscriptLineEdit {
  const newText = oneLine(typed);
  const pair = diffCorrectionPair(oldText, newText);
  const spread = pair !== null && [...pair.wrong].every((ch) => isWordCharacter(ch));
  const out = lines.map((line, i) => {
    if (i === index) return withLineText(line, newText);
    return spread ? replaceWholeWord(line, pair.wrong, pair.correct) : line;
  });
  return { lines: out, pairs: pair ? [pair] : [] };
}

// ---------------------------------------------------------------------------------------------
// Markdown blocks of the summary

/**
 * What stands before a line's text: indentation, block-quote marks, then a list marker (with an
 * optional task box) or a heading mark.
 */
export const MARKDOWN_LINE_MARKER =
  /^[ \t]*(?:>[ \t]?)*[ \t]*(?:(?:[-*+]|\d{1,9}[.)])(?:[ \t]+|$)(?:\[[ xX]\](?:[ \t]+|$))?|#{1,6}(?:[ \t]+|$))?/;

const EMPHASIS_MARKS = ['**', '__', '~~', '*', '`'] as const;

export interface PlainText {
  text: string;
  /** map[i] is the position in the block source of character i of `text`. */
  map: number[];
}

// A link's text in square brackets directly followed by its target in parentheses.
function linkAt(
  line: string,
  at: number,
): { textStart: number; textEnd: number; end: number } | null {
  if (line[at] !== '[') return null;
  const close = line.indexOf(']', at + 1);
  if (close < 0 || line[close + 1] !== '(') return null;
  const targetEnd = line.indexOf(')', close + 2);
  if (targetEnd < 0) return null;
  return { textStart: at + 1, textEnd: close, end: targetEnd + 1 };
}

function walkInline(
  line: string,
  from: number,
  to: number,
  offset: number,
  links: boolean,
  out: PlainText,
): void {
  let i = from;
  while (i < to) {
    const link = links ? linkAt(line.slice(0, to), i) : null;
    if (link) {
      walkInline(line, link.textStart, link.textEnd, offset, false, out);
      i = link.end;
      continue;
    }
    const mark = EMPHASIS_MARKS.find((m) => line.startsWith(m, i) && i + m.length <= to);
    if (mark) {
      i += mark.length;
      continue;
    }
    out.text += line[i];
    out.map.push(offset + i);
    i++;
  }
}

/**
 * The text a block of markdown shows, without line markers, emphasis marks and link targets,
 * with the source position of each of its characters.
 */
export function markdownPlainText(block: string): PlainText {
  const out: PlainText = { text: '', map: [] };
  const lines = block.split('\n');
  let offset = 0;
  lines.forEach((line, n) => {
    const marker = MARKDOWN_LINE_MARKER.exec(line)?.[0] ?? '';
    const content = line.replace(/[ \t]+$/, '');
    walkInline(content, marker.length, Math.max(marker.length, content.length), offset, true, out);
    offset += line.length + 1;
    if (n < lines.length - 1) {
      out.text += '\n';
      out.map.push(offset - 1);
    }
  });
  const lead = out.text.length - out.text.trimStart().length;
  const kept = out.text.trim().length;
  return { text: out.text.slice(lead, lead + kept), map: out.map.slice(lead, lead + kept) };
}

const MARKUP_CHARACTERS = /[&\\<>[\]*_~`]/;
const CONTEXT_LIMIT = 8;

function occurrences(source: string, piece: string, atMost: number): number[] {
  const found: number[] = [];
  let at = source.indexOf(piece);
  while (at >= 0 && found.length < atMost) {
    found.push(at);
    at = source.indexOf(piece, at + 1);
  }
  return found;
}

/**
 * Places an edit of a block's shown text (`oldText` -> `newText`) into its markdown source.
 * Null when the place cannot be found for certain.
 */
export function patchMarkdownBlock(block: string, oldText: string, newText: string): string | null {
  const { prefix: p, suffix: s } = commonAffixes(oldText, newText);
  const e = oldText.length - s;
  const replacement = newText.slice(p, newText.length - s);
  const plain = markdownPlainText(block);

  if (plain.text === oldText) {
    const { map } = plain;
    if (map.length === 0) return null;
    if (p === e) {
      const at = p < map.length ? map[p] : map[map.length - 1] + 1;
      return block.slice(0, at) + replacement + block.slice(at);
    }
    const from = map[p];
    const to = map[e - 1] + 1;
    if (to - from === e - p) return block.slice(0, from) + replacement + block.slice(to);
    // Markup inside the changed part: the block keeps its line marker and loses its formatting.
    const marker = MARKDOWN_LINE_MARKER.exec(block)?.[0] ?? '';
    return marker + newText;
  }

  // The shown text no longer matches the source: find the changed part by its context.
  for (let k = 0; k <= CONTEXT_LIMIT; k++) {
    const before = oldText.slice(Math.max(0, p - k), p);
    const after = oldText.slice(e, e + k);
    const piece = before + oldText.slice(p, e) + after;
    if (piece === '') continue;
    const found = occurrences(block, piece, 2);
    if (found.length === 0) return null;
    if (found.length === 1) {
      if (MARKUP_CHARACTERS.test(piece)) return null;
      const at = found[0];
      return block.slice(0, at) + before + replacement + after + block.slice(at + piece.length);
    }
  }
  return null;
}

/** First and last line of a block in the rendered source, 0-based. */
export interface BlockRange {
  first: number;
  last: number;
}

/** A rendered block as markdown renderers describe it: 1-based start and end lines. */
export interface RenderedBlock {
  position?: { start?: { line?: number }; end?: { line?: number } } | null;
}

export function blockLineRange(block: RenderedBlock | null | undefined): BlockRange | null {
  const start = block?.position?.start?.line;
  const end = block?.position?.end?.line;
  if (!Number.isInteger(start) || !Number.isInteger(end)) return null;
  if ((start as number) < 1 || (end as number) < (start as number)) return null;
  return { first: (start as number) - 1, last: (end as number) - 1 };
}

/** A key for a block: its line range, or its text when it has none. */
export function blockKey(range: BlockRange | null | undefined, text: string): string {
  return range ? `${range.first}-${range.last}` : `text:${text}`;
}

export type SummaryEditLocation =
  | { kind: 'unchanged' }
  | { kind: 'unlocatable' }
  | { kind: 'apply'; markdown: string; pairs: CorrectionPair[] };

/**
 * Where an edit of a rendered summary block goes in the markdown. `range` is the block's lines in
 * the rendered text, which is the markdown without its action-item section.
 */
export function locateSummaryEdit(
  markdown: string,
  range: BlockRange | null | undefined,
  oldText: string,
  newText: string,
): SummaryEditLocation {
  const before = oldText.trim();
  const after = newText.trim();
  if (before === after) return { kind: 'unchanged' };
  if (!range || before === '' || after === '') return { kind: 'unlocatable' };
  const { restLineMap } = parseActionItems(markdown);
  const first = restLineMap[range.first];
  const last = restLineMap[range.last];
  // A block whose lines are not consecutive in the source crossed the action-item section.
  if (first === undefined || last === undefined || last - first !== range.last - range.first)
    return { kind: 'unlocatable' };
  const lines = markdown.split('\n');
  const block = lines.slice(first, last + 1).join('\n');
  const patched = patchMarkdownBlock(block, before, after);
  if (patched === null || patched === block) return { kind: 'unlocatable' };
  const rebuilt = [...lines.slice(0, first), patched, ...lines.slice(last + 1)].join('\n');
  const pair = diffCorrectionPair(before, after);
  return { kind: 'apply', markdown: rebuilt, pairs: pair ? [pair] : [] };
}

/**
 * Applies an edit of a rendered summary block: "apply" hands the new markdown and the pairs to
 * `onSave`; "unlocatable" calls `onUnplaceable`; "unchanged" does nothing.
 */
export function applySummaryEdit(
  markdown: string,
  range: BlockRange | null | undefined,
  oldText: string,
  newText: string,
  onSave: (markdown: string, pairs: CorrectionPair[]) => void,
  onUnplaceable: () => void,
): SummaryEditLocation['kind'] {
  const location = locateSummaryEdit(markdown, range, oldText, newText);
  if (location.kind === 'apply') onSave(location.markdown, location.pairs);
  else if (location.kind === 'unlocatable') onUnplaceable();
  return location.kind;
}
