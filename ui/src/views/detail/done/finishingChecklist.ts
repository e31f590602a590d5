// What the finishing checklist asks of a finished meeting, and where it remembers being closed.
import { readKey, writeKey } from '../../../kit/storage';
import { parseActionItems } from '../../../meetings/actionItems';
import { isSpeakerLabel } from '../../../meetings/speakerLabel';
import type { MeetingData, ParticipantData } from '../../../types/records';

export const CHECKLIST_PROMISE_LIMIT = 5;
export const FINISHING_DISMISSED_KEY = 'tesmera_finishing_dismissed';
export const FINISHING_OFF_KEY = 'tesmera_finishing_off';
const DISMISSED_KEPT = 300;

export type ChecklistItem = 'names' | 'dict' | 'promise';

function unnamed(p: ParticipantData): boolean {
  return !p.noName && (p.name.trim() === '' || isSpeakerLabel(p.name));
}

/** Distinct trimmed names still blank or a speaker label; each blank name counts on its own. */
export function countUnnamedSpeakers(participants: readonly ParticipantData[]): number {
  const labels = new Set<string>();
  let blanks = 0;
  for (const p of participants) {
    if (!unnamed(p)) continue;
    const name = p.name.trim();
    if (name === '') blanks += 1;
    else labels.add(name);
  }
  return blanks + labels.size;
}

/** The participant the names item opens first. */
export function firstUnnamedParticipant(
  participants: readonly ParticipantData[],
): ParticipantData | undefined {
  return participants.find(unnamed);
}

/** `dictionaryEmpty`: true when known empty, false when it has entries, null when unknown. */
export function checklistItems(
  meeting: MeetingData,
  participants: readonly ParticipantData[],
  dictionaryEmpty: boolean | null,
  doneMeetingsCount: number,
): ChecklistItem[] {
  const items: ChecklistItem[] = [];
  if (countUnnamedSpeakers(participants) > 0) items.push('names');
  if (dictionaryEmpty === true) items.push('dict');
  const actions = parseActionItems(meeting.summaryMarkdown ?? '').items;
  if (
    actions.length > 0 &&
    actions.every((a) => !a.checked) &&
    doneMeetingsCount <= CHECKLIST_PROMISE_LIMIT
  )
    items.push('promise');
  return items;
}

/** The closed meetings' ids; anything unreadable or not a string counts as absent. */
export function readDismissed(): string[] {
  try {
    const value: unknown = JSON.parse(readKey(FINISHING_DISMISSED_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

export function addDismissed(meetingId: string): void {
  const ids = readDismissed().filter((id) => id !== meetingId);
  ids.push(meetingId);
  writeKey(FINISHING_DISMISSED_KEY, JSON.stringify(ids.slice(-DISMISSED_KEPT)));
}

export function isChecklistOff(): boolean {
  return readKey(FINISHING_OFF_KEY) === '1';
}

export function switchChecklistOff(): void {
  writeKey(FINISHING_OFF_KEY, '1');
}

/** Whether `load_dictionary`'s answer holds no terms and no people. */
export function dictionaryIsEmpty(answer: unknown): boolean | null {
  if (answer === null || typeof answer !== 'object') return null;
  const { terms, people } = answer as { terms?: unknown; people?: unknown };
  const count = (v: unknown) =>
    Array.isArray(v) ? v.length : v !== null && typeof v === 'object' ? Object.keys(v).length : 0;
  return count(terms) === 0 && count(people) === 0;
}
