// Tasks live only in the minutes' markdown, as task-list lines under a level-2 or level-3
// heading that begins 「アクションアイテム」. These functions read that section and rewrite single
// lines of it. Every other line comes back byte for byte (a "\r" of a CRLF text included), since
// the summary is the user's document and the only place the tasks are kept.

export interface SummaryActionItem {
  checked: boolean;
  assignee: string;
  title: string;
  /** Indented lines under the item, each trimmed, joined by "\n"; empty when none. */
  detail: string;
  /** 0-based line of the item in the summary (lines split at "\n"). */
  lineIndex: number;
}

export interface ParsedActionItems {
  items: SummaryActionItem[];
  /** The summary without the action-item section, trimmed. */
  rest: string;
  /** restLineMap[i] is the summary line that line i of `rest` came from. */
  restLineMap: number[];
}

const ACTION_HEADING = /^#{2,3}\s+アクションアイテム/;
const SECTION_HEADING = /^#{2,3}\s/;
// "- [ ]" or "- [x]" at the first column, the assignee in bold (shortest), then the title.
const ITEM_LINE = /^- \[([ x])\]\s+\*\*(.+?)\*\*\s+(\S.*)$/s;
const DETAIL_LINE = /^[ \t]/;

interface ItemLine {
  checked: boolean;
  /** As written on the line, untrimmed. */
  assignee: string;
  title: string;
  /** "\r" when the line came from a CRLF text, else empty. */
  eol: string;
}

// The "\r" of a CRLF line belongs to the line ending, so both kinds of text read alike.
function withoutCr(line: string): string {
  return line.endsWith('\r') ? line.slice(0, -1) : line;
}

function readItemLine(line: string): ItemLine | undefined {
  const eol = line.endsWith('\r') ? '\r' : '';
  const m = ITEM_LINE.exec(withoutCr(line));
  if (!m) return undefined;
  return { checked: m[1] === 'x', assignee: m[2], title: m[3], eol };
}

function isActionHeading(line: string): boolean {
  return ACTION_HEADING.test(withoutCr(line));
}

/** A level-2 or level-3 heading that closes the action-item section. */
function endsSection(line: string): boolean {
  return SECTION_HEADING.test(withoutCr(line)) && !isActionHeading(line);
}

function isDetailLine(line: string): boolean {
  return DETAIL_LINE.test(line) && line.trim() !== '';
}

function splitLines(summary: string): string[] {
  return summary.split('\n');
}

/** Line numbers of the section: after the first action heading up to the heading that ends it. */
function sectionLines(lines: readonly string[]): number[] {
  const first = lines.findIndex(isActionHeading);
  if (first < 0) return [];
  const out: number[] = [];
  for (let i = first + 1; i < lines.length && !endsSection(lines[i]); i++) out.push(i);
  return out;
}

export function parseActionItems(summary: string): ParsedActionItems {
  const lines = splitLines(summary);
  const items: SummaryActionItem[] = [];
  let start = -1;
  let end = -1;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (isActionHeading(line)) {
      // A second action heading moves the cut: what lies between the two stays in the rest.
      start = i;
      continue;
    }
    if (start < 0) continue;
    if (endsSection(line)) {
      end = i;
      break;
    }
    const item = readItemLine(line);
    if (item) {
      items.push({
        checked: item.checked,
        assignee: item.assignee.trim(),
        title: item.title.trim(),
        detail: '',
        lineIndex: i,
      });
    } else if (items.length > 0 && isDetailLine(line)) {
      const last = items[items.length - 1];
      const text = line.trim();
      last.detail = last.detail === '' ? text : `${last.detail}\n${text}`;
    }
  }
  if (start < 0) return { items, rest: summary, restLineMap: lines.map((_, i) => i) };

  const kept: number[] = [];
  for (let i = 0; i < start; i++) kept.push(i);
  if (end >= 0) for (let i = end; i < lines.length; i++) kept.push(i);
  const joined = kept.map((i) => lines[i]).join('\n');
  const rest = joined.trim();
  // Trimming drops whole lines at the start; the map drops as many entries.
  const lead = joined.slice(0, joined.length - joined.trimStart().length);
  const dropped = lead.split('\n').length - 1;
  return { items, rest, restLineMap: kept.slice(dropped) };
}

/**
 * The line is an item line with that check state, and its trimmed assignee and title equal the
 * given ones.
 */
export function matchActionLine(
  line: string,
  assignee: string,
  title: string,
  checked: boolean,
): boolean {
  const item = readItemLine(line);
  return (
    item !== undefined &&
    item.checked === checked &&
    item.assignee.trim() === assignee &&
    item.title.trim() === title
  );
}

/** The item's line: at lineIndex while that line still matches, else the first match in the section. */
function findItemLine(
  lines: readonly string[],
  assignee: string,
  title: string,
  checked: boolean,
  lineIndex: number,
): number {
  if (
    Number.isInteger(lineIndex) &&
    lineIndex >= 0 &&
    lineIndex < lines.length &&
    matchActionLine(lines[lineIndex], assignee, title, checked)
  ) {
    return lineIndex;
  }
  return sectionLines(lines).find((i) => matchActionLine(lines[i], assignee, title, checked)) ?? -1;
}

/** Flips the item's check mark; the line is rewritten with single blanks. */
export function toggleActionItem(
  summary: string,
  assignee: string,
  title: string,
  checked: boolean,
  lineIndex: number,
): string {
  const lines = splitLines(summary);
  const at = findItemLine(lines, assignee, title, checked, lineIndex);
  if (at < 0) return summary;
  const item = readItemLine(lines[at])!;
  const mark = checked ? ' ' : 'x';
  lines[at] = `- [${mark}] **${item.assignee}** ${item.title}${item.eol}`;
  return lines.join('\n');
}

/** Ticks every open item of the section, touching nothing else on its line. */
export function completeAllActionItems(summary: string): { summary: string; count: number } {
  const lines = splitLines(summary);
  let count = 0;
  for (const i of sectionLines(lines)) {
    const item = readItemLine(lines[i]);
    if (item && !item.checked) {
      lines[i] = `- [x]${lines[i].slice('- [ ]'.length)}`;
      count++;
    }
  }
  return count === 0 ? { summary, count } : { summary: lines.join('\n'), count };
}

/** Removes the item's line and the indented lines directly under it. */
export function deleteActionItem(
  summary: string,
  assignee: string,
  title: string,
  checked: boolean,
  lineIndex: number,
): string {
  const lines = splitLines(summary);
  const at = findItemLine(lines, assignee, title, checked, lineIndex);
  if (at < 0) return summary;
  let past = at + 1;
  while (past < lines.length && isDetailLine(lines[past])) past++;
  lines.splice(at, past - at);
  return lines.join('\n');
}
