// The banner's search for recurring misrecognitions (cached for ten minutes), the scan that
// the settings run on demand, and the user's dismissals and banner snooze in browser storage.
import { invoke } from '../bridge';
import { readKey, writeKey } from '../kit/storage';
import {
  type Candidate,
  exampleAround,
  isPersonLike,
  rankCandidates,
  suggestionKey,
} from './engine';
import { searchSuggestions } from './search';
import type { DictionaryData, KanjiSuggestion, SpeakerProfileSummary } from './types';

export const DISMISSED_KEY = 'tesmera_dict_suggest_dismissed';
export const BANNER_SNOOZE_KEY = 'tesmera_dict_banner_snooze';
/** How long the banner reuses its last search. */
export const SUGGESTION_CACHE_MS = 600_000;
/** Kanji suggestions the banner takes after its own. */
export const BANNER_KANJI_LIMIT = 3;

export { suggestionKey };

/** The keys the user chose not to see again; anything but a JSON array of texts counts as none. */
export function readDismissed(): Set<string> {
  try {
    const value: unknown = JSON.parse(readKey(DISMISSED_KEY) ?? 'null');
    if (!Array.isArray(value)) return new Set();
    return new Set(value.filter((k): k is string => typeof k === 'string'));
  } catch {
    return new Set();
  }
}

let cache: { list: Candidate[]; at: number } | null = null;
let running: Promise<Candidate[]> | null = null;

/** Drops the candidate with this key from the cached list. */
export function forgetCachedSuggestion(key: string): void {
  if (cache) cache = { ...cache, list: cache.list.filter((c) => suggestionKey(c) !== key) };
}

/** Drops every cached candidate for this wrong text (it is in the dictionary now). */
export function forgetCachedWrong(wrong: string): void {
  if (cache) cache = { ...cache, list: cache.list.filter((c) => c.wrong !== wrong) };
}

export function clearSuggestionCache(): void {
  cache = null;
  running = null;
}

/** Remembers the key as dismissed (banner and settings alike) and drops it from the cache. */
export function dismissSuggestion(key: string): void {
  const keys = readDismissed();
  keys.add(key);
  writeKey(DISMISSED_KEY, JSON.stringify([...keys]));
  forgetCachedSuggestion(key);
}

const today = () => new Date().toDateString();

export function bannerSnoozedToday(): boolean {
  return readKey(BANNER_SNOOZE_KEY) === today();
}

export function snoozeBannerToday(): void {
  writeKey(BANNER_SNOOZE_KEY, today());
}

const profileNames = () =>
  invoke<SpeakerProfileSummary[]>('list_speaker_profiles').then(
    (list) => (Array.isArray(list) ? list.map((p) => p.name) : []),
    () => [] as string[],
  );

interface KanjiFilter {
  dismissed: ReadonlySet<string>;
  /** Keys of the token search's candidates. */
  taken: ReadonlySet<string>;
  /** Wrong texts that already have a correction. */
  existingWrongs: ReadonlySet<string>;
  names: ReadonlySet<string>;
}

function keptKanji(entry: KanjiSuggestion, f: KanjiFilter): boolean {
  const key = suggestionKey(entry);
  return (
    !f.dismissed.has(key) &&
    !f.taken.has(key) &&
    !f.existingWrongs.has(entry.wrong) &&
    !entry.person_like &&
    !isPersonLike(entry.correct, f.names) &&
    !isPersonLike(entry.wrong, f.names)
  );
}

const asCandidate = (k: KanjiSuggestion): Candidate => ({
  wrong: k.wrong,
  correct: k.correct,
  wrongCount: k.wrong_count,
  correctCount: k.correct_count,
  tier: 'anchored',
  personLike: k.person_like,
});

const kanjiSuggestions = () =>
  invoke<KanjiSuggestion[]>('suggest_dictionary_kanji').then(
    (list) => (Array.isArray(list) ? list : []),
    (error) => {
      console.warn('kanji suggest unavailable', error);
      return [] as KanjiSuggestion[];
    },
  );

const trimmedNames = (names: readonly string[]) =>
  new Set(names.map((n) => n.trim()).filter((n) => n !== ''));

/**
 * The token search over the transcripts with `terms` as anchors, and the filter the kanji
 * suggestions then pass (not dismissed, not already found, no known wrong text, no name).
 */
async function searchTokens(
  texts: string[],
  terms: readonly string[],
  personNames: string[],
  existingWrongs: readonly string[],
): Promise<{ main: Candidate[]; filter: KanjiFilter }> {
  const dismissed = readDismissed();
  const main = await searchSuggestions({
    texts,
    terms,
    personNames,
    existingWrongs,
    dismissed: [...dismissed],
  });
  const filter: KanjiFilter = {
    dismissed,
    taken: new Set(main.map(suggestionKey)),
    existingWrongs: new Set(existingWrongs),
    names: trimmedNames(personNames),
  };
  return { main, filter };
}

async function searchForBanner(): Promise<Candidate[]> {
  const [texts, dictionary, profiles] = await Promise.all([
    invoke<string[]>('read_all_transcripts'),
    invoke<DictionaryData>('load_dictionary'),
    profileNames(),
  ]);
  const { main, filter } = await searchTokens(
    texts,
    Object.values(dictionary.terms),
    [...Object.values(dictionary.people), ...profiles],
    [...Object.keys(dictionary.people), ...Object.keys(dictionary.terms)],
  );
  const kanji = (await kanjiSuggestions())
    .filter(
      (k) => keptKanji(k, filter) && (k.correct_count === 0 || k.correct_count > k.wrong_count),
    )
    .slice(0, BANNER_KANJI_LIMIT)
    .map((k) => {
      const example = exampleAround(texts, k.wrong);
      return example === undefined ? asCandidate(k) : { ...asCandidate(k), example };
    });
  return [...main, ...kanji];
}

/** True while the banner's last list is young enough to be answered again without searching. */
export function hasFreshSuggestions(): boolean {
  return cache !== null && Date.now() - cache.at < SUGGESTION_CACHE_MS;
}

/**
 * The banner's suggestions: the token search over the past transcripts with the dictionary's
 * terms as anchors, then up to three kanji suggestions. A list younger than ten minutes is
 * answered again without searching.
 */
export function loadDictionarySuggestions(): Promise<Candidate[]> {
  if (cache && hasFreshSuggestions()) return Promise.resolve([...cache.list]);
  if (!running) {
    const search = searchForBanner().then(
      (list) => {
        if (running === search) {
          cache = { list, at: Date.now() };
          running = null;
        }
        return list;
      },
      (error: unknown) => {
        if (running === search) running = null;
        throw error;
      },
    );
    running = search;
  }
  // Each caller gets a list of its own; removals reach the cache through the functions above.
  return running.then((list) => [...(cache?.list ?? list)]);
}

/**
 * The settings' scan: the same search against the terms being edited there, with every kanji
 * suggestion that passes the filters; nothing is cached.
 */
export async function scanForMisrecognitions(
  correctTerms: readonly string[],
  existingWrongs: readonly string[],
): Promise<Candidate[]> {
  const texts = await invoke<string[]>('read_all_transcripts');
  const [profiles, people] = await Promise.all([
    profileNames(),
    invoke<DictionaryData>('load_dictionary').then(
      (d) => Object.values(d.people),
      () => [] as string[],
    ),
  ]);
  const { main, filter } = await searchTokens(
    texts,
    correctTerms,
    [...profiles, ...people],
    existingWrongs,
  );
  const kanji = (await kanjiSuggestions()).filter((k) => keptKanji(k, filter)).map(asCandidate);
  return rankCandidates([...main, ...kanji]);
}
