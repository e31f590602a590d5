// Saving the terms edited on the settings screen. Only the terms this screen removed are
// dropped and only the rows it changed are written; terms that another part of the page (or the
// pull) added or changed meanwhile survive the save.
import { invoke } from '../bridge';
import type { DictionaryData } from '../dictionary/types';
import { dictionaryWrite } from '../dictionary/dictionaryWrites';
import { readKey, STORAGE_KEYS } from '../kit/storage';

export interface TermRow {
  wrong: string;
  correct: string;
}

export type Terms = Record<string, string>;

export function rowsOf(terms: Terms): TermRow[] {
  return Object.entries(terms).map(([wrong, correct]) => ({ wrong, correct }));
}

/** The rows with both texts filled in, as a map (a later row with the same wrong text wins). */
export function completeRows(rows: readonly TermRow[]): Terms {
  // Built as a map: a word like "__proto__" or "constructor" is a key like any other.
  const map = new Map<string, string>();
  for (const row of rows) {
    const wrong = row.wrong.trim();
    const correct = row.correct.trim();
    if (wrong !== '' && correct !== '') map.set(wrong, correct);
  }
  return Object.fromEntries(map);
}

/** The text of the alert for a term the check refused. */
export function refusalText(wrong: string, correct: string, answer: string): string {
  return `「${wrong} → ${correct}」は登録できません。\n${answer}`;
}

/** Whom the deletions are recorded for: the signed-in user, else the last one, else nobody. */
export function deletionUid(signedInUid: string | null | undefined): string {
  if (signedInUid) return signedInUid;
  return readKey(STORAGE_KEYS.lastAuthUid) ?? '';
}

export type TermsSaveOutcome = { saved: Terms } | { refused: string };

/**
 * Checks every complete row, then writes the file's terms with this screen's edits (the rows that
 * differ from `base`, the terms as the screen loaded them) applied and
 * its removals recorded as deletions. Answers the new terms, or the alert text of the first
 * refused row (nothing is written then).
 */
export async function saveTerms(
  rows: readonly TermRow[],
  base: Terms,
  uid: string,
): Promise<TermsSaveOutcome> {
  const wanted = completeRows(rows);
  for (const row of rows) {
    const wrong = row.wrong.trim();
    const correct = row.correct.trim();
    if (wrong === '' || correct === '') continue;
    const answer = await invoke<string>('check_dictionary_term', { wrong, correct });
    if (typeof answer === 'string' && answer !== '')
      return { refused: refusalText(wrong, correct, answer) };
  }
  // Read and written as one step of the page's dictionary writes.
  return dictionaryWrite(async () => {
    const current = await invoke<DictionaryData>('load_dictionary');
    const stored = current?.terms ?? {};
    const merged = new Map(Object.entries(stored));
    for (const key of Object.keys(base)) if (!Object.hasOwn(wanted, key)) merged.delete(key);
    const loaded = new Map(Object.entries(base));
    for (const [wrong, correct] of Object.entries(wanted))
      if (loaded.get(wrong) !== correct) merged.set(wrong, correct);
    const terms: Terms = Object.fromEntries(merged);
    const deleted = Object.keys(stored).filter((key) => !merged.has(key));
    await invoke('save_dictionary_with_deletions', {
      dictionary: { people: current?.people ?? {}, terms },
      uid,
      people: [],
      terms: deleted,
    });
    return { saved: terms };
  });
}

/** Writes one adopted suggestion; adoptions run one after the other. */
export function saveAdoptedTerm(wrong: string, correct: string): Promise<void> {
  return dictionaryWrite(async () => {
    const current = await invoke<DictionaryData>('load_dictionary');
    const dictionary = {
      people: current?.people ?? {},
      terms: { ...(current?.terms ?? {}), [wrong]: correct },
    };
    await invoke('save_dictionary_with_deletions', { dictionary, uid: '', people: [], terms: [] });
  }).catch((error: unknown) => console.error('Dictionary suggest save error:', error));
}
