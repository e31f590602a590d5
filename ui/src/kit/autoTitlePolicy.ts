// When a generated title may replace a meeting's title: only while the title is still the date
// a new recording gets (or empty). A title the user typed is never replaced.
import type { MeetingData } from '../types/records';

export const AUTO_TITLE_EDITS_KEY = 'tesmera_auto_title_edits';
export const AUTO_TITLE_HINT_SHOWN_KEY = 'tesmera_auto_title_hint_shown';

const DATE_TITLE = /^(?:録音 )?\d{4}\/\d{1,2}\/\d{1,2} \d{1,2}:\d{2}$/;

export function isDateTitle(title: string | null | undefined): boolean {
  const trimmed = (title ?? '').trim();
  return trimmed === '' || DATE_TITLE.test(trimmed);
}

export function shouldAutoTitle(
  meeting: Pick<MeetingData, 'title'> | null | undefined,
  summary: string | null | undefined,
): boolean {
  return !!meeting && isDateTitle(meeting.title) && (summary ?? '').trim() !== '';
}

/** The list with the meeting retitled while its title is a date; the same list when unchanged. */
export function applyAutoTitle(
  meetings: MeetingData[],
  meetingId: string,
  title: string,
): MeetingData[] {
  const next = (title ?? '').trim();
  if (next === '') return meetings;
  let changed = false;
  const out = meetings.map((m) => {
    if (m.id !== meetingId || !isDateTitle(m.title)) return m;
    changed = true;
    return { ...m, title: next, autoTitleFrom: m.title };
  });
  return changed ? out : meetings;
}

/** A title the user typed: it replaces the title and forgets where an automatic one came from. */
export function setManualTitle(meeting: MeetingData, title: string): MeetingData {
  const next: MeetingData = { ...meeting, title };
  delete next.autoTitleFrom;
  return next;
}

/**
 * Counts one title typed by the user; true exactly once, when the count first reaches three
 * (the page then explains automatic titles).
 */
export function countManualTitleEdit(): boolean {
  try {
    const stored = Number.parseInt(localStorage.getItem(AUTO_TITLE_EDITS_KEY) ?? '', 10);
    const count = (Number.isFinite(stored) && stored > 0 ? stored : 0) + 1;
    localStorage.setItem(AUTO_TITLE_EDITS_KEY, String(count));
    if (count < 3 || localStorage.getItem(AUTO_TITLE_HINT_SHOWN_KEY) === '1') return false;
    localStorage.setItem(AUTO_TITLE_HINT_SHOWN_KEY, '1');
    return true;
  } catch {
    return false;
  }
}

export const AutoTitlePolicy = {
  isDateTitle,
  shouldAutoTitle,
  applyAutoTitle,
  setManualTitle,
  countManualTitleEdit,
};
