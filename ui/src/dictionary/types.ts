// What the native dictionary commands answer.

/** The correction dictionary: misrecognised text -> correct text, for names and other words. */
export interface DictionaryData {
  people: Record<string, string>;
  terms: Record<string, string>;
}

/** `count_term_occurrences`: transcripts containing the text, and its occurrences in them. */
export interface TermOccurrences {
  files: number;
  hits: number;
}

/** One element of `suggest_dictionary_kanji`. */
export interface KanjiSuggestion {
  wrong: string;
  correct: string;
  wrong_count: number;
  correct_count: number;
  slot_variety: number;
  person_like: boolean;
}

/** `dictionary_impact`: what the dictionary's terms fix over the saved transcripts. */
export interface DictionaryImpact {
  terms: number;
  corrections: number;
  voices: number;
  transcripts: number;
  monthly: { month: string; count: number }[];
  top: { wrong: string; correct: string; count: number }[];
}

/** One element of `list_speaker_profiles` (only the name is used here). */
export interface SpeakerProfileSummary {
  name: string;
}
